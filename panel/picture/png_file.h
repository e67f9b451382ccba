// PNG pictures on the library's side: the explorer's 8-bit memory bitmap
// with its 0..63 palette written as an indexed PNG, and an indexed PNG read
// back into such a bitmap. The codec is png_codec.h (libpng).
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>

#include "panel/core/file_pair.h"
#include "panel/picture/png_codec.h"

// The fractal palette on the 8-bit scale, as a PNG stores it.
void palette_to_png(const RGB* pal, PngRgb* out);

// Loads an indexed PNG (1 to 8 bits, interlaced or not) of at most
// kPcxMaxSide on a side: a new 8-bit bitmap, its palette into `pal` on the
// 0..63 scale (v >> 2, entries the file lacks black) and, when the file
// carries one, its parameter text into *params (else *params is emptied).
// Anything else (truecolour, grey, 16-bit, too large, broken) gives nullptr,
// `pal` untouched and the reason in *why.
BITMAP* load_png_memory(const unsigned char* data, std::size_t size, RGB* pal, std::string* why,
                        std::string* params);

// Writes `bmp` (8-bit) as an indexed PNG with `pal` and the parameter text.
bool save_png_picture(const char* path, BITMAP* bmp, const RGB* pal, const std::string& params_text,
                      std::string* why);
// The same into a pair's picture (write_file_pair).
bool save_png_picture(PairSink& sink, BITMAP* bmp, const RGB* pal, const std::string& params_text,
                      std::string* why);

// A PNG writer's byte sink into a pair's picture.
PngByteSink png_bytes_into(PairSink& sink);

// Picture files on the library's side, without any display: loading a PCX
// picture only after its bytes were checked, and saving a picture together
// with its parameter file. The explorer's file commands, the batch renderer
// and the tests share these.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>

#include "explorer/core/fractal_state.h"

// Loads an 8-bit PCX picture and its palette (0..63 scale) into `pal`.
// The file is read whole, checked (check_pcx) and decoded from memory by
// the library; a file that fails any step gives nullptr, `pal` untouched
// and the reason in *why. The bitmap has the picture's own size. A file
// that starts with the PNG signature is read as an indexed PNG instead
// (load_png_memory), its parameter text, if any, into *params.
BITMAP* load_picture(const char* path, RGB* pal, std::string* why, std::string* params = nullptr);
BITMAP* load_picture_memory(const unsigned char* data, std::size_t size, RGB* pal, std::string* why,
                            std::string* params = nullptr);

struct SaveResult {
  bool ok = false;
  bool picture_written = false;
  std::string failed_name;  // the file that could not be written
  std::string why;          // the reason, for an alert line
};

// Writes `bmp` with `pal` under `name` itself (the library picks PCX, BMP
// or TGA by its extension; a name ending in ".png" gets an indexed PNG that
// also carries the parameter text), then the parameter file of `s` under the stem
// rule's par_name. Nothing is written when the parameter text would hold a
// line the reader refuses; the parameter file is not written when the
// picture fails.
SaveResult save_picture_pair(const char* name, BITMAP* bmp, const RGB* pal, const FractalState& s);

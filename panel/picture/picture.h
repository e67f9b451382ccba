// Picture files on the library's side, without any display: loading a PCX
// picture only after its bytes were checked, and saving a picture together
// with its parameter file. The explorer's file commands, the batch renderer
// and the tests share these.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>

#include "fractal/fractal_state.h"
#include "panel/core/file_pair.h"

// Loads an 8-bit PCX picture and its palette (0..63 scale) into `pal`.
// The file is read whole, checked (check_pcx) and decoded from memory by
// the library; a file that fails any step gives nullptr, `pal` untouched
// and the reason in *why. The bitmap has the picture's own size. A file
// that starts with the PNG signature is read as an indexed PNG instead
// (load_png_memory), its parameter text, if any, into *params.
BITMAP* load_picture(const char* path, RGB* pal, std::string* why, std::string* params = nullptr);
BITMAP* load_picture_memory(const unsigned char* data, std::size_t size, RGB* pal, std::string* why,
                            std::string* params = nullptr);

// Writes `bmp` with `pal` into `sink` in the format that `name`'s extension
// names (pcx, bmp, tga or png, any case; a PNG carries `params_text`);
// another extension fails the sink with the reason.
void write_picture(PairSink& sink, const char* name, BITMAP* bmp, const RGB* pal,
                   const std::string& params_text = "");
PictureWriter picture_writer(const std::string& name, BITMAP* bmp, const RGB* pal,
                             const std::string& params_text = "");

struct SaveResult {
  bool ok = false;
  bool picture_written = false;  // the new picture is in place
  std::string failed_name;       // the file that could not be written
  std::string why;               // the reason, for an alert line
  std::string kept_old;          // see PairResult
  PairResult pair;               // every detail of the write
};

// Writes `bmp` with `pal` under `name` itself (the library's format follows
// its extension; a name ending in ".png" gets an indexed PNG that also
// carries the parameter text) and the parameter file of `s` under the stem
// rule's par_name, as one pair (write_file_pair): on any failure the files
// of those names stay as they were. Nothing is written when the parameter
// text would hold a line the reader refuses.
SaveResult save_picture_pair(const char* name, BITMAP* bmp, const RGB* pal, const FractalState& s,
                             FileOps& ops = system_file_ops());

// The checks of the PNG fuzz targets on one input: the explorer's loader
// refuses the file (with a reason, the palette untouched) or gives an 8-bit
// bitmap of at most kPcxMaxSide a side with a 0..63 palette; the reader
// kelvo-render uses for a picture's parameters decodes or refuses within
// its limits; the parameter text inside is read as a parameter file.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "panel/core/param_file.h"
#include "panel/core/pcx_check.h"
#include "panel/picture/png_codec.h"
#include "panel/picture/png_file.h"

// The parameter text refused with a reason, or applied and saved to a text
// that reads back.
inline void check_png_params(const std::string& text) {
  const ParamParse p = parse_param_text(text);
  if (!p.ok) {
    if (p.error.empty()) std::abort();
    return;
  }
  FractalState s;
  apply_param_values(s, p.values);
  const std::string again = param_file_text(s);
  if (!overlong_line(again) && !parse_param_text(again).ok) std::abort();
}

inline void check_png_bytes(const std::uint8_t* data, std::size_t size) {
  PALETTE pal;
  for (int i = 0; i < 256; ++i) pal[i] = RGB{1, 2, 3, 0};
  std::string why, params = "stale";
  BITMAP* bmp = load_png_memory(data, size, pal, &why, &params);
  const std::string loaded_params = bmp ? params : std::string();
  if (!bmp) {
    if (why.empty() || !params.empty() || pal[255].b != 3) std::abort();
  } else {
    if (bitmap_color_depth(bmp) != 8 || bmp->w < 1 || bmp->h < 1 || bmp->w > kPcxMaxSide || bmp->h > kPcxMaxSide)
      std::abort();
    unsigned sum = 0;
    for (int y = 0; y < bmp->h; ++y)
      for (int x = 0; x < bmp->w; ++x) sum += bmp->line[y][x];
    for (int i = 0; i < 256; ++i)
      if (pal[i].r > 63 || pal[i].g > 63 || pal[i].b > 63) std::abort();
    destroy_bitmap(bmp);
    if (sum == 0xFFFFFFFFu) return;
  }

  // The whole-file check before a picture's parameters are used; small
  // limits keep a declared size from costing the fuzzer time.
  PngLimits limits;
  limits.max_width = 4096;
  limits.max_height = 4096;
  PngReader r;
  std::string why2;
  if (r.open_memory(data, size, limits, &why2) && r.read_header(&why2)) {
    if (r.width() < 1 || r.height() < 1 || r.width() > 4096 || r.height() > 4096) std::abort();
    if (r.skip_rows(&why2)) r.read_end(&why2);
    if (loaded_params.empty() && r.has_params()) check_png_params(r.params());
  }
  if (!loaded_params.empty()) check_png_params(loaded_params);
}

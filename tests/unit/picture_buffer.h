// An 8-bit picture for the renderers to draw into, row by row.
#pragma once

#include <cstddef>
#include <vector>

#include "fractal/passes.h"

// w x h pixels, all `fill` at first, with the row pointers a Raster takes.
struct Picture {
  int w, h;
  std::vector<unsigned char> px;
  std::vector<unsigned char*> lines;
  Picture(int w_, int h_, unsigned char fill) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, fill), lines(h_) {
    for (int y = 0; y < h; ++y) lines[y] = px.data() + static_cast<size_t>(y) * w;
  }
  Raster raster() { return Raster{lines.data(), w, h}; }
  unsigned char at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

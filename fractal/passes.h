// The interlaced scheme of 16 passes over the pixel grid, run in order on one
// thread (the engine runs the same passes on every core).
#pragma once

#include <algorithm>

#include "fractal/render_job.h"

// The part of the bitmap a render may touch: its line pointers and size.
struct Raster {
  unsigned char** line = nullptr;
  int w = 0;
  int h = 0;
};

// Side of the block filled around each pixel of pass (kr, kc).
inline int block_size(int kr, int kc) { return (kr == kc && kr < 3) ? 4 - kr : 1; }

// The 16 interlaced passes over maxcol x maxrow, using the state's progress
// variables. Host::before_pass() runs before each pass; Host::after_pixel()
// after each pixel returns true to stop the render. Pixels outside the
// raster are neither computed nor written.
template <class Host>
void run_passes(FractalState& s, const RenderJob& job, Orbit& o, const Raster& r, Host& host) {
  const int maxcol = s.maxcol, maxrow = s.maxrow;
  const int wcols = std::min(maxcol, r.w), wrows = std::min(maxrow, r.h);
  for (s.kr = 0; s.kr < 4; s.kr++) {
    for (s.kc = 0; s.kc < 4; s.kc++) {
      host.before_pass();
      const int block = block_size(s.kr, s.kc);
      for (s.row = s.kr; s.row < maxrow; s.row += 4) {
        for (s.col = s.kc; s.col < maxcol; s.col += 4) {
          s.num_pixls += 1;
          if (s.col < wcols && s.row < wrows) {
            const unsigned char v = static_cast<unsigned char>(compute_pixel(job, o, s.col, s.row, s.c));
            if (block == 1) {
              r.line[s.row][s.col] = v;
            } else {
              const int x1 = std::min(s.col + block, wcols), y1 = std::min(s.row + block, wrows);
              for (int y = s.row; y < y1; ++y)
                for (int x = s.col; x < x1; ++x) r.line[y][x] = v;
            }
          }
          if (host.after_pixel()) {
            // Leave the counters as the loops' own increments would.
            s.col += 4;
            s.row += 4;
            s.kc++;
            s.kr++;
            return;
          }
        }
      }
    }
  }
}

// A host that changes nothing: the render runs to completion.
struct NoHost {
  void before_pass() {}
  bool after_pixel() { return false; }
};

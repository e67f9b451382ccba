// The engine's writes into the raster: a pass's colours with their block
// fill, in pass order.
#pragma once

#include "fractal/passes.h"

namespace engine_detail {

// The colours of the grid points b .. e - 1 of pass (kr, kc) into the
// raster, each with the pass's block fill clipped to wcols x wrows. The
// colours are v[0 .. e - b), or with a stride (a group of passes' colours
// in row order) v[stride * i] along a row and `pitch` from row to row. A
// run of grid points on one row fills its blocks in whole words; the 4 x 4
// blocks of the first pass are streamed (fill_blocks4), and the first row
// of a clipped one is copied to its others.
void write_grid(const Raster& r, int wcols, int wrows, int kr, int kc, int ncols, const unsigned char* v, int b,
                int e, int stride = 1, int pitch = 0);

}  // namespace engine_detail

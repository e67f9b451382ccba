// Blocks of pixels proven to run to the count limit, without iterating
// them: one orbit of the block's centre carries a ball that holds every
// orbit the block's pixels compute in doubles (each rounding of their
// steps included), and when that ball stays inside the bailout circle at
// every escape test, every pixel of the block ends at n_color = maxit + 1,
// exactly as its own loop would end it. Nothing is guessed: a block the
// ball cannot hold is computed pixel by pixel.
//
// Only where such a pixel's colour is its count alone: the quadratic
// formula, no filter, no inversion, in the plane or a Julia frame of a
// fixed constant.
#pragma once

#include "fractal/render_job.h"

// Whether the job's pixels may be taken in proven blocks. `carried`: the
// pixels read a constant carried from pixel to pixel.
bool blocks_provable(const RenderJob& job, bool carried);

// True when every pixel (col, row) with col in [col0, col1) and row in
// [row0, row1) runs to the count limit (blocks_provable(job) must hold).
bool block_stays_bounded(const RenderJob& job, int col0, int col1, int row0, int row1);

// The colour index of a pixel that runs to the count limit.
int bounded_colour(const RenderJob& job);

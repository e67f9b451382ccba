// The render job of a state as every driver takes it: the job in doubles,
// with the deep renderer's part where the view lies past doubles.
#pragma once

#include "fractal/passes.h"
#include "fractal/render_job.h"

// make_double_job, then the deep part (engine/deep/deep_attach.h).
RenderJob make_render_job(const FractalState& s);

// start_render on the job of this state; returns the job.
RenderJob prepare_render(FractalState& s);

// The complete render of s into r with nothing to show or poll:
// prepare_render, then the 16 passes. The closing steps (jul_save = jul) are
// left to the caller.
void render_complete(FractalState& s, const Raster& r);

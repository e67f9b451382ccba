/*
 * Builds a state's render job, then starts the state on it, then runs the passes, each function
 * calling the one before.
 */
#include "engine/job.h"

#include "engine/deep/deep_attach.h"

RenderJob make_render_job(const FractalState& s) {
  RenderJob job = make_double_job(s);
  attach_deep(s, job);
  return job;
}

RenderJob prepare_render(FractalState& s) {
  const RenderJob job = make_render_job(s);
  start_render(s, job);
  return job;
}

// Besides filling r, this moves the progress variables in s.
void render_complete(FractalState& s, const Raster& r) {
  const RenderJob job = prepare_render(s);
  Orbit o;
  NoHost host;
  run_passes(s, job, o, r, host);
}

// The deep renderer as the rest of the program meets it: a view that needs
// more than doubles, with a formula the perturbation covers, gets a job
// whose pixels compute_pixel hands to the deep renderer. The reference
// orbits are made by the first pixel that needs them, on a worker, so the
// render stays responsive (and stops on its abort flag) while they are.
#pragma once

#include <memory>
#include <mutex>

#include "engine/deep/deep_render.h"
#include "explorer/core/fractal_state.h"

struct RenderJob;

// The deep part of a render job, shared by its copies.
struct DeepRun {
  deep::DeepJob job;
  std::once_flag once;
  std::shared_ptr<const deep::DeepPlan> plan;
};

// The deep job of the state's view (s.deep.view on its maxcol x maxrow
// grid), with the constant of a Julia frame as compute_pixel would take it:
// (CRMID_JUL, CIMID_JUL), at full precision and inverted under inversion,
// or the carried c once jul_save is set. `op` is the job's OrbitParams.
deep::DeepJob make_deep_job(const FractalState& s, const OrbitParams& op);

// Whether the state's view is rendered by perturbation: it needs more than
// doubles on its bitmap and its formula is covered.
bool renders_deep(const FractalState& s);

// Gives `job` its deep part when renders_deep(s).
void attach_deep(const FractalState& s, RenderJob& job);

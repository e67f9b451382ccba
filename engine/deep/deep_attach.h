// The routes past doubles as the rest of the program meets them: a view
// whose route (fractal/route.h) is perturbation or two-double gets a job
// whose pixels compute_pixel hands to that route. The reference orbits of
// perturbation are made by the first pixel that needs them, on a worker, so
// the render stays responsive (and stops on its abort flag) while they are;
// the two-double route needs nothing made beforehand.
#pragma once

#include <memory>
#include <mutex>

#include "engine/deep/deep_render.h"
#include "engine/deep/reference_cache.h"
#include "engine/lanes/two_double.h"
#include "fractal/fractal_state.h"
#include "fractal/route.h"

struct RenderJob;
struct PixelPos;

// What this thread has added to verified counts: a computation that ends
// up counting for nothing (the second of one piece) takes its share back.
struct DeepTally {
  long long recomputed = 0, uncertain = 0;
};
DeepTally& deep_tally();

// The deep part of a render job, shared by its copies: the route past
// doubles and what it needs.
struct DeepRun {
  Route route = Route::Perturbation;
  deep::DeepJob job;
  std::once_flag once;
  std::shared_ptr<const deep::DeepPlan> plan;
  // Set before the first pixel: the reference orbits come from it.
  std::shared_ptr<deep::ReferenceCache> references;
  TwoDoubleJob two_double;  // Route::TwoDouble
  // Verified counts (perturbation of z^p + c): the pixels counted again,
  // and of them those still in doubt at the cap, over the render.
  bool verified = false;
  std::atomic<long long> recomputed{0}, uncertain{0};
  void add(const deep::DeepCounts& k) {
    if (k.recomputed) recomputed += k.recomputed;
    if (k.uncertain) uncertain += k.uncertain;
    DeepTally& t = deep_tally();
    t.recomputed += k.recomputed;
    t.uncertain += k.uncertain;
  }
  // Takes back what this thread added since `since` (deep_tally() then).
  void take_back(const DeepTally& since) {
    DeepTally& t = deep_tally();
    recomputed -= t.recomputed - since.recomputed;
    uncertain -= t.uncertain - since.uncertain;
    t = since;
  }
};

// The two-double job of a deep job (its centre and Julia constant rounded
// to two doubles).
TwoDoubleJob make_two_double_job(const deep::DeepJob& j);

// The deep job of the state's view (s.deep.view on its maxcol x maxrow
// grid), with the constant of a Julia frame as compute_pixel would take it:
// (CRMID_JUL, CIMID_JUL), at full precision and inverted under inversion,
// or the carried c once jul_save is set. `op` is the job's OrbitParams.
deep::DeepJob make_deep_job(const FractalState& s, const OrbitParams& op);

// Whether the state's view is rendered past doubles: its route
// (choose_route) is perturbation or two-double.
bool renders_deep(const FractalState& s);

// Gives `job` its deep part when renders_deep(s).
void attach_deep(const FractalState& s, RenderJob& job);

// The pixel of a job with a deep part, as compute_pixel gives it; -1 when
// the render's abort flag stopped it. attach_deep points the job at it.
int deep_pixel(const RenderJob& job, Orbit& o, int col, int row);

// The pixels px[0..n) of a job with a deep part, in one batch (on the
// vector lanes where the plan has them), each as compute_pixel gives it,
// until the render's abort flag: returns how many from the start are done
// (the rest of out[] is 255 or unwritten) and sets c_last to the constant
// compute_pixel leaves after the last of them. Not for frames whose
// pixels read a carried constant one after another.
int deep_pixels(const RenderJob& job, const PixelPos* px, int n, unsigned char* out, ComplexValue& c_last);

// Whether deep_pixels takes the pixels of a frame whose pixels read the
// carried constant too: on the two-double route they all iterate with the
// constant the job was made with, and leave it as it is.
bool deep_batches_carried(const RenderJob& job);

// The constant the pixel (col, row) leaves, where the route knows it
// without the orbit (two-double: its c after the entry); false elsewhere.
bool deep_pixel_constant_of(const RenderJob& job, int col, int row, ComplexValue& c);

// Rendering past double precision by perturbation: one reference orbit per
// view in MPFR (shared read-only by every worker), and per pixel the offset
// from it in doubles (or with extended exponents below about 1e-290),
// stepped by the perturbed recurrence of z^p + c and rebased onto the
// reference's start whenever the pixel comes closer to it than to the
// reference, so one reference serves the whole picture.
//
// The counting of n_color, the escape test and the hook are those of the
// double formulas: every pass tests, and the hook sees, z = Z + dz rounded
// to double, before the step for formula 01 and after it for 10 to 13.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/deep/bla.h"
#include "engine/deep/deep_job.h"
#include "engine/deep/deep_pair.h"
#include "engine/deep/reference.h"
#include "engine/deep/verified.h"

namespace deep {

// How the pixels of a plan are made: by perturbation of z^p + c (01, 10 to
// 13), by perturbation of the Phoenix and rational maps (deep_pair.h), or
// each in MPFR (mpfr_route.h) for the formulas without a perturbed step.
enum class DeepMethod { Power, Pair, Mpfr };

struct DeepPlan {
  DeepJob job;
  DeepMethod method = DeepMethod::Power;
  std::shared_ptr<const PairPlan> pair;
  long mpfr_prec = 0;  // bits of the MPFR route
  // No two precisions of a reference orbit agreed up to the cap: nothing is
  // drawn (every pixel reports the abort value), the render reports it.
  bool untrusted = false;
  int power = 2;
  bool extended = false;  // offsets with extended exponents
  bool filtered = false;
  // The view is so near the pole of the inversion that its points are far
  // outside double precision's concern: they are iterated in doubles.
  bool direct = false;
  ReferenceOrbit main;      // pixels start on it (index start_index)
  ReferenceOrbit critical;  // Julia frames: the orbit of 0, rebasing target
  // Step skipping (only when the hook reads nothing per step).
  bool skip = false;
  bool aborted = false;  // the abort flag stopped the reference: nothing to draw
  BlaTable main_bla, critical_bla;
  // Offsets (squared) above every map, and the one that ends a run of
  // plain passes (deep_render.cpp).
  double skip_below = 0, back_below = 0;
  int start_index = 0;
  // The reference point (the view centre, inverted when asked for) rounded
  // to hi + lo, and the view centre with extended exponents.
  ComplexValue ref_hi{0, 0}, ref_lo{0, 0};
  FloatExpComplex centre_x;
  // Each column's and row's offset from the view centre (pictures up to
  // kMaxStepTable a side; others make them per pixel).
  std::vector<FloatExp> column_steps, row_steps;
  const std::atomic<bool>* abort = nullptr;
  // Batches of pixels make their long runs of plain steps on the vector
  // lanes (the hook reads nothing per step).
  bool lanes = false;
  // Julia frames: both orbits' packed entries, main then critical, for the
  // lanes to read either through one index.
  std::vector<ComplexValue> julia_table;
  // Verified counts (z^p + c without a filter): each walk carries a bound
  // on its error; a pixel whose escape pass the bound leaves in doubt is
  // counted again with two-double offsets on every step (views without
  // extended offsets or inversion; on the vector lanes, a batch's pixels in
  // doubt together) and, where those leave it in doubt, in
  // MPFR from verify_bits, with up to verify_doublings doublings of them.
  bool verified = false;
  double bound_scale = 1;
  double skip_eps = 0;  // the skip maps' neglected terms against the kept
  long verify_bits = 0;
  int verify_doublings = 2;
  bool mpfr_recount = true;  // false: the two-double recount alone
  bool two_double_recount = true;  // false: straight to MPFR

  const ReferenceOrbit& rebase_target() const { return job.op.jul == 0 ? main : critical; }
};

class ReferenceCache;

constexpr int kMaxStepTable = 1 << 20;

// Options of the plan (tests compare the two ways).
struct DeepOptions {
  bool allow_skipping = true;
  // Neglected terms against the kept ones. At 4e-30 (96 x 54 pixels
  // against the oracle) as many pixels differ as when stepping every pass
  // up to about 2^-46 with the quadratic maps (2^-42: half as many more)
  // and up to about 2^-50 with the linear ones; 2^-50 keeps a margin.
  double skip_eps = 0x1p-50;
  // Maps that keep the terms of second order (offsets in doubles only).
  bool skip_quadratic = true;
  // The abort flag stops the reference build only and is not kept: each
  // pixel then takes the flag of its own call (a render's flag may not
  // outlive the render, the plan may).
  bool flag_for_build_only = false;
  // Batches on the vector lanes where they apply (the pictures are the
  // same either way).
  bool allow_lanes = true;
  // Set: the reference orbits come from it (renders of one centre share them).
  ReferenceCache* references = nullptr;
  // Perturbation for the formulas other than z^p + c; without it their
  // pixels are iterated in MPFR (tests compare the two).
  bool allow_perturbation = true;
  // Every pixel in MPFR at the view's precision, whatever the formula.
  bool mpfr_only = false;
  // The reference orbits' precision at most (0: as the attempts take it).
  long max_reference_bits = 0;
  // Verified counts where the plan perturbs z^p + c without a filter
  // (DeepPlan::verified); bound_scale multiplies every rounding the bound
  // adds (tests weaken it); the recount's doublings of the bits at most
  // (negative: no recount, a pixel in doubt stays so).
  bool verified = false;
  double bound_scale = 1;
  int verify_doublings = 2;
  // Pixels the two-double recount leaves in doubt go on to MPFR (tests
  // look at the two-double recount alone, and at MPFR alone).
  bool mpfr_recount = true;
  bool two_double_recount = true;
};

// Longest reference kept: a pixel that outlasts it rebases onto its start,
// so the length bounds only memory (about 100 bytes an entry).
constexpr int kMaxReferenceEntries = 1 << 19;

// Builds the plan of a job: the reference orbits at verified precision.
std::shared_ptr<const DeepPlan> prepare_deep(const DeepJob& job, const std::atomic<bool>* abort = nullptr,
                                             DeepOptions options = {});

// Counts of one pixel, for the benchmarks.
struct DeepCounts {
  long long steps = 0;    // passes of the counting contract (n_color - 3)
  long long skipped = 0;  // of them, made by a skip rather than a step
  long long rebases = 0;
  long long lane_passes = 0;  // of them, made on the vector lanes
  // Verified plans: pixels counted again, and of them those whose count
  // stayed in doubt at the cap.
  long long recomputed = 0;
  long long uncertain = 0;
  long long mpfr_recounted = 0;  // of the recomputed, those the two doubles left in doubt
  long long recount_steps = 0;   // passes of the recounts
};


// The colour index of pixel (col, row) as compute_pixel would give it, with
// o left holding the final orbit (z, c, n_color, accumulators). Returns -1
// when the abort flag was seen (nothing to write): `abort`, or the plan's
// own when that is null.
int compute_deep_pixel(const DeepPlan& plan, Orbit& o, int col, int row, DeepCounts* counts = nullptr,
                       const std::atomic<bool>* abort = nullptr);

// Sets up and runs the orbit of (col, row) with a hook of the caller's
// choice (tests record the z it sees); false when aborted.
using DeepHookFn = void (*)(Orbit&, const OrbitParams&, void*);
bool run_deep_orbit(const DeepPlan& plan, Orbit& o, int col, int row, DeepHookFn hook, void* ctx,
                    DeepCounts* counts = nullptr);

// The pixels (cols[i], rows[i]), i < count, into out[i], each as
// compute_deep_pixel gives it (on the vector lanes where the plan has
// them). Returns how many finished; when the abort flag is seen the
// pixels not finished get 255 (never a colour). uncertain (set, count
// entries): on a verified plan, whether each pixel's count stayed in doubt.
int compute_deep_pixels(const DeepPlan& plan, const int* cols, const int* rows, int count, unsigned char* out,
                        DeepCounts* counts = nullptr, const std::atomic<bool>* abort = nullptr,
                        bool* uncertain = nullptr);

// The c that compute_deep_pixel leaves in the orbit of (col, row).
ComplexValue deep_pixel_constant(const DeepPlan& plan, int col, int row);

// The two-double recount of the pixels (cols[i], rows[i]) into out, on the
// scalar walk or on the vector lanes (the same bit for bit; tests compare
// them). false: the plan has no such recount (or, for lanes, no lanes).
bool two_double_recounts(const DeepPlan& plan, const int* cols, const int* rows, int count, bool lanes,
                         VerifiedCount* out);

// The whole picture into lines[row][col] (maxcol x maxrow bytes) on
// `threads` threads (0: every core); returns the iterations made, or -1
// when aborted.
long long render_deep_picture(const DeepPlan& plan, unsigned char* const* lines, int threads,
                              DeepCounts* counts = nullptr);

}  // namespace deep

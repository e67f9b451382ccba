// Perturbation for the maps whose step is not z^p + c: the Phoenix maps
// (03, 14 to 17), which carry a second offset for z2, the rational map 04,
// stepped by z' = z^2 / (1 + z) + c expanded so that nothing cancels:
// dz' = dz (A + dz) / (W + dz) + dc, with W = 1 + Z and A = Z (Z + 2) / W,
// and the Nova map 02, z' = 2z/3 + 1/(3 z^2) + c:
// dz' = 2 dz / 3 - dz (2Z + dz) / (3 Z^2 z^2) + dc, z = Z + dz, whose
// convergence test reads the step Z' - Z of the reference plus that of the
// offset; and Newton's method for N = P(z) + c Q(z) (18 to 35, and the
// Nova maps 06 to 09 of the same shape), whose
// offset step is the difference of two quotients N / N' over their common
// denominator, with the differences of the polynomials divided by dz.
//
// The reference orbit is the formula's own generic step iterated in MPFR
// (mp_complex.h) at two precisions 32 bits apart; a pixel's offsets live in
// doubles, or with extended exponents far below them, and rebase onto the
// start of the reference when the pixel is nearer it than the reference, or
// when it outlasts the reference.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/deep/bla.h"
#include "engine/deep/deep_job.h"
#include "engine/deep/floatexp.h"

namespace deep {

// One value of a reference: Z = hi + lo, z2 rounded, and the coefficients
// of the formula's perturbed step from this value to the next.
struct PairEntry {
  ComplexValue hi{0, 0}, lo{0, 0}, z2{0, 0}, a{0, 0}, b{0, 0};
  // Converging maps: the step Z' - Z, rounded. Escaping maps with skips:
  // (the largest squared radius of the maps from this value, 0).
  ComplexValue s{0, 0};
};

struct PairReference {
  std::vector<PairEntry> e;
  std::vector<FloatExpComplex> zx;  // Z with extended exponents (when asked for)
  bool escaped = false;
  bool converged = false;  // two precisions agreed on every value
  bool aborted = false;
  long precision = 0;
  int attempts = 0;
  int size() const { return static_cast<int>(e.size()); }
};

// A linear map of the pair of offsets over 2^j steps,
// (dz, dz2) -> A (dz, dz2) + B (u0, u1), with the pixel's constants u (dc
// and 0, or the offsets of the Phoenix maps' two real constants); valid
// while |dz|^2 + |dz2|^2 <= r2.
struct PairMap {
  ComplexValue a11{0, 0}, a12{0, 0}, a21{0, 0}, a22{0, 0};
  ComplexValue b11{0, 0}, b12{0, 0}, b21{0, 0}, b22{0, 0};
  double r2 = 0;
};
using PairSkips = SkipTable<PairMap>;

struct PairPlan {
  PairReference main;    // pixels start on it (index start_index)
  PairReference rebase;  // Julia frames of 04: the orbit of 0; else unused
  bool own_rebase = false;
  int start_index = 0;
  ComplexValue k{0, 0};  // the constant of the step: c (14, 18 to 35), (im c, 0) (15 to 17)
  ComplexValue point{0, 0};  // the reference's point rounded (before the entry)
  bool extended = false;
  // Step skipping (escape maps whose hook reads nothing per step).
  bool skip = false;
  PairSkips main_skips, rebase_skips;
  const PairReference& target() const { return own_rebase ? rebase : main; }
  const PairSkips& skips_of(const PairReference* r) const { return r == &main ? main_skips : rebase_skips; }
};

// Options of the skipping: the picture's largest |dc| (0 in a Julia
// frame) and the neglected terms against the kept ones.
struct PairSkipping {
  bool on = false;
  double dc_max = 0;
  double eps = 0x1p-50;
};

// Formulas 02 to 04, 06 to 09 and 14 to 35.
bool pair_covers(int formula);

// The plan of a job: the reference point (px, py) (the view centre,
// inverted when asked for), the finest pixel offset `spacing` in the
// iterated variable; max_bits caps the reference's precision (0: none).
std::shared_ptr<const PairPlan> build_pair_plan(const DeepJob& job, const Mpfr& px, const Mpfr& py, FloatExp spacing,
                                                bool extended, const std::atomic<bool>* abort,
                                                PairSkipping skipping = {}, long max_bits = 0);

struct DeepCounts;
using PairHookFn = void (*)(Orbit&, const OrbitParams&, void*);

// Runs the pixel whose offset from the reference point is `off` (in the
// iterated variable), with o set up as the renderer sets it (z the point
// rounded, c, n_color 2, accumulators): applies the formula's entry to o,
// then walks, calling the hook (or Do_Filter when the job is filtered and
// hook is null) after every step; with `skip` (the plan's tables, no hook)
// steps are skipped where a map holds. False when the abort flag was seen.
bool run_pair_pixel(const DeepJob& job, const PairPlan& plan, Orbit& o, FloatExpComplex off, PairHookFn hook,
                    void* ctx, DeepCounts& counts, const std::atomic<bool>* abort, bool skip = false);

// Batches of 03 (with one reference) go to the vector lanes for their
// plain passes, the pictures and counts being the same.
bool pair_lanes_cover(const DeepJob& job, const PairPlan& plan);

// The pixels whose offsets are offs, their orbits set up as for
// run_pair_pixel, with skipping and without hook (the job's filter reads
// nothing per step, or there is none); finished[i] tells which ended
// (the others met the abort flag). Returns how many ended.
int run_pair_batch(const DeepJob& job, const PairPlan& plan, Orbit* orbits, const FloatExpComplex* offs, int count,
                   bool* finished, DeepCounts& counts, const std::atomic<bool>* abort);

}  // namespace deep

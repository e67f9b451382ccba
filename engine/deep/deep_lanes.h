// Vector lanes for the perturbed steps on double offsets where no step is
// skipped and no hook reads z: one pixel per lane, the same IEEE
// operations in the same order as the scalar walk (deep_render.cpp), so a
// pixel's passes are the same bit for bit whichever path made them. One
// source for every instruction set (Google Highway), picked at run time.
//
// Pixels come and go at pass boundaries: the scalar walk hands a pixel over
// when it makes long runs of plain steps, and takes it back when its
// offset is small enough for a skip, when it ends, or when its offset
// needs extended exponents.
#pragma once

#include <atomic>
#include <cstdint>

namespace deep {

// A pixel's walk between two passes, as the lanes hold it.
struct LaneWalk {
  double dz_re = 0, dz_im = 0;  // offset from the reference value at `at`
  double dc_re = 0, dc_im = 0;
  double z_re = 0, z_im = 0;    // reference plus offset, rounded
  // The reference value the offset is taken from, as the index of its
  // first double in the table, and the index of the reference's last.
  int64_t at = 0, last_at = 0;
  int64_t n = 0;                // n_color
  int64_t rebases = 0;          // made in the lanes
  int slot = 0;                 // the caller's
  // Verified walks: the bound on the offset's error, and whether an
  // escape test could have gone the other way (error_bound.h).
  double err = 0;
  bool doubt = false;
};

enum class LaneExit : int {
  Done,     // the count or the escape test ended it (n_color as the walk's)
  Back,     // the offset is small: the next pass may skip (nothing of it made)
  Switch,   // the offset left the double range downwards (the pass made)
  Aborted,  // the abort flag (the walk stands between passes)
};

struct DeepLaneJob {
  int power = 2;
  // Entries of stride 2 * (power + 1) doubles: Z's hi and lo parts, then
  // the coefficients a1 .. a(power-1), each (re, im).
  const double* table = nullptr;
  int64_t rebase_at = 0, rebase_last_at = 0;  // the rebase target's first and last entry
  double bailout = 4;
  int64_t maxit = 0;
  double back_below = 0;     // |dz|^2 under this (after a rebase): Back
  bool may_switch = false;   // the plan has extended offsets
  double switch_below = 0;   // both parts of dz under this: Switch
  // Verified walks carry the error bound; step_rounding: its rounding per
  // step against the step's terms.
  bool verified = false;
  double step_rounding = 0;
  double bound_scale = 1;  // multiplies every rounding the bound counts
  const std::atomic<bool>* abort = nullptr;
  // Gives the next pixel for a free lane (false: none left).
  bool (*take)(void* ctx, LaneWalk& w) = nullptr;
  // Takes a pixel back.
  void (*give)(void* ctx, const LaneWalk& w, LaneExit why) = nullptr;
  void* ctx = nullptr;
};

// Runs lanes until `take` has no more pixels and every lane is free. Every
// pixel taken is given back exactly once.
void run_deep_lanes(const DeepLaneJob& job);

// The unit in use ("AVX2", ...).
const char* deep_lane_unit();

}  // namespace deep

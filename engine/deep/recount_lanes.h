// The two-double recount of the pixels a verified walk left in doubt
// (deep_render.cpp), on the vector lanes: one pixel a lane, every step
// made, with the error bound of the scalar recount in the same operations
// in the same order, so either gives the same count, z and certainty bit
// for bit. One source for every instruction set (Google Highway), picked at
// run time.
#pragma once

#include <atomic>
#include <cstdint>

#include "orbit/two_double.h"

namespace deep {

// A pixel's recount before its first pass.
struct RecountWalk {
  TwoDoubleComplex dz, dc;
  // The reference value dz is taken from, as the index of its first double
  // in the table, and that of its reference's last value.
  int64_t at = 0, last_at = 0;
  int64_t n = 2;     // n_color
  double err = 0;    // the bound on dz's error
  double dc1 = 0;    // |dc|_1 of dc rounded
};

struct RecountResult {
  int64_t n_color = 0;
  ComplexValue z{0, 0};  // the last z, rounded to double
  bool certain = false;
  double bound = 0;  // the bound on dz's error at the end
};

struct RecountLaneJob {
  int power = 2;
  // Entries of stride 2 * (power + 1) doubles as the deep lanes read them
  // (deep_lanes.h): Z's hi and lo parts first.
  const double* table = nullptr;
  int64_t rebase_at = 0, rebase_last_at = 0;  // the rebase target's first and last entry
  double bailout = 4;
  int64_t maxit = 0;
  double bound_scale = 1;  // multiplies the escape test's own rounding
  double step_rounding = 0;  // per step, against the step's terms
  double reference_rounding = 0;  // the reference's own steps, against |Z|^p
  const std::atomic<bool>* abort = nullptr;
};

// Recounts walks[0 .. count) into out[0 .. count); false when the abort
// flag stopped it (out then incomplete).
bool recount_on_lanes(const RecountLaneJob& job, const RecountWalk* walks, int count, RecountResult* out);

}  // namespace deep

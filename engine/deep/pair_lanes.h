// Vector lanes for the perturbed steps of the Phoenix map 03 on double
// offsets where no step is skipped and no hook reads z: one pixel per lane,
// the same IEEE operations in the same order as the scalar walk
// (deep_pair.cpp), so a pixel's passes are the same bit for bit whichever
// path made them. Rebases (onto the start of the one reference) are made in
// the lanes. A pixel comes back when it ends, when its pair of offsets is
// small enough for a skip, or when it needs extended exponents.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/deep/deep_lanes.h"

namespace deep {

struct PairLaneWalk {
  double dz_re = 0, dz_im = 0, dz2_re = 0, dz2_im = 0;
  double dc_re = 0, dc_im = 0;
  double z_re = 0, z_im = 0;  // reference plus offset, rounded
  int64_t at = 0;             // the reference entry the offsets are taken from
  int64_t n = 0;              // n_color
  int64_t rebases = 0;        // made in the lanes
  int slot = 0;               // the caller's
};

struct PairLaneJob {
  // The reference's entries (PairEntry, kPairStride doubles each): Z's hi
  // and lo parts, z2, the step's coefficients a and b, then the largest
  // squared radius of the skips from there: |dz|^2 + |dz2|^2 under it
  // (after a rebase) sends the pixel Back.
  const double* table = nullptr;
  int64_t last = 0;  // index of the reference's last entry
  double below_max = 0;  // the largest of those radii (or above)
  double bailout = 4;
  int64_t maxit = 0;
  bool may_switch = false;  // the plan has extended offsets
  double switch_below = 0;  // every part of dz and dz2 under this: Switch
  const std::atomic<bool>* abort = nullptr;
  bool (*take)(void* ctx, PairLaneWalk& w) = nullptr;
  void (*give)(void* ctx, const PairLaneWalk& w, LaneExit why) = nullptr;
  void* ctx = nullptr;
};

constexpr int64_t kPairStride = 12;

// Runs lanes until `take` has no more pixels and every lane is free; every
// pixel taken is given back exactly once.
void run_pair_lanes_03(const PairLaneJob& job);

}  // namespace deep

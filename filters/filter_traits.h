// What each filter asks of an orbit besides the formula's steps, for the
// paths that run the steps without calling Do_Filter at each one: the
// vector lanes (engine/lanes), which carry some rules themselves, and the
// deep renderer's skipped steps (engine/deep). Do_Filter and
// Filter_Complete are the rules; this table says which of their inputs
// each filter reads, and must agree with them.
#pragma once

#include <iterator>

#include "filters/filters.h"

// How the lanes carry a filter: nothing (no filter); only the completion on
// the final z and count (filters without a per-step rule: 5, 15, 16); or a
// rule at every step and the completion: the bubbles' trap on |z|^2 (2, 6,
// 8), the dual bubbles (7), the stalks on |x| and |y| (1, 9), the rings
// about |c| keeping the largest (10, 11, 12) or the last value inside (14).
enum class LaneHook { None, Complete, Bubbles, DualBubbles, Stalks, Rings, Ring };

struct FilterTraits {
  // The lanes carry it, by lane_hook. The rules that compare z (or |z|^2,
  // |z|, 1/|z|^2) with a bound and record value and count are a few
  // compares and blends per vector. The moving averages (3, 4: two
  // divisions a step), the bands about |Re c|, |Im c| (13) and the angle
  // rules (17 to 26: atan and sin when a test passes) stay with the scalar
  // formulas (bench/lanes_bench.cpp, lanes_filters, has the figures).
  bool on_lanes;
  LaneHook lane_hook;
  // Do_Filter records something at each step, so no step may be skipped.
  bool reads_per_step;
  // An orbit may end at the count limit without its final z and without
  // the per-step records after a repeat: Filter_Complete reads neither
  // there (5: no smoothing at the limit; 16: background).
  bool cycle_check_safe;
  // The rings' value is |z| (10, 14), else 1/|z|^2 (11, 12).
  bool ring_on_modulus;
};

namespace filter_trait {
constexpr FilterTraits none{true, LaneHook::None, false, true, false};
constexpr FilterTraits scalar{false, LaneHook::None, true, false, false};
constexpr FilterTraits complete(bool cycle_check_safe) {
  return {true, LaneHook::Complete, false, cycle_check_safe, false};
}
constexpr FilterTraits per_step(LaneHook h, bool ring_on_modulus = false) {
  return {true, h, true, false, ring_on_modulus};
}
}  // namespace filter_trait

// By filter number (0: none).
inline constexpr FilterTraits kFilterTraits[] = {
    filter_trait::none,                                  // 0
    filter_trait::per_step(LaneHook::Stalks),            // 1
    filter_trait::per_step(LaneHook::Bubbles),           // 2
    filter_trait::scalar,                                // 3
    filter_trait::scalar,                                // 4
    filter_trait::complete(true),                        // 5
    filter_trait::per_step(LaneHook::Bubbles),           // 6
    filter_trait::per_step(LaneHook::DualBubbles),       // 7
    filter_trait::per_step(LaneHook::Bubbles),           // 8
    filter_trait::per_step(LaneHook::Stalks),            // 9
    filter_trait::per_step(LaneHook::Rings, true),       // 10
    filter_trait::per_step(LaneHook::Rings),             // 11
    filter_trait::per_step(LaneHook::Rings),             // 12
    filter_trait::scalar,                                // 13
    filter_trait::per_step(LaneHook::Ring, true),        // 14
    filter_trait::complete(false),                       // 15
    filter_trait::complete(true),                        // 16
    filter_trait::scalar, filter_trait::scalar,          // 17, 18
    filter_trait::scalar, filter_trait::scalar,          // 19, 20
    filter_trait::scalar, filter_trait::scalar,          // 21, 22
    filter_trait::scalar, filter_trait::scalar,          // 23, 24
    filter_trait::scalar, filter_trait::scalar,          // 25, 26
};
static_assert(std::size(kFilterTraits) == kFilterCount, "one entry a filter");

// Numbers outside the list are taken at their most demanding: not on the
// lanes, read at every step, no cycle check.
constexpr const FilterTraits& filter_traits(int filter) {
  return filter >= 0 && filter < kFilterCount ? kFilterTraits[filter] : filter_trait::scalar;
}

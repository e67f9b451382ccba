// What the dispatcher hands to the kernels of one instruction set: the
// pixels of one call and where their colours go.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/lanes.h"

// What a filter adds to the lanes: nothing (no filter); only the
// completion on the final z and count (filters without a per-iteration
// rule: 5, 15, 16); or a rule at every step and the completion: the
// bubbles' trap on |z|^2 (2, 6, 8), the dual bubbles (7), the stalks on
// |x| and |y| (1, 9), the rings about |c| keeping the largest (10, 11, 12)
// or the last value inside (14).
enum class LaneHook { None, Complete, Bubbles, DualBubbles, Stalks, Rings, Ring };

struct LaneJob {
  const RenderJob* job;
  int formula;
  const PixelPos* px;
  int n;
  ComplexValue c0;
  unsigned char* out;
  const std::atomic<bool>* abort;
  bool cycle_check;
  LaneHook hook;
  // Results.
  int finished = 0;
  long long repeats = 0;
};

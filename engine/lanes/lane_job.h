// What the dispatcher hands to the kernels of one instruction set: the
// pixels of one call and where their colours go.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/lanes/lanes.h"
#include "filters/filter_traits.h"  // LaneHook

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

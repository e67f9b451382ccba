// The table from a Highway target to its kernel of one group: FN(target)
// returns the group's function KERNEL as built for that target.
#pragma once

#include "hwy/highway.h"

#if HWY_TARGETS & HWY_AVX3_DL
#define KELVO_LANE_AVX3_DL(K) \
  case HWY_AVX3_DL: return &hwy::N_AVX3_DL::kelvo_lanes::K;
#else
#define KELVO_LANE_AVX3_DL(K)
#endif
#if HWY_TARGETS & HWY_AVX3
#define KELVO_LANE_AVX3(K) \
  case HWY_AVX3: return &hwy::N_AVX3::kelvo_lanes::K;
#else
#define KELVO_LANE_AVX3(K)
#endif
#if HWY_TARGETS & HWY_AVX2
#define KELVO_LANE_AVX2(K) \
  case HWY_AVX2: return &hwy::N_AVX2::kelvo_lanes::K;
#else
#define KELVO_LANE_AVX2(K)
#endif
#if HWY_TARGETS & HWY_SSE4
#define KELVO_LANE_SSE4(K) \
  case HWY_SSE4: return &hwy::N_SSE4::kelvo_lanes::K;
#else
#define KELVO_LANE_SSE4(K)
#endif
#if HWY_TARGETS & HWY_SSSE3
#define KELVO_LANE_SSSE3(K) \
  case HWY_SSSE3: return &hwy::N_SSSE3::kelvo_lanes::K;
#else
#define KELVO_LANE_SSSE3(K)
#endif

#define KELVO_LANE_TARGETS(FN, K)                                                                   \
  LaneFn FN(int64_t target) {                                                                       \
    switch (target) {                                                                               \
      KELVO_LANE_AVX3_DL(K) KELVO_LANE_AVX3(K) KELVO_LANE_AVX2(K) KELVO_LANE_SSE4(K) KELVO_LANE_SSSE3(K) \
      default: return nullptr;                                                                      \
    }                                                                                               \
  }

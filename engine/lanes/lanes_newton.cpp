// The lanes of the newton formulas 18 to 26, for every target
// (lanes_group-inl.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_newton.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#define KELVO_LANE_GROUP Newton
#include "engine/lanes/lanes_group-inl.h"

// The lanes of the newton formulas 27 to 35, for every target
// (lanes_group-inl.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_newton_high.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#define KELVO_LANE_GROUP NewtonHigh
#include "engine/lanes/lanes_group-inl.h"

// The two-double lanes of the formulas of the NewtonHigh group, for every target
// (two_double_group-inl.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/two_double_newton_high.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#define KELVO_LANE_GROUP NewtonHigh
#include "engine/lanes/two_double_group-inl.h"

// The two-double lanes of the formulas of the Newton group, for every target
// (two_double_group-inl.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/two_double_newton.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#define KELVO_LANE_GROUP Newton
#include "engine/lanes/two_double_group-inl.h"

// The lanes of the nova and newton-variation formulas, for every target
// (lanes_group-inl.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_nova.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#define KELVO_LANE_GROUP Nova
#include "engine/lanes/lanes_group-inl.h"

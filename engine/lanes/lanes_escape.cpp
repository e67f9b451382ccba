// The lanes of the escape-time formulas, for every target
// (lanes_group-inl.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_escape.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#define KELVO_LANE_GROUP Escape
#include "engine/lanes/lanes_group-inl.h"

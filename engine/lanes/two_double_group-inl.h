// The two-double lanes of one group of formulas (KELVO_LANE_GROUP) on one
// target: a group file includes this once per target through Highway's
// foreach_target, so it has no include guard.

#include "engine/lanes/two_double_kernel-inl.h"

#define KELVO_DD_RUN_(G) RunTwoDouble##G
#define KELVO_DD_RUN(G) KELVO_DD_RUN_(G)

HWY_BEFORE_NAMESPACE();
namespace kelvo {
namespace HWY_NAMESPACE {

int KELVO_DD_RUN(KELVO_LANE_GROUP)(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,
                                   const std::atomic<bool>* abort, long long* steps_made) {
  return dd::run_dd_group<LaneGroup::KELVO_LANE_GROUP>(job, px, n, out, abort, steps_made);
}

}  // namespace HWY_NAMESPACE
}  // namespace kelvo
HWY_AFTER_NAMESPACE();

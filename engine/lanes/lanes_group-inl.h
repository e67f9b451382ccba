// The lanes of one group of formulas (KELVO_LANE_GROUP, of lane_formulas.h)
// on one target: a group file includes this once per target through
// Highway's foreach_target, so it has no include guard. The dispatcher
// (lanes.cpp) calls Run<group> of the target Highway picks.

#include "engine/lanes/lanes_kernel-inl.h"

#define KELVO_LANE_RUN_(G) Run##G
#define KELVO_LANE_RUN(G) KELVO_LANE_RUN_(G)

HWY_BEFORE_NAMESPACE();
namespace kelvo {
namespace HWY_NAMESPACE {

void KELVO_LANE_RUN(KELVO_LANE_GROUP)(LaneJob& lj) { run_group<LaneGroup::KELVO_LANE_GROUP>(lj); }

}  // namespace HWY_NAMESPACE
}  // namespace kelvo
HWY_AFTER_NAMESPACE();

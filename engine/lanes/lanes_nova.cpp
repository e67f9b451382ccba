// The lanes of the nova and newton-variation formulas, built for every
// instruction set that Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_nova.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes/lanes_kernel-inl.h"

HWY_BEFORE_NAMESPACE();
namespace hwy {
namespace HWY_NAMESPACE {
namespace kelvo_lanes {

// The emulated and scalar targets have no vector unit: no lanes there
// (lanes_cover leaves such jobs to the scalar formulas).
#if HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
void Run_nova(LaneJob& lj) {
  switch (lj.formula) {
    case 2: run_lanes<formula_defs::F02, steps::Step02, 3>(lj); break;
    case 5: run_lanes<formula_defs::F05, steps::Step05, 3>(lj); break;
    case 6: run_lanes<formula_defs::F06, steps::Step06, 3>(lj); break;
    case 7: run_lanes<formula_defs::F07, steps::Step07, 3>(lj); break;
    case 8: run_lanes<formula_defs::F08, steps::Step08, 3>(lj); break;
    case 9: run_lanes<formula_defs::F09, steps::Step09, 3>(lj); break;
    default: break;
  }
}
#endif

}  // namespace kelvo_lanes
}  // namespace HWY_NAMESPACE
}  // namespace hwy
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "engine/lanes/lane_targets.h"
KELVO_LANE_TARGETS(lanes_nova_fn, Run_nova)
#endif

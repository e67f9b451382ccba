// The lanes of the newton formulas 18 to 26, built for every
// instruction set that Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_newton.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes/lanes_kernel-inl.h"

HWY_BEFORE_NAMESPACE();
namespace hwy {
namespace HWY_NAMESPACE {
namespace kelvo_lanes {

// The emulated and scalar targets have no vector unit: no lanes there
// (lanes_cover leaves such jobs to the scalar formulas).
#if HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
void Run_newton(LaneJob& lj) {
  switch (lj.formula) {
    case 18: run_lanes<formula_defs::F18, steps::Step18, 2>(lj); break;
    case 19: run_lanes<formula_defs::F19, steps::Step19, 2>(lj); break;
    case 20: run_lanes<formula_defs::F20, steps::Step20, 2>(lj); break;
    case 21: run_lanes<formula_defs::F21, steps::Step21, 2>(lj); break;
    case 22: run_lanes<formula_defs::F22, steps::Step22, 2>(lj); break;
    case 23: run_lanes<formula_defs::F23, steps::Step23, 2>(lj); break;
    case 24: run_lanes<formula_defs::F24, steps::Step24, 2>(lj); break;
    case 25: run_lanes<formula_defs::F25, steps::Step25, 2>(lj); break;
    case 26: run_lanes<formula_defs::F26, steps::Step26, 2>(lj); break;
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
KELVO_LANE_TARGETS(lanes_newton_fn, Run_newton)
#endif

// The lanes of the newton formulas 27 to 35, built for every
// instruction set that Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_newton_high.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes/lanes_kernel-inl.h"

HWY_BEFORE_NAMESPACE();
namespace hwy {
namespace HWY_NAMESPACE {
namespace kelvo_lanes {

// The emulated and scalar targets have no vector unit: no lanes there
// (lanes_cover leaves such jobs to the scalar formulas).
#if HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
void Run_newton_high(LaneJob& lj) {
  switch (lj.formula) {
    case 27: run_lanes<formula_defs::F27, steps::Step27, 2>(lj); break;
    case 28: run_lanes<formula_defs::F28, steps::Step28, 2>(lj); break;
    case 29: run_lanes<formula_defs::F29, steps::Step29, 2>(lj); break;
    case 30: run_lanes<formula_defs::F30, steps::Step30, 2>(lj); break;
    case 31: run_lanes<formula_defs::F31, steps::Step31, 2>(lj); break;
    case 32: run_lanes<formula_defs::F32, steps::Step32, 2>(lj); break;
    case 33: run_lanes<formula_defs::F33, steps::Step33, 2>(lj); break;
    case 34: run_lanes<formula_defs::F34, steps::Step34, 2>(lj); break;
    case 35: run_lanes<formula_defs::F35, steps::Step35, 2>(lj); break;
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
KELVO_LANE_TARGETS(lanes_newton_high_fn, Run_newton_high)
#endif

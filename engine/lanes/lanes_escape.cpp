// The lanes of the escape-time formulas, built for every
// instruction set that Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/lanes/lanes_escape.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine/lanes/lanes_kernel-inl.h"

HWY_BEFORE_NAMESPACE();
namespace hwy {
namespace HWY_NAMESPACE {
namespace kelvo_lanes {

// The emulated and scalar targets have no vector unit: no lanes there
// (lanes_cover leaves such jobs to the scalar formulas).
#if HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR
void Run_escape(LaneJob& lj) {
  switch (lj.formula) {
    case 1: run_lanes<formula_defs::F01, steps::Step01, 4>(lj); break;
    case 3: run_lanes<formula_defs::F03, steps::Step03, 4>(lj); break;
    case 4: run_lanes<formula_defs::F04, steps::Step04, 4>(lj); break;
    case 10: run_lanes<formula_defs::F10, steps::Step10, 4>(lj); break;
    case 11: run_lanes<formula_defs::F11, steps::Step11, 4>(lj); break;
    case 12: run_lanes<formula_defs::F12, steps::Step12, 4>(lj); break;
    case 13: run_lanes<formula_defs::F13, steps::Step13, 4>(lj); break;
    case 14: run_lanes<formula_defs::F14, steps::Step14, 4>(lj); break;
    case 15: run_lanes<formula_defs::F15, steps::Step15, 4>(lj); break;
    case 16: run_lanes<formula_defs::F16, steps::Step16, 4>(lj); break;
    case 17: run_lanes<formula_defs::F17, steps::Step17, 4>(lj); break;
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
KELVO_LANE_TARGETS(lanes_escape_fn, Run_escape)
#endif

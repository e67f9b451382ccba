// The vector units of this CPU for the lanes' tests: Highway's targets
// that it supports and that have lanes, and a pick of one of them for the
// dynamic dispatch while a LanePick lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lanes/lanes.h"
#include "hwy/targets.h"

// Makes Highway see only `target` (0: the CPU's own targets again).
class LanePick {
 public:
  explicit LanePick(int64_t target) { hwy::SetSupportedTargetsForTest(target); }
  ~LanePick() { hwy::SetSupportedTargetsForTest(0); }
  LanePick(const LanePick&) = delete;
  LanePick& operator=(const LanePick&) = delete;
};

// Best first; the emulated and scalar targets, which leave every job to
// the scalar formulas, are left out. Call it outside any pick.
inline std::vector<int64_t> lane_units_here() {
  std::vector<int64_t> targets;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) {
    const LanePick pick(t);
    if (std::string(lane_unit()) != "none") targets.push_back(t);
  }
  return targets;
}

// The formulas on the lanes and the groups they are built in (one
// translation unit a group, so that the groups build in parallel).
#pragma once

// X(number, NN of formula_defs::F<NN> and steps::Step<NN>, group): every
// formula with lanes, once. Wherever the formulas are enumerated, this list
// is expanded.
#define KELVO_LANE_FORMULAS(X)                                                                               \
  X(1, 01, Escape) X(2, 02, Nova) X(3, 03, Escape) X(4, 04, Escape) X(5, 05, Nova) X(6, 06, Nova)            \
  X(7, 07, Nova) X(8, 08, Nova) X(9, 09, Nova) X(10, 10, Escape) X(11, 11, Escape) X(12, 12, Escape)         \
  X(13, 13, Escape) X(14, 14, Escape) X(15, 15, Escape) X(16, 16, Escape) X(17, 17, Escape)                  \
  X(18, 18, Newton) X(19, 19, Newton) X(20, 20, Newton) X(21, 21, Newton) X(22, 22, Newton)                  \
  X(23, 23, Newton) X(24, 24, Newton) X(25, 25, Newton) X(26, 26, Newton) X(27, 27, NewtonHigh)              \
  X(28, 28, NewtonHigh) X(29, 29, NewtonHigh) X(30, 30, NewtonHigh) X(31, 31, NewtonHigh)                    \
  X(32, 32, NewtonHigh) X(33, 33, NewtonHigh) X(34, 34, NewtonHigh) X(35, 35, NewtonHigh)

// X(group, vectors in flight): the escape-time formulas, the nova and
// newton variations, the newton formulas 18 to 26 and 27 to 35. The
// costlier the step, the fewer vectors it takes to hide its latency.
#define KELVO_LANE_GROUPS(X) X(Escape, 4) X(Nova, 3) X(Newton, 2) X(NewtonHigh, 2)

#define KELVO_LANE_GROUP_NAME(G, NV) G,
enum class LaneGroup { KELVO_LANE_GROUPS(KELVO_LANE_GROUP_NAME) };
#undef KELVO_LANE_GROUP_NAME

constexpr int lane_vectors(LaneGroup g) {
#define KELVO_LANE_GROUP_VECTORS(G, NV) \
  if (g == LaneGroup::G) return NV;
  KELVO_LANE_GROUPS(KELVO_LANE_GROUP_VECTORS)
#undef KELVO_LANE_GROUP_VECTORS
  return 0;
}

constexpr bool has_lanes(int formula) {
  switch (formula) {
#define KELVO_LANE_HAS(N, NN, G) case N:
    KELVO_LANE_FORMULAS(KELVO_LANE_HAS)
#undef KELVO_LANE_HAS
    return true;
    default: return false;
  }
}

// Whether the target being compiled (HWY_TARGET and the other macros of
// hwy/highway.h, inside Highway's foreach_target) has lanes: a vector unit with doubles and a vector length
// known when compiling (the lanes' arrays are sized by it). The emulated
// and scalar targets leave every job to the scalar formulas.
#define KELVO_LANES_ON_TARGET \
  (HWY_TARGET != HWY_EMU128 && HWY_TARGET != HWY_SCALAR && HWY_HAVE_FLOAT64 && !HWY_HAVE_SCALABLE)

// The two loop shapes every formula but 00 and 01 runs in: counting, the
// orbit tests and their bounds, and what the hook sees (after each step).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "formulas/formulas.h"
#include "formulas/loops.h"

namespace {

struct Seen {
  ComplexValue z;
  int n_color;
};

struct Recorder {
  std::vector<Seen>* calls;
  void operator()(Orbit& o, const OrbitParams&) const { calls->push_back({o.z, o.n_color}); }
};

Orbit start(ComplexValue z) {
  Orbit o;
  o.z = z;
  o.n_color = 2;
  o.d = 1.0;
  return o;
}

OrbitParams with_maxit(int maxit) {
  OrbitParams p;
  p.maxit = maxit;
  return p;
}

// z doubles: 0.25 -> 0.5 -> 1 -> 2, and |2|^2 = 4 fails 4 < 4.
TEST(FormulaLoops, EscapeHookSeesEveryValueAfterItsStep) {
  std::vector<Seen> calls;
  Orbit o = start({0.25, 0});
  escape_passes(o, with_maxit(256), [](Orbit& s) { s.z = s.z + s.z; }, Recorder{&calls});
  EXPECT_EQ(o.n_color, 6);
  ASSERT_EQ(calls.size(), 3u);
  const double seen[] = {0.5, 1, 2};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(calls[j].n_color, j + 3);
    EXPECT_EQ(calls[j].z.re, seen[j]);
  }
}

// d shrinks by 1e-8 a step: 1e-8, 1e-16, 1e-24 (at most 1e-20: settled).
TEST(FormulaLoops, ConvergenceHookSeesEveryStep) {
  std::vector<Seen> calls;
  Orbit o = start({0, 0});
  convergence_passes(o, with_maxit(256), [](Orbit& s) {
    s.z = s.z + ComplexValue{1, 0};
    s.d = s.d * 1e-8;
  }, Recorder{&calls});
  EXPECT_EQ(o.n_color, 6);
  ASSERT_EQ(calls.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(calls[j].n_color, j + 3);
    EXPECT_EQ(calls[j].z.re, j + 1.0);
  }
}

TEST(FormulaLoops, CountLimit) {
  for (int maxit : {2, 3, 10}) {
    std::vector<Seen> e, c;
    Orbit a = start({0, 0}), b = start({0, 0});
    escape_passes(a, with_maxit(maxit), [](Orbit&) {}, Recorder{&e});
    convergence_passes(b, with_maxit(maxit), [](Orbit&) {}, Recorder{&c});
    // maxit - 2 steps at most, then the count test leaves with maxit + 1;
    // maxit 2 makes no step at all.
    EXPECT_EQ(a.n_color, maxit + 1);
    EXPECT_EQ(b.n_color, maxit + 1);
    EXPECT_EQ(static_cast<int>(e.size()), maxit - 2);
    EXPECT_EQ(static_cast<int>(c.size()), maxit - 2);
  }
}

// One step stores d; the next pass must leave for each of these values.
TEST(FormulaLoops, ConvergenceBoundsAreStrict) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double d : {1e-20, 1e20, 0.0, nan, inf, 5e-21, 2e20}) {
    SCOPED_TRACE(d);
    std::vector<Seen> calls;
    Orbit o = start({0, 0});
    convergence_passes(o, with_maxit(256), [d](Orbit& s) { s.d = d; }, Recorder{&calls});
    EXPECT_EQ(o.n_color, 4);
    EXPECT_EQ(calls.size(), 1u);
  }
  // Just inside the bounds the loop goes on.
  for (double d : {1.0000001e-20, 0.9999999e20}) {
    Orbit o = start({0, 0});
    convergence_passes(o, with_maxit(50), [d](Orbit& s) { s.d = d; }, NoHook{});
    EXPECT_EQ(o.n_color, 51);
  }
}

TEST(FormulaLoops, EscapeLeavesOnNotANumberAndOnTheBound) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (ComplexValue z : {ComplexValue{nan, 0}, ComplexValue{0, nan}, ComplexValue{inf, 0}, ComplexValue{2, 0},
                         ComplexValue{0, -2}}) {
    Orbit o = start({0.5, 0});
    escape_passes(o, with_maxit(256), [z](Orbit& s) { s.z = z; }, NoHook{});
    EXPECT_EQ(o.n_color, 4);
  }
  Orbit o = start({0.5, 0});
  OrbitParams p = with_maxit(256);
  p.bailout = 5;  // 4 < 5 goes on
  escape_passes(o, p, [](Orbit& s) { s.z = {2, 0}; }, NoHook{});
  EXPECT_EQ(o.n_color, 257);
}

// Formula 00 has no loop and calls the hook once. Filter 18 adds
// 2 atan|x/y| atan|y/x| to zsav on every call while |z|^2 < dStrands.
TEST(FormulaLoops, TestPatternCallsTheHookOnce) {
  Orbit o = start({0.01, 0.02});
  o.c = o.z;
  OrbitParams p;
  p.filter = 18;
  p.dStrands = 0.1;
  formula_function(0, true)(o, p);
  EXPECT_DOUBLE_EQ(o.zsav, 2 * std::atan(0.5) * std::atan(2.0));
  Orbit plain = start({0.01, 0.02});
  plain.c = plain.z;
  formula_function(0, false)(plain, p);
  EXPECT_EQ(plain.zsav, 0.0);
}

}  // namespace

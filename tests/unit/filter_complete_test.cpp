// The completion rules: accumulators in, n_color and n_color_z out, with the
// expected values worked out by hand from the rules.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "engine/job.h"
#include "filters/filters.h"

namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

struct CompleteCase {
  const char* name;
  int filter;
  int n;                                     // n_color on entry
  ComplexValue z;                            // final orbit point
  std::function<void(OrbitParams&)> params;  // changes to the defaults (maxit 256, dStrands 0.1)
  std::function<void(Orbit&)> acc;           // accumulators as the hook left them
  int want_n_color;
  int want_n_color_z;
  ComplexValue c = {0, 0};  // gives limit and the band limits
};

void keep(OrbitParams&) {}
void none(Orbit&) {}
constexpr int kBg = -1;  // n_color_z of the background mark

const std::vector<CompleteCase>& complete_cases() {
  static const std::vector<CompleteCase> cases = {
      // Truncation toward zero; bonuses after and inside.
      {"63.9 gives 63 (18: 60 + 10 * 0.39)", 18, 60, {0, 0}, keep, [](Orbit& o) { o.zsav = 0.39; }, 63, 0},
      {"-0.5 gives 0 (18: 3 + 10 * -0.35)", 18, 3, {0, 0}, keep, [](Orbit& o) { o.zsav = -0.35; }, 0, 0},
      {"-0.5 with a bonus after gives 64 (8: early, event 4 even)", 8, 10, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0; },
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = 0.0005;
       },
       64, 4},
      {"-0.5 with a bonus inside gives 63 (19: 2 * 3 + 10 * -0.65 + 64)", 19, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 3;
         o.ztot = -0.65;
       },
       63, 3},
      {"-0.5 with a bonus inside gives 63 (26: 1 + 10 * -0.15 + 64)", 26, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 1;
         o.ztot = -0.15;
       },
       63, 1},

      // Stalks.
      {"1: no event keeps n", 1, 40, {0, 0}, keep, none, 40, 0},
      {"1: n + mean of the depths", 1, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_x = 4;
         o.xsav = -0.05;
       },
       260, 0},
      {"9: no event, early: background", 9, 10, {0, 0}, keep, none, 0, kBg},
      {"9: no event, not early: n", 9, 256, {0, 0}, keep, none, 256, 0},
      {"9: equal events and depths: the imaginary strand is 64 higher", 9, 5, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_x = o.n_color_y = 5;
         o.xsav = 0.05;
         o.ysav = -0.05;
       },
       119, 0},  // xtot = 5 + 50, ytot = 64 + 5 + 50
      {"9: the larger sum wins (x, with its even bonus)", 9, 20, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_x = 100;
         o.xsav = 0.05;
         o.n_color_y = 7;
         o.ysav = 0.05;
       },
       214, 0},  // xtot = 100 + 50 + 64, ytot = 64 + 7 + 50
      {"9: equal sums, both non-zero: their mean", 9, 40, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_x = 70;
         o.xsav = 0.125;
         o.n_color_y = 6;
         o.ysav = -0.125;
       },
       134, 0},  // 70 + 0 + 64 = 64 + 6 + 0 + 64
      {"9: equal sums, one of them 0: n", 9, 40, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_y = 61;
         o.ysav = 0.25;
       },
       40, 0},  // ytot = 64 + 61 - 125 = 0 = xtot

      // Bubbles.
      {"2: no event keeps n", 2, 10, {0, 0}, keep, none, 10, 0},
      {"2: early: (n + depth) / 2", 2, 11, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 5;
         o.zsav = 0.05;
       },
       30, 5},
      {"2: not early, depth 0.05: n + (n + 50) / 2", 2, 256, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 5;
         o.zsav = 0.05;
       },
       409, 5},
      {"8: no event, early: background", 8, 10, {0, 0}, keep, none, 0, kBg},
      {"8: no event, not early: n", 8, 257, {0, 0}, keep, none, 257, 0},
      {"8: not early: n + depth, odd event without bonus", 8, 256, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 5;
         o.zsav = 0.05;
       },
       306, 5},
      {"7: not early: 0 even with both discs met", 7, 256, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.75; },
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = 0.5;
         o.n_color_z1 = 6;
         o.zsav1 = 0.125;
       },
       0, 0},
      {"7: inner disc replaces the outer: depth + 64, +64 even", 7, 10, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0.75; },
       [](Orbit& o) {
         o.n_color_z = 3;
         o.zsav = 0.5;
         o.n_color_z1 = 4;
         o.zsav1 = 0.125;
       },
       503, 3},  // 3000 * (0.25 - 0.125) + 64 + 64
      {"7: outer disc only, odd event", 7, 10, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.75; },
       [](Orbit& o) {
         o.n_color_z = 3;
         o.zsav = 0.5;
       },
       750, 3},
      {"7: no event: 0", 7, 10, {0, 0}, keep, none, 0, 0},
      {"6: no event: the smoothed count of filter 5", 6, 10, {2, 0}, keep, none, 95, 0},
      {"6: even event: 10000 * depth", 6, 10, {2, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = 0.05;
       },
       500, 4},
      {"6: odd event: + 16 inside", 6, 10, {2, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 5;
         o.zsav = 0.05;
       },
       516, 5},

      // Moving averages.
      {"3: depth of x, running sum of |y|", 3, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.d_color_x = 0.05;
         o.xtot = 3;
         o.ytot = 7;
       },
       263, 0},  // 10 + (500 + 7) / 2
      {"4: running sum of s", 4, 10, {0, 0}, keep, [](Orbit& o) { o.ztot = 12.5; }, 22, 0},
      {"4: depth of the last small change", 4, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.ztot = 12.5;
         o.d_color_z = 0.025;
       },
       760, 0},

      // Smoothed counts: 10 * (10 - log2(ln 4)) = 95.29, 10 * (10 - log2(ln 2)) = 105.29.
      {"5: early, s = 4", 5, 10, {2, 0}, keep, none, 95, 0},
      {"5: early, s <= 1 keeps n", 5, 10, {0.5, 0.5}, keep, none, 10, 0},
      {"5: s exactly 1 keeps n", 5, 10, {1, 0}, keep, none, 10, 0},
      {"5: not early keeps n", 5, 256, {2, 0}, keep, none, 256, 0},
      {"15: early, s = 1.25 is raised to 2", 15, 10, {1, 0.5}, keep, none, 105, 0},
      {"15: early, s = 4", 15, 10, {0, 2}, keep, none, 95, 0},
      {"15: not early: |sin(1)| * |sin(4)| * 200", 15, 256, {0.1, 0.2}, keep, none, 127, 0},
      {"15: n_color_z cleared", 15, 256, {0, 0}, keep, [](Orbit& o) { o.n_color_z = 7; }, 0, 0},

      // atan method I at z = 1 + i: pi/4 - 60 * pi/4 = -46.34.
      {"16: early, n even", 16, 10, {1, 1}, keep, none, -46, 0},
      {"16: early, n odd: + 64 inside", 16, 11, {1, 1}, keep, none, 17, 0},
      {"16: not early: background", 16, 256, {1, 1}, keep, none, 0, kBg},
      {"16: on the real axis A = pi/2, B = 0", 16, 10, {-3, 0}, keep, none, 1, 0},

      // Rings and strands; c = 0.5 gives limit 0.5 and dStrands_HI 0.625.
      {"10: event at 2 or below is no event (early)", 10, 10, {0, 0}, keep, [](Orbit& o) { o.n_color_z = 2; }, 0,
       kBg},
      {"10: no event, not early: n", 10, 256, {0, 0}, keep, none, 256, 0},
      {"10: 1000 * |limit - zsav|, odd event without bonus", 10, 10, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0.125; }, [](Orbit& o) {
         o.n_color_z = 3;
         o.zsav = 0.375;
       },
       125, 3, {0.5, 0}},
      {"11: odd event: + 64", 11, 10, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 3;
         o.zsav = 0.625;
       },
       189, 3, {0, -0.5}},
      {"12: even event: no bonus", 12, 10, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = 0.375;
       },
       125, 4, {0.5, 0}},
      {"14: an event at iteration 3 is no event", 14, 20, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 3;
         o.zsav = 0.5;
       },
       0, kBg, {0.5, 0}},
      {"14: event at 3, not early: n", 14, 256, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 3;
         o.zsav = 0.5;
       },
       256, 3, {0.5, 0}},
      {"14: an event at iteration 4 counts: 200 * |0.625 - 0.5|", 14, 20, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = 0.5;
       },
       25, 4, {0.5, 0}},
      {"14: odd event: + 64", 14, 20, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.zsav = 0.5;
       },
       89, 5, {0.5, 0}},
      // c = 0.625 + 0.5i: dStrands_HI_cx = 0.75, dStrands_HI_cy = 0.625.
      {"13: equal sums take the real-axis branch, + 64 after for an even x event", 13, 10, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_x = 4;
         o.n_color_y = 5;
         o.xtot = o.ytot = 0.5;
       },
       2574, 0, {0.625, 0.5}},
      {"13: the larger y sum takes the imaginary branch, odd y event", 13, 10, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_x = 4;
         o.n_color_y = 5;
         o.xtot = 0.25;
         o.ytot = 0.5;
       },
       1260, 0, {0.625, 0.5}},
      {"13: no event, early: background", 13, 10, {0, 0}, keep, none, 0, kBg},

      // Angle filters.
      {"17: no event, early: background", 17, 10, {0, 0}, keep, none, 0, kBg},
      {"17: early: length of (200 xsav, 200 ysav)", 17, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_x = 3;
         o.xsav = 0.375;
         o.n_color_y = 4;
         o.ysav = 0.5;
       },
       125, 0},
      {"17: not early: n + length; a missing event counts 0", 17, 256, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_y = 4;
         o.ysav = -0.5;
       },
       356, 0},
      {"18: no event needed", 18, 10, {0, 0}, keep, none, 10, 0},
      {"19: no event, early: background", 19, 10, {0, 0}, keep, none, 0, kBg},
      {"19: n <= 1 counts as no event", 19, 1, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.ztot = 2.5;
       },
       0, kBg},
      {"19: 2 * event + 10 * angle sum", 19, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.ztot = 2.5;
       },
       33, 4},
      {"20: (2 * event + angle sum + depth) / 2, + 64 inside for odd", 20, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.05;
       },
       95, 5},  // (10 + 2 + 50) / 2 + 64
      {"20: even event", 20, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.ztot = 2;
         o.zsav = 0.05;
       },
       30, 4},
      {"26: event + 10 * angle sum", 26, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.ztot = 1.25;
       },
       16, 4},
      {"26: no event, not early: n", 26, 257, {0, 0}, keep, none, 257, 0},

      // Windowed captures: ztot = 3 * event + ztot + 1000 * (0.125 - 0.0625).
      {"21: stop at maxit - 2: no n added", 21, 254, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
       },
       79, 5},  // 15 + 2 + 62.5
      {"21: stop at maxit - 1: n added", 21, 255, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
       },
       334, 5},
      {"22: even event: + 64 after", 22, 100, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 6;
         o.ztot = 2;
         o.zsav = 0.0625;
       },
       146, 6},  // 82.5 -> 82, + 64
      {"21: early without event: background", 21, 100, {0, 0}, keep, none, 0, kBg},
      {"21: not early without event: n", 21, 257, {0, 0}, keep, none, 257, 0},
      {"21: no quadrant bonus even with dt > 0", 21, 100, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
         o.dt = 0.5;
       },
       79, 5},
      {"23: captured on an axis (x*y = 0): no quadrant bonus", 23, 100, {0, 0},
       [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
         o.dt = 0;
       },
       79, 5},
      {"24: x*y > 0: + 64", 24, 100, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
         o.dt = 0.01;
       },
       143, 5},
      {"25: x*y < 0: no quadrant bonus", 25, 100, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
         o.dt = -0.01;
       },
       79, 5},
      {"25: both bonuses: 128", 25, 255, {0, 0}, [](OrbitParams& p) { p.dStrands = 0.125; },
       [](Orbit& o) {
         o.n_color_z = 6;
         o.ztot = 2;
         o.zsav = 0.0625;
         o.dt = 0.01;
       },
       465, 6},  // 255 + 82.5 -> 337, + 64 + 64
      {"21: maxit at INT_MIN: not early, n added, no overflow", 21, 3, {0, 0},
       [](OrbitParams& p) {
         p.maxit = INT_MIN;
         p.dStrands = 0.125;
       },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = 2;
         o.zsav = 0.0625;
       },
       82, 5},
      {"21: maxit at INT_MAX: maxit - 1 has no overflow", 21, INT_MAX - 1, {0, 0},
       [](OrbitParams& p) {
         p.maxit = INT_MAX;
         p.dStrands = 0.125;
       },
       [](Orbit& o) {
         o.n_color_z = 5;
         o.ztot = -2147483000.0;
         o.zsav = 0.0625;
       },
       INT_MAX - 1 - 2147483000 + 77, 5},  // 15 - 2147483000 + 62.5 + n

      // A bonus after on a value near INT_MAX wraps as the folding does.
      {"8: bonus after at the top of the int range wraps", 8, 620, {0, 0}, [](OrbitParams& p) { p.dStrands = 0; },
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = -2147483.0;
       },
       INT_MIN + 36, 4},  // 620 + 2147483000 + 64 = 2^31 + 36

      // Colours without an int value end as the background mark, bonuses and all.
      {"18: not-a-number", 18, 10, {0, 0}, keep, [](Orbit& o) { o.zsav = kNaN; }, 0, kBg},
      {"4: out of range through a huge dFactor", 4, 10, {0, 0}, [](OrbitParams& p) { p.dFactor = 1e300; },
       [](Orbit& o) { o.d_color_z = 0.05; }, 0, kBg},
      {"8: infinite, even event: no bonus on the mark", 8, 256, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = -kInf;
       },
       0, kBg},
      {"25: not-a-number shape value: no bonus on the mark", 25, 100, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 6;
         o.ztot = kNaN;
         o.dt = 1;
       },
       0, kBg},
      {"15: sine of infinity: the mark stands", 15, 256, {kInf, 0}, keep, none, 0, kBg},
      {"16: final point 0 (0/0 angles)", 16, 10, {0, 0}, keep, none, 0, kBg},
      {"5: infinite final s", 5, 10, {kInf, 0}, keep, none, 0, kBg},
      {"6: infinite final s without event", 6, 10, {kInf, kInf}, keep, none, 0, kBg},
      {"7: inner disc value undefined, outer event ignored", 7, 10, {0, 0}, keep,
       [](Orbit& o) {
         o.n_color_z = 4;
         o.zsav = 0.05;
         o.n_color_z1 = 4;
         o.zsav1 = kNaN;
       },
       0, kBg},

      // Unknown numbers leave everything alone.
      {"27 does nothing", 27, 10, {0, 0}, keep, [](Orbit& o) { o.n_color_z = 3; }, 10, 3},
      {"-1 does nothing", -1, 10, {0, 0}, keep, [](Orbit& o) { o.n_color_z = 3; }, 10, 3},
  };
  return cases;
}

TEST(FilterComplete, RulesOnGivenAccumulators) {
  for (const CompleteCase& cc : complete_cases()) {
    OrbitParams p;
    p.filter = cc.filter;
    cc.params(p);
    Orbit o;
    o.c = cc.c;
    reset_filter_state(o, p);
    cc.acc(o);
    o.z = cc.z;
    o.n_color = cc.n;
    Filter_Complete(o, p);
    EXPECT_EQ(o.n_color, cc.want_n_color) << cc.name;
    EXPECT_EQ(o.n_color_z, cc.want_n_color_z) << cc.name;
  }
}

TEST(FilterComplete, TruncToIntIsDefinedEverywhere) {
  const struct {
    double v;
    int want;
    bool fits;
  } cases[] = {
      {2.9, 2, true},
      {-2.9, -2, true},
      {-0.5, 0, true},
      {2147483647.9, INT_MAX, true},
      {2147483648.0, kUndefinedColour, false},
      {-2147483648.9, INT_MIN, true},
      {-2147483649.0, kUndefinedColour, false},
      {1e300, kUndefinedColour, false},
      {kInf, kUndefinedColour, false},
      {-kInf, kUndefinedColour, false},
      {kNaN, kUndefinedColour, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trunc_to_int(c.v), c.want) << c.v;
    EXPECT_EQ(fits_int(c.v), c.fits) << c.v;
  }
}

}  // namespace

// The per-iteration rules of the filters on hand-made orbits: a few z values
// fed to the hook with known n, then every accumulator compared with the
// values worked out from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/job.h"
#include "filters/filter_traits.h"
#include "filters/filters.h"

namespace {

// The expected angle values are built from this and std::atan, so they carry rounding and need the
// tolerance in same().
constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::nan("");

struct Step {
  double x, y;
  int n;
};

// Any accumulator that expect does not set must keep its reset or preset value, so an entry also
// fails when the hook writes a compared field it does not mention.
struct HookCase {
  const char* name;
  int filter;
  std::function<void(OrbitParams&)> params;  // changes to the defaults
  ComplexValue c;                            // gives the band limits
  std::vector<Step> steps;
  std::function<void(Orbit&)> expect;  // applied to the reset record
  std::function<void(Orbit&)> preset = nullptr;  // applied to both before the steps
};

// Entries using this depend on the OrbitParams defaults; the stalk entries, for example, count on
// dStrands being 0.1.
void keep(OrbitParams&) {}

// Doubles agree when both are NaN or they differ by a few units in the
// last places (the angle values go through atan).
bool same(double a, double b) {
  // NaN has to be handled first: a comparison with NaN is false, so an expected NaN would never
  // match on the line below.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // The floor of 1 makes the tolerance absolute for small values: 0.0625 is compared to within
  // 1e-12, while 200 gets 2e-10. The second argument, the wanted value, sets the scale.
  return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fabs(b));
}

// Counts must match exactly, doubles through same(). The fields ssq1, dzx, dzy and dif_test are
// not compared here, so setting them in expect has no effect; same_records does look at them.
void expect_record(const Orbit& got, const Orbit& want, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(got.n_color_x, want.n_color_x);
  EXPECT_EQ(got.n_color_y, want.n_color_y);
  EXPECT_EQ(got.n_color_z, want.n_color_z);
  EXPECT_EQ(got.n_color_z1, want.n_color_z1);
  const struct {
    const char* field;
    // The member pointer lets one loop read the same field from both records and print its name on
    // a mismatch. A new double accumulator needs a row in this table to be checked.
    double Orbit::*m;
  } doubles[] = {
      {"xsav", &Orbit::xsav},   {"ysav", &Orbit::ysav},   {"zsav", &Orbit::zsav},
      {"zsav1", &Orbit::zsav1}, {"xtot", &Orbit::xtot},   {"ytot", &Orbit::ytot},
      {"ztot", &Orbit::ztot},   {"d_color_x", &Orbit::d_color_x}, {"d_color_y", &Orbit::d_color_y},
      {"d_color_z", &Orbit::d_color_z}, {"dt", &Orbit::dt}, {"xavg", &Orbit::xavg},
      {"yavg", &Orbit::yavg},   {"zavg", &Orbit::zavg},   {"xdif", &Orbit::xdif},
      {"ydif", &Orbit::ydif},   {"zdif", &Orbit::zdif},
  };
  for (const auto& d : doubles)
    EXPECT_TRUE(same(got.*d.m, want.*d.m)) << d.field << ": got " << got.*d.m << ", want " << want.*d.m;
}

// The table is built on the first call and then shared by reference. Since it is const, a case
// cannot alter another one.
const std::vector<HookCase>& hook_cases() {
  static const std::vector<HookCase> cases = {
      // Stalks.
      {"1: |x| equal to dStrands records nothing, the last event wins, signs kept", 1, keep, {0, 0},
       {{0.1, 0.5, 3}, {-0.05, 0.02, 4}, {0.3, -0.07, 5}, {-0.1, 0.1, 6}},
       [](Orbit& o) {
         // Step 4 is inside both stalks and first stores y = 0.02 as well; step 5 then replaces
         // only the y pair with -0.07. Step 6 sits on both edges at 0.1 and must leave everything
         // alone.
         o.xsav = -0.05;
         o.n_color_x = 4;
         o.ysav = -0.07;
         o.n_color_y = 5;
       }},
      {"9: same rule as 1", 9, keep, {0, 0}, {{0.5, -0.03, 7}},
       [](Orbit& o) {
         o.ysav = -0.03;
         o.n_color_y = 7;
       }},

      // Bubbles on the squared modulus.
      {"2: s equal to dStrands records nothing; the last inside wins", 2,
       [](OrbitParams& p) { p.dStrands = 0.25; }, {0, 0},
       {{0.5, 0, 3}, {0.25, 0.25, 4}, {0.5, 0.5, 5}, {0, 0.25, 6}, {0, -0.5, 7}},
       [](Orbit& o) {
         // The steps give s = 0.25, 0.125, 0.5, 0.0625 and 0.25. Only the second and fourth are
         // below dStrands, and the later of them stays.
         o.zsav = 0.0625;
         o.n_color_z = 6;
       }},
      {"8: with dStrands 0.1 the disc has radius sqrt(0.1)", 8, keep, {0, 0}, {{0.3, 0, 3}, {0.32, 0, 4}},
       [](Orbit& o) {
         // 0.3 squared is 0.09, below 0.1, while 0.32 squared is 0.1024, just outside. A test of r
         // against dStrands would reject both.
         o.zsav = 0.3 * 0.3;
         o.n_color_z = 3;
       }},
      {"6: same rule as 2", 6, keep, {0, 0}, {{0, 0.25, 9}},
       [](Orbit& o) {
         o.zsav = 0.0625;
         o.n_color_z = 9;
       }},
      {"7: inner disc of dStrands/3 recorded independently", 7, [](OrbitParams& p) { p.dStrands = 0.75; }, {0, 0},
       {{0.25, 0, 3}, {0.5, 0, 4}, {0.5, 0.5, 5}, {0, 0.5, 6}},
       [](Orbit& o) {
         // The inner limit is 0.75 / 3 = 0.25. The steps have s = 0.0625, 0.25, 0.5 and 0.25: all
         // four are in the outer disc, but only the first is in the inner one, whose edge is
         // excluded.
         o.zsav = 0.25;
         o.n_color_z = 6;
         o.zsav1 = 0.0625;
         o.n_color_z1 = 3;
       }},

      // Moving averages.
      {"3: running averages of |x| and |y|, frozen from s = 1e6 on", 3, [](OrbitParams& p) { p.dStrands = 0.2; },
       {0, 0}, {{1, -2, 3}, {1, 2, 4}, {1000, 0, 5}, {0, -3000, 6}},
       [](Orbit& o) {
         // The average is the total divided by n, not by the number of steps fed. For x it goes
         // from 1/3 at n = 3 to 2/4 at n = 4, a change of 1/6 that is below 0.2 and so reaches
         // d_color_x. For y it goes from 2/3 to 1; that 1/3 is too large, so d_color_y stays 0.
         o.xtot = 2;
         o.xavg = 0.5;
         o.xdif = 1.0 / 6;
         o.xsav = 0.5;
         o.d_color_x = 1.0 / 6;
         o.ytot = 4;
         o.yavg = 1;
         o.ydif = 1.0 / 3;
         o.ysav = 1;
       }},
      {"4: running average of s; the last small change is kept as its size", 4,
       [](OrbitParams& p) { p.dStrands = 0.2; }, {0, 0}, {{1, 1, 3}, {0, 0, 4}, {1000, 1, 5}},
       [](Orbit& o) {
         // s is 2 at n = 3 and 0 at n = 4, so the average falls from 2/3 to 2/4. zdif keeps the
         // negative sign of that change, d_color_z does not. Step 5 has s = 1000001 and is left
         // out of the total.
         o.ztot = 2;
         o.zavg = 0.5;
         o.zdif = 0.5 - 2.0 / 3;
         o.zsav = 0.5;
         o.d_color_z = 1.0 / 6;
       }},

      // Filters without per-iteration work, and unknown numbers.
      {"5 changes nothing", 5, keep, {0.1, 0}, {{0.01, 0.01, 3}}, [](Orbit&) {}},
      {"15 changes nothing", 15, keep, {0.1, 0}, {{0.01, 0.01, 3}}, [](Orbit&) {}},
      {"16 changes nothing", 16, keep, {0.1, 0}, {{0.01, 0.01, 3}}, [](Orbit&) {}},
      {"27 changes nothing", 27, keep, {0.1, 0}, {{0.01, 0.01, 3}}, [](Orbit&) {}},
      {"-1 changes nothing", -1, keep, {0.1, 0}, {{0.01, 0.01, 3}}, [](Orbit&) {}},

      // Rings: band (0.375, 0.625) around |c| = 0.5.
      {"10: the largest r inside the band wins; an equal later one does not", 10,
       [](OrbitParams& p) { p.dStrands = 0.125; }, {0.5, 0},
       {{0.45, 0, 3}, {0, -0.55, 4}, {0.5, 0, 5}, {0.55, 0, 6}, {0.625, 0, 7}, {0.7, 0, 8}},
       [](Orbit& o) {
         // Step 4 beats 0.45, and the equal 0.55 at step 6 does not replace it. Because zsav
         // starts at 0 and only a larger r is taken, r = 0 can never get in, which is what the
         // next entry checks.
         o.zsav = 0.55;
         o.n_color_z = 4;
       }},
      {"10: r = 0 inside a band around 0 is never recorded", 10, [](OrbitParams& p) { p.dStrands = 0.125; },
       {0, 0}, {{0, 0, 3}}, [](Orbit&) {}},
      {"11: the band is on 1/s", 11, [](OrbitParams& p) { p.dStrands = 0.125; }, {2, 0},
       {{0.5, 0.5, 3}, {0.5, 0, 4}},
       [](Orbit& o) {
         // The band around |c| = 2 is (1.875, 2.125). Step 3 has s = 0.5, so 1/s = 2 is inside and
         // is the value stored; step 4 has 1/s = 4.
         o.zsav = 2;
         o.n_color_z = 3;
       }},
      {"12: same rule as 11 (1/s = 4 lies outside the band around 2)", 12,
       [](OrbitParams& p) { p.dStrands = 0.125; }, {0, 2}, {{0, 0.5, 3}, {0.5, 0.5, 4}},
       [](Orbit& o) {
         o.zsav = 2;
         o.n_color_z = 4;
       }},
      {"14: the last r inside the band wins, edges excluded", 14, [](OrbitParams& p) { p.dStrands = 0.125; },
       {0.5, 0}, {{0.55, 0, 3}, {0.45, 0, 4}, {0.375, 0, 5}, {0, 0.625, 6}},
       [](Orbit& o) {
         // Unlike filter 10, the smaller 0.45 replaces 0.55 because it comes later. The last two
         // steps lie exactly on the limits 0.375 and 0.625.
         o.zsav = 0.45;
         o.n_color_z = 4;
       }},
      {"13: bands around |Re c| and |Im c|", 13, [](OrbitParams& p) { p.dStrands = 0.125; }, {0.5, -0.25},
       {{-0.5, 0.3, 3}, {0.625, 0.2, 4}, {0.1, 0.125, 5}},
       [](Orbit& o) {
         // The bands are (0.375, 0.625) for |x| and (0.125, 0.375) for |y|. Step 3 hits both; step
         // 4 has |x| on the edge but renews y with 0.2; step 5 misses both. The stored values are
         // magnitudes, so x = -0.5 gives 0.5.
         o.n_color_x = 3;
         o.xtot = 0.5;
         o.n_color_y = 4;
         o.ytot = 0.2;
       }},

      // Angle filters.
      {"17: both stalks at once add the same A*B; later ones are ignored", 17, keep, {0, 0},
       {{0.05, 0.05, 3}, {0.01, 0.02, 4}},
       [](Orbit& o) {
         // With |x| = |y| both angles are pi/4, so A*B is pi*pi/16. The 1 in xtot and ytot is a
         // flag that the stalk has had its event, not a sum.
         o.xtot = o.ytot = 1;
         o.xsav = o.ysav = kPi * kPi / 16;
         o.n_color_x = o.n_color_y = 3;
       }},
      {"17: only the first event of each stalk counts", 17, keep, {0, 0},
       {{0.05, 1, 3}, {0.5, 0.05, 4}, {0.02, 0.02, 5}, {0.03, 0.5, 6}},
       [](Orbit& o) {
         // A and B add up to pi/2, so each product needs one arctangent: the ratio is 0.05 / 1 at
         // step 3 and 0.05 / 0.5 = 0.1 at step 4.
         const double a1 = std::atan(0.05), a2 = std::atan(0.1);
         o.xtot = 1;
         o.xsav = a1 * (kPi / 2 - a1);
         o.n_color_x = 3;
         o.ytot = 1;
         o.ysav = a2 * (kPi / 2 - a2);
         o.n_color_y = 4;
       }},
      {"17: flags left non-zero (as formula 00 does) record nothing", 17, keep, {0, 0}, {{0.01, 0.01, 3}},
       [](Orbit&) {}, [](Orbit& o) { o.xtot = o.ytot = 0.015625; }},
      {"18: twice A*B summed inside the disc, n_color_z untouched", 18, keep, {0, 0},
       {{0.1, 0.1, 3}, {0.2, 0, 4}, {0.5, 0, 5}, {0, -0.1, 6}},
       [](Orbit& o) { o.zsav = kPi * kPi / 8; }},
      {"19: r, not s, against dStrands; only growing r adds", 19,
       [](OrbitParams& p) {
         p.dStrands = 0.5;
         p.dFactor_2 = 2;
       },
       {0, 0}, {{0.3, 0, 3}, {0.2, 0.2, 4}, {0.3, 0.3, 5}, {0.5, 0, 6}, {0.6, 0, 7}},
       [](Orbit& o) {
         // Step 3 lies on an axis, where one angle is 0, so it adds nothing but raises zsav to
         // 0.3. Step 4 has r of about 0.283 and is skipped; step 5 has about 0.424 and adds. Steps
         // 6 and 7 have s below 0.5 but r not below it, so a test on s would record them. Setting
         // dFactor_2 = 2 doubles the factor from 4 to 8.
         o.ztot = kPi * kPi / 16 * 8;
         o.zsav = std::sqrt(0.18);
         o.n_color_z = 5;
       }},
      {"20: same rule as 19", 20, [](OrbitParams& p) { p.dStrands = 0.5; }, {0, 0}, {{0, 0.25, 3}, {0.25, 0.25, 4}},
       [](Orbit& o) {
         o.ztot = kPi * kPi / 16 * 4;
         o.zsav = std::sqrt(0.125);
         o.n_color_z = 4;
       }},
      {"26: the first entry into the disc only", 26, [](OrbitParams& p) { p.dStrands = 0.5; }, {0, 0},
       {{0.6, 0, 3}, {0.25, 0.25, 4}, {0.1, 0.1, 5}, {0.3, 0.1, 6}},
       [](Orbit& o) {
         // Step 3 is outside with r = 0.6. Step 4 adds 4 * pi*pi/16, and the two later points,
         // also inside, change nothing.
         o.ztot = kPi * kPi / 4;
         o.zsav = std::sqrt(0.125);
         o.n_color_z = 4;
       }},

      {"26: a point at 0 (0/0 angles) records its n but leaves the rule armed", 26,
       [](OrbitParams& p) { p.dStrands = 0.5; }, {0, 0}, {{0, 0, 3}, {0.25, 0.25, 4}},
       [](Orbit& o) {
         // The NaN added at step 3 stays in the sum through the later addition, while zsav and
         // n_color_z are replaced by step 4 as usual.
         o.ztot = kNaN;
         o.zsav = std::sqrt(0.125);
         o.n_color_z = 4;
       }},

      // Windowed first capture. With z on an axis V is 0 and dif_test is
      // (dStrands - s) * 1000 * dFactor_2 = (0.125 - 0.0625) * 2000 = 125.
      {"21: dif_test equal to m_upper stands; the capture is once only", 21,
       [](OrbitParams& p) {
         // Step 4 would give dif_test = 218.75, above m_upper. If it were still examined, the
         // discard would wipe the record of step 3.
         p.dStrands = 0.125;
         p.dFactor_2 = 2;
         p.m_upper = 125;
       },
       {0, 0}, {{0.25, 0, 3}, {0.125, 0, 4}},
       [](Orbit& o) {
         o.zsav = 0.0625;
         o.n_color_z = 3;
       }},
      {"21: dif_test equal to m_lower stands", 21,
       [](OrbitParams& p) {
         p.dStrands = 0.125;
         p.dFactor_2 = 2;
         // Here the value 125 meets the lower limit, which is inclusive too. The upper limit is
         // raised so that it cannot decide the outcome.
         p.m_lower = 125;
         p.m_upper = 200;
       },
       {0, 0}, {{0, -0.25, 3}},
       [](Orbit& o) {
         o.zsav = 0.0625;
         o.n_color_z = 3;
       }},
      {"21: one above m_upper is discarded", 21,
       [](OrbitParams& p) {
         p.dStrands = 0.125;
         p.dFactor_2 = 2;
         // A discard puts zsav and n_color_z back to their reset values, hence the empty
         // expectation.
         p.m_upper = 124;
       },
       {0, 0}, {{0.25, 0, 3}}, [](Orbit&) {}},
      {"21: one below m_lower is discarded, the rule re-arms, the next inside is captured", 21,
       [](OrbitParams& p) {
         p.dStrands = 0.125;
         p.dFactor_2 = 2;
         // Step 3 gives 125 and is discarded, step 4 has s = 0.25 and is outside, step 5 is
         // captured. Step 6 would give 125 again, so it also shows that a standing capture is not
         // tested anew.
         p.m_lower = 126;
         p.m_upper = 300;
       },
       {0, 0}, {{0.25, 0, 3}, {0.5, 0, 4}, {0.125, 0, 5}, {0.25, 0, 6}},
       [](Orbit& o) {
         o.zsav = 0.015625;  // dif_test (0.125 - 0.015625) * 2000 = 218.75
         o.n_color_z = 5;
       }},
      {"22: V = (A - B) * 30", 22, [](OrbitParams& p) { p.m_upper = 200; }, {0, 0}, {{0.1, 0.05, 3}},
       [](Orbit& o) {
         // s is 0.0125, which contributes 87.5, and V is about 19.3. Their sum of about 106.8 is
         // within the raised m_upper of 200.
         o.zsav = 0.1 * 0.1 + 0.05 * 0.05;
         o.n_color_z = 3;
         o.ztot = (kPi / 2 - 2 * std::atan(0.5)) * 30;
       }},
      {"23: dt = x*y of the capture survives its discard", 23, [](OrbitParams& p) { p.dStrands = 0.25; }, {0, 0},
       {{0.25, 0.25, 3}},  // dif_test = 7.5*pi + 125 > 96
       [](Orbit& o) { o.dt = 0.0625; }},
      {"23: V = A * 30, assigned", 23,
       [](OrbitParams& p) {
         // V is about 39.8 and s = 0.0425 contributes 207.5, so dif_test is about 247.3 and needs
         // this higher limit to stand.
         p.dStrands = 0.25;
         p.m_upper = 300;
       },
       {0, 0}, {{0.2, -0.05, 4}},
       [](Orbit& o) {
         o.zsav = 0.2 * 0.2 + 0.05 * 0.05;
         o.n_color_z = 4;
         o.ztot = (kPi / 2 - std::atan(0.25)) * 30;
         // dt keeps the sign of x*y, here 0.2 * -0.05.
         o.dt = -0.01;
       }},
      {"24: V = A * B * 100, captured with dt", 24, [](OrbitParams& p) { p.m_upper = 200; }, {0, 0},
       {{0.05, 0.05, 3}},
       [](Orbit& o) {
         // V is about 61.7 and the distance part is (0.1 - 0.005) * 1000 = 95, together about
         // 156.7 and below 200.
         o.zsav = 0.005;
         o.n_color_z = 3;
         o.ztot = kPi * kPi / 16 * 100;
         o.dt = 0.0025;
       }},
      {"25: V is the signed sine product", 25, [](OrbitParams& p) { p.m_lower = -100; }, {0, 0}, {{0.1, -0.2, 3}},
       [](Orbit& o) {
         // sin(4) is negative, so V is about -63.7. With 50 from the distance part dif_test is
         // about -13.7, which stands only because m_lower was moved to -100.
         o.zsav = 0.1 * 0.1 + 0.2 * 0.2;
         o.n_color_z = 3;
         o.ztot = std::sin(1.0) * std::sin(4.0) * 100;
         o.dt = -0.02;
       }},
  };
  return cases;
}

TEST(FilterHook, RulesOnHandMadeOrbits) {
  for (const HookCase& hc : hook_cases()) {
    OrbitParams p;
    p.filter = hc.filter;
    hc.params(p);
    Orbit o;
    // c has to be set before the reset, which derives the band limits from it.
    o.c = hc.c;
    reset_filter_state(o, p);
    if (hc.preset) hc.preset(o);
    // The copy is taken after reset and preset but before any step, so expect only has to state
    // what the steps change.
    Orbit want = o;
    hc.expect(want);
    for (const Step& s : hc.steps) {
      o.z = {s.x, s.y};
      o.n_color = s.n;
      Do_Filter(o, p);
      EXPECT_EQ(o.n_color, s.n) << hc.name << ": the hook must not change n_color";
      EXPECT_TRUE(o.z == (ComplexValue{s.x, s.y})) << hc.name << ": the hook must not change z";
    }
    // Only the state after the last step is compared; an intermediate value shows up only if it
    // survives or affects the final one.
    expect_record(o, want, hc.name);
  }
}

// The accumulators of a record, for telling whether the hook touched any.
std::vector<double> records(const Orbit& o) {
  // Braces do not allow an implicit int to double conversion, hence the casts. z and n_color are
  // left out because the test sets them itself at every step and they would always differ.
  return {double(o.n_color_x), double(o.n_color_y), double(o.n_color_z), double(o.n_color_z1),
          o.ssq1, o.xdif, o.ydif, o.zdif, o.dt, o.xavg, o.yavg, o.zavg, o.xtot, o.ytot, o.ztot,
          o.d_color_x, o.d_color_y, o.d_color_z, o.xsav, o.ysav, o.zsav, o.zsav1, o.dzx, o.dzy, o.dif_test};
}

bool same_records(const Orbit& a, const Orbit& b) {
  const std::vector<double> ra = records(a), rb = records(b);
  for (size_t i = 0; i < ra.size(); ++i)
    if (!same(ra[i], rb[i])) return false;
  return true;
}

// The filters whose traits say the hook reads nothing per step (their
// steps may be skipped, filters/filter_traits.h) leave every accumulator
// as reset along an orbit that meets every rule's traps; each of the
// others records something on it.
TEST(FilterHook, TraitsSayWhichFiltersReadTheSteps) {
  for (int filter = 0; filter < kFilterCount; ++filter) {
    SCOPED_TRACE("filter " + std::to_string(filter));
    OrbitParams p;
    p.filter = filter;
    Orbit o;
    o.c = {0.5, 0.3};
    reset_filter_state(o, p);
    // Comparing with a copy of the reset record, not with zeros, matters because some start
    // values, such as ssq1 and xdif, come from bailout.
    const Orbit reset = o;
    bool touched = false;
    int n = 1;
    // The step 1/16 is exact in binary, so the loops reach 1.5 without drift and visit 49 * 49 =
    // 2401 points, including 0 and both axes.
    for (double x = -1.5; x <= 1.5; x += 0.0625)
      for (double y = -1.5; y <= 1.5; y += 0.0625) {
        o.z = {x, y};
        o.n_color = n++ % 200;
        Do_Filter(o, p);
        // The flag stays set once any step has changed something, so a filter that captures and
        // later discards still counts as touched.
        touched = touched || !same_records(o, reset);
      }
    // Equality checks both directions: a filter marked as reading nothing must not write, and one
    // marked as reading must write at least once.
    EXPECT_EQ(touched, filter_traits(filter).reads_per_step);
  }
}

// The band limits the renderer derives from c, and the reset values.
TEST(FilterHook, ResetGivesBandLimitsAndStartValues) {
  OrbitParams p;
  p.dStrands = 0.25;
  p.bailout = 4;
  Orbit o;
  // A 3-4-5 triangle makes |c| exactly 5, and the negative real part shows that the axis bands use
  // |Re c|. With dStrands = 0.25 each limit is an exact double, so EXPECT_EQ is enough.
  o.c = {-3, 4};
  // Non-zero leftovers go in first, so a field that the reset forgets to clear fails below.
  o.n_color_x = o.n_color_y = o.n_color_z = o.n_color_z1 = 9;
  o.xsav = o.ysav = o.zsav = o.zsav1 = o.xtot = o.ytot = o.ztot = o.dt = 7;
  o.d_color_x = o.d_color_y = o.d_color_z = o.xavg = o.yavg = o.zavg = 7;
  reset_filter_state(o, p);
  EXPECT_EQ(o.limit, 5.0);
  EXPECT_EQ(o.dStrands_HI, 5.25);
  EXPECT_EQ(o.dStrands_LO, 4.75);
  EXPECT_EQ(o.dStrands_HI_cx, 3.25);
  EXPECT_EQ(o.dStrands_LO_cx, 2.75);
  EXPECT_EQ(o.dStrands_HI_cy, 4.25);
  EXPECT_EQ(o.dStrands_LO_cy, 3.75);
  // These four all start at bailout - 1, here 4 - 1.
  EXPECT_EQ(o.ssq1, 3.0);
  EXPECT_EQ(o.xdif, 3.0);
  EXPECT_EQ(o.ydif, 3.0);
  EXPECT_EQ(o.zdif, 3.0);
  for (int v : {o.n_color_x, o.n_color_y, o.n_color_z, o.n_color_z1}) EXPECT_EQ(v, 0);
  for (double v : {o.xsav, o.ysav, o.zsav, o.zsav1, o.xtot, o.ytot, o.ztot, o.dt, o.d_color_x, o.d_color_y,
                   o.d_color_z, o.xavg, o.yavg, o.zavg})
    EXPECT_EQ(v, 0.0);

  // bailout - 1 taken as a number, also where int arithmetic would overflow.
  p.bailout = -2147483647 - 1;
  reset_filter_state(o, p);
  // The smallest 32-bit int minus 1 is still exact as a double, so the comparison needs no
  // tolerance.
  EXPECT_EQ(o.ssq1, -2147483649.0);
}

}  // namespace

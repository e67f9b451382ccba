// The deep renderer for the formulas other than z^p + c, against the
// hand-written MPFR oracle: perturbation of the Phoenix maps (03, 14 to 17)
// and of the rational map 04 at widths 1e-40 and 1e-400, and the MPFR route
// of a Nova (02) and a Newton (18) formula at 1e-60; the pixels stop on the
// abort flag on every route.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <deque>
#include <thread>

#include "engine/deep/deep_render.h"
#include "formulas/formula_defs.h"
#include "formulas/formulas.h"
#include "formulas/scalar_steps.h"
#include "tests/unit/deep_compare.h"
#include "tests/unit/deep_formula_oracle.h"

namespace {

using deep::MpC;
using deep::MpReal;

// The Julia set of 04 with c = 1 + 2i around its fixed point
// z* = c / (1 - c) = -1 + i/2, where f' = 1 - 1/(1 + z*)^2 = 5: the set
// repeats itself there at every scale, a pixel at r from z* leaving after
// about log(1/r) / log 5 steps.
constexpr ComplexValue kJulia04{1, 2};
// The Phoenix maps 15 to 17 with c = 16: their step (z^P + 16 z2, z) has the
// source (0, 0) with eigenvalues +4 and -4, the view's centre 0.
constexpr ComplexValue kJuliaPhoenix{16, 0};

void fixed_point_04(long bits, deep::Mpfr& x, deep::Mpfr& y) {
  x = deep::Mpfr::from_double(-1, bits);
  y = deep::Mpfr::from_double(0.5, bits);
}

struct Case {
  int formula;
  long width_exp10;  // the view is 1.5 * 10^width_exp10 wide
  int filter;
  int jul;
  bool perturbed;  // else the MPFR route
  int maxit = 200;
  int cols = 0, rows = 0;  // else 28 x 21, or 20 x 15 past 1e-100
};

std::string name_of(const Case& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "formula %02d at 1e%ld, filter %d, jul %d", c.formula, c.width_exp10, c.filter,
                c.jul);
  return buf;
}

// The Julia constants of the frames on an edge: the Nova maps near their
// Newton map, the Newton maps with roots apart, the Phoenix maps 03 and 14
// with sets of some extent.
ComplexValue edge_julia(int formula) {
  if (formula == 3 || formula == 14) return {0.2, 0.3};
  if (formula >= 18) return {0.3, 0.2};
  if (formula == 5) return {-0.8, 0.4};
  return {0.1, 0.05};
}

// The boundary points (or with `julia_frame`, a point of the edge of the
// Julia frame of edge_julia), found once per formula at the finest width.
const deep::Mpfr* centre_of(int formula, int maxit, long bits, deep::Mpfr& y_out, bool julia_frame = false) {
  struct Found {
    int formula = -1, maxit = 0;
    bool julia_frame = false;
    long bits = 0;
    deep::Mpfr x, y;
  };
  static std::deque<Found> found;  // stable addresses
  for (const Found& f : found)
    if (f.formula == formula && f.maxit == maxit && f.julia_frame == julia_frame && f.bits >= bits) {
      y_out = f.y;
      return &f.x;
    }
  OrbitParams op;
  op.maxit = maxit;
  Found f;
  f.formula = formula;
  f.maxit = maxit;
  f.bits = bits;
  f.julia_frame = julia_frame;
  if (julia_frame) {
    op.jul = 1;
    deep::MpPrecision scope(bits + 64);
    const MpC julia(edge_julia(formula));
    if (deep_oracle::converges(formula) ? !deep_oracle::julia_cycle_point(formula, op, julia, bits, 2, f.x, f.y)
                                        : !deep_oracle::julia_edge(formula, op, julia, bits, f.x, f.y))
      return nullptr;
  } else if (!deep_oracle::boundary_point(formula, op, bits, f.x, f.y)) {
    return nullptr;
  }
  found.push_back(f);
  y_out = found.back().y;
  return &found.back().x;
}

void check_case(const Case& c) {
  const int kMaxit = c.maxit;
  deep::Mpfr cy, fx;
  const deep::Mpfr* cx = &fx;
  if (c.jul != 0 && c.formula == 4) {
    fixed_point_04(1400, fx, cy);

  } else if (c.jul != 0 && c.formula >= 15 && c.formula <= 17) {
    fx = deep::Mpfr(1400);
    cy = deep::Mpfr(1400);
  } else {
    cx = centre_of(c.formula, kMaxit, static_cast<long>(3.33 * -c.width_exp10) + 60, cy, c.jul != 0);
  }
  ASSERT_NE(cx, nullptr) << name_of(c) << ": no boundary found";
  const int cols = c.cols ? c.cols : c.width_exp10 < -100 ? 20 : 28;
  const int rows = c.rows ? c.rows : c.width_exp10 < -100 ? 15 : 21;
  deep::DeepJob job = deep_test::make_job(*cx, cy, 1.5, c.width_exp10, cols, rows, c.formula, kMaxit);
  job.op.filter = c.filter;
  job.op.jul = c.jul;
  if (c.jul != 0) {
    job.julia = c.formula == 4 ? kJulia04 : c.formula >= 15 && c.formula <= 17 ? kJuliaPhoenix : edge_julia(c.formula);
  }
  const long bits = -static_cast<long>(job.spacing_x.e) + 96;
  const deep_test::Picture lo = deep_oracle::formula_picture(job, bits);
  const deep_test::Picture hi = deep_oracle::formula_picture(job, 2 * bits);
  // Judged where the oracle agrees with itself at twice the bits.
  int trusted = 0, colours = 0;
  std::vector<int> seen(256);
  for (size_t i = 0; i < hi.v.size(); ++i) {
    if (lo.v[i] != hi.v[i]) continue;
    ++trusted;
    if (!seen[static_cast<size_t>(hi.v[i])]++) ++colours;
  }
  // Step by step, and with steps skipped where the maps hold.
  for (const bool skipping : {false, true}) {
    deep::DeepOptions opt;
    opt.allow_skipping = skipping;
    opt.allow_perturbation = c.perturbed;
    const auto plan = deep::prepare_deep(job, nullptr, opt);
    ASSERT_FALSE(plan->aborted);
    ASSERT_FALSE(plan->untrusted) << name_of(c);
    EXPECT_EQ(plan->method, c.perturbed ? deep::DeepMethod::Pair : deep::DeepMethod::Mpfr) << name_of(c);
    deep::DeepCounts counts;
    deep_test::Picture masked = deep_test::deep_picture(*plan, &counts);
    for (size_t i = 0; i < masked.v.size(); ++i)
      if (lo.v[i] != hi.v[i]) masked.v[i] = hi.v[i];
    const deep_test::Difference d = deep_test::compare(masked, hi);
    std::printf("[ figure ] %s%s: %d of %d trusted pixels differ, largest cluster %d, %d colours, "
                "%.1f %% of the steps skipped\n",
                name_of(c).c_str(), skipping ? " skipping" : "", d.differing, trusted, d.largest_cluster, colours,
                100.0 * static_cast<double>(counts.skipped) / static_cast<double>(std::max(1LL, counts.steps)));
    SCOPED_TRACE(name_of(c) + (skipping ? " skipping" : ""));
    EXPECT_GE(trusted, static_cast<int>(0.9 * hi.v.size()));
    EXPECT_GE(colours, 2) << "the view has no structure";
    EXPECT_LE(d.differing, trusted / 100) << d.differing << " of " << trusted << " differ";
    EXPECT_LE(d.largest_cluster, 2);
  }
}

// Views on the boundary of the plane's sets at maxit: where a view shows
// only the edge between two counts, that edge must lie where the oracle
// puts it.
TEST(DeepFormulas, PerturbedAgainstOracle) {
  const Case cases[] = {
      {3, -40, 0, 0, true}, {15, -40, 0, 0, true}, {16, -40, 0, 0, true}, {17, -40, 0, 0, true},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, RationalJuliaAtEveryDepth) {
  const Case cases[] = {{4, -40, 0, 1, true, 400}, {4, -400, 0, 1, true, 1200}, {4, -400, 1, 1, true, 1200},
                        {4, -40, 21, 1, true, 400}};
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, PhoenixJuliaAtEveryDepth) {
  const Case cases[] = {{15, -40, 0, 1, true, 400},  {16, -40, 0, 1, true, 400},  {17, -40, 0, 1, true, 400},
                        {15, -400, 0, 1, true, 1200}, {16, -400, 0, 1, true, 1200}, {17, -400, 5, 1, true, 1200}};
  for (const Case& c : cases) check_case(c);
}

// Julia frames around a repelling point of period 2 of the Nova and Newton
// maps, on the edge between basins, where the picture repeats itself at
// every scale and the counts grow towards the point; the Phoenix maps 03
// and 14 on the edge of the Julia frame's points that stay.
TEST(DeepFormulas, NovaJuliaEdges) {
  const Case cases[] = {{2, -40, 0, 1, true, 3000}, {5, -40, 0, 1, true, 3000}, {6, -40, 0, 1, true, 3000},
                        {7, -40, 0, 1, true, 3000}, {8, -40, 0, 1, true, 3000}, {9, -40, 0, 1, true, 3000}};
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, NovaJuliaEdgesDeep) {
  const Case cases[] = {{2, -400, 0, 1, true, 3000, 12, 9},
                        {5, -400, 0, 1, true, 3000, 12, 9},
                        {6, -400, 0, 1, true, 3000, 12, 9},
                        {7, -400, 0, 1, true, 3000, 12, 9},
                        {8, -400, 0, 1, true, 3000, 12, 9},
                        {9, -400, 0, 1, true, 3000, 12, 9}};
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, NewtonJuliaEdges) {
  const Case cases[] = {{18, -40, 0, 1, true, 3000}, {21, -40, 0, 1, true, 3000}, {27, -40, 0, 1, true, 3000},
                        {35, -40, 0, 1, true, 3000}};
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, NewtonJuliaEdgesDeep) {
  const Case cases[] = {{18, -400, 0, 1, true, 3000, 12, 9},
                        {21, -400, 0, 1, true, 3000, 12, 9},
                        {27, -400, 0, 1, true, 3000, 12, 9},
                        {35, -400, 0, 1, true, 3000, 12, 9}};
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, PhoenixJuliaEdges) {
  const Case cases[] = {{3, -40, 0, 1, true, 1200}, {14, -40, 0, 1, true, 3000}, {3, -400, 0, 1, true, 1200},
                        {14, -400, 0, 1, true, 3000}};
  for (const Case& c : cases) check_case(c);
}

// Longer orbits, so that the view's pixels part before they escape (a
// view where all of them escape together within an ulp of each other is
// decided by rounding alone, in the plane at 1e-400 for these maps).
TEST(DeepFormulas, PlaneWithLongerOrbits) {
  const Case cases[] = {{4, -40, 0, 0, true, 800}, {14, -40, 0, 0, true, 800}, {14, -40, 5, 0, true, 800}};
  for (const Case& c : cases) check_case(c);
}

TEST(DeepFormulas, PerturbedFilters) {
  const Case cases[] = {{3, -40, 1, 0, true}, {3, -40, 5, 0, true}, {15, -40, 21, 0, true}};
  for (const Case& c : cases) check_case(c);
}

// Nova's 02 and Newton's 18 made to take the route.
TEST(DeepFormulas, MpfrRouteAgainstOracle) {
  const Case cases[] = {{2, -60, 0, 0, false}, {18, -60, 0, 0, false}, {18, -60, 5, 0, false}};
  for (const Case& c : cases) check_case(c);
}

void record_z(Orbit& o, const OrbitParams&, void* ctx) {
  static_cast<std::vector<ComplexValue>*>(ctx)->push_back(o.z);
}

// The z after every step, as the hook sees it, against the oracle's z
// rounded: equal to about 12 digits of |z| on every step both make, for
// pixels at the corners and the centre of views on the plane's boundary.
// (Where a view's pixels all end within an ulp of each other, this is what
// can be judged of them.)
TEST(DeepFormulas, EveryStepAgainstOracle) {
  // 0: the plane; 1: inverted, the inversion's centre on the boundary
  // point; 2: the Julia set of the boundary point, around 0.31 + 0.17i.
  for (const int formula : {2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 21, 22, 23, 27, 35})
    for (const long width : {-40L, -400L})
      for (const int mode : {0, 1, 2}) {
        if (mode != 0 && width < -100) continue;
        SCOPED_TRACE(std::to_string(formula) + " at 1e" + std::to_string(width) + ", mode " + std::to_string(mode));
        deep::Mpfr cy;
        const deep::Mpfr* cx = centre_of(formula, 200, static_cast<long>(3.33 * -width) + 60, cy);
        ASSERT_NE(cx, nullptr);
        deep::Mpfr x = *cx, y = cy;
        if (mode == 1) deep_test::invert(x, y);
        if (mode == 2) {
          mpfr_set_d(x.get(), 0.31, MPFR_RNDN);
          mpfr_set_d(y.get(), 0.17, MPFR_RNDN);
        }
        deep::DeepJob job = deep_test::make_job(x, y, 1.5, width, 9, 7, formula, 200);
        job.bInvert = mode == 1;
        job.op.jul = mode == 2;
        job.julia = ComplexValue{mpfr_get_d(cx->get(), MPFR_RNDN), mpfr_get_d(cy.get(), MPFR_RNDN)};
        const auto plan = deep::prepare_deep(job);
        ASSERT_EQ(plan->method, deep::DeepMethod::Pair);
        ASSERT_EQ(plan->extended, width < -300);
        deep::MpPrecision scope(static_cast<long>(3.33 * -width) + 160);
        const MpC julia(job.julia);
        for (const auto& [col, row] : {std::pair{0, 0}, std::pair{8, 6}, std::pair{4, 3}, std::pair{8, 0}}) {
          std::vector<ComplexValue> seen, want;
          Orbit o;
          ASSERT_TRUE(deep::run_deep_orbit(*plan, o, col, row, record_z, &seen));
          deep_oracle::formula_orbit(formula, job.op, deep_oracle::job_point(job, col, row), julia, &want);
          const size_t n = std::min(seen.size(), want.size());
          EXPECT_GE(n, mode == 0 ? 20u : 1u);
          EXPECT_LE(std::max(seen.size(), want.size()) - n, 1u);
          double worst = 0;
          for (size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::sqrt(sum_sqrs(seen[i] - want[i]) / std::max(sum_sqrs(want[i]), 1e-6)));
          EXPECT_LT(worst, 1e-12) << "pixel " << col << "," << row;
        }
      }
}

// A render on every route past two-double reach stops on its flag while
// its pixels run (a limit no pixel reaches), leaving the picture unfinished.
TEST(DeepFormulas, StopsOnTheFlagOnEveryRoute) {
  struct StopCase {
    int formula;
    long width_exp10;
    deep::DeepMethod method;
  };
  for (const StopCase& c : {StopCase{3, -40, deep::DeepMethod::Pair}, StopCase{5, -60, deep::DeepMethod::Mpfr},
                            StopCase{1, -40, deep::DeepMethod::Power}}) {
    deep::Mpfr cy;
    const deep::Mpfr* cx = centre_of(c.formula == 1 ? 3 : c.formula, 200, static_cast<long>(3.33 * -c.width_exp10) + 60, cy);
    ASSERT_NE(cx, nullptr);
    deep::DeepJob job = deep_test::make_job(*cx, cy, 1.5, c.width_exp10, 64, 48, c.formula, 100000000);
    std::atomic<bool> stop{false};
    deep::DeepOptions opt;
    opt.allow_skipping = false;
    opt.mpfr_only = c.method == deep::DeepMethod::Mpfr;
    const auto plan = deep::prepare_deep(job, &stop, opt);
    ASSERT_EQ(plan->method, c.method);
    std::vector<unsigned char> bytes(64 * 48);
    std::vector<unsigned char*> lines;
    for (int r = 0; r < 48; ++r) lines.push_back(&bytes[static_cast<size_t>(r) * 64]);
    std::atomic<long long> result{0};
    std::chrono::steady_clock::time_point ended;
    std::thread render([&] {
      result = deep::render_deep_picture(*plan, lines.data(), 2);
      ended = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    render.join();
    const double ms = std::chrono::duration<double, std::milli>(ended - asked).count();
    std::printf("[ figure ] formula %02d: stopped %.2f ms after the flag\n", c.formula, ms);
    EXPECT_EQ(result.load(), -1) << c.formula;
    EXPECT_LT(ms, 200) << c.formula;
  }
}

// A reference orbit whose precision is capped below what the view needs
// never agrees with its finer twin: the plan says so and draws nothing.
TEST(DeepFormulas, AReferenceThatNeverAgreesIsNotDrawn) {
  for (const int formula : {1, 3, 18}) {
    SCOPED_TRACE(formula);
    deep::Mpfr cy;
    const deep::Mpfr* cx = centre_of(formula == 1 ? 3 : formula, 200, 200, cy);
    ASSERT_NE(cx, nullptr);
    const deep::DeepJob job = deep_test::make_job(*cx, cy, 1.5, -40, 8, 6, formula, 200);
    EXPECT_FALSE(deep::prepare_deep(job)->untrusted);
    deep::DeepOptions opt;
    opt.max_reference_bits = 100;  // the spacing alone is 2^-139
    const auto plan = deep::prepare_deep(job, nullptr, opt);
    ASSERT_TRUE(plan->untrusted);
    Orbit o;
    EXPECT_EQ(deep::compute_deep_pixel(*plan, o, 3, 2), -1);
    std::vector<unsigned char> bytes(8 * 6, 7);
    std::vector<unsigned char*> lines;
    for (int r = 0; r < 6; ++r) lines.push_back(&bytes[static_cast<size_t>(r) * 8]);
    EXPECT_EQ(deep::render_deep_picture(*plan, lines.data(), 2), -1);
  }
}

// The reference of 03 takes its MPFR step by hand (a third of the
// products): its values are those of the formula's own step on MPFR
// numbers bit for bit, in both parts of Z and in z2, in the plane and in a
// Julia frame, at widths where the offsets are doubles and where they are
// not.
TEST(DeepFormulas, PhoenixReferenceIsTheFormulasOwnStep) {
  for (const long exp10 : {-40L, -400L})
    for (const int jul : {0, 1}) {
      SCOPED_TRACE(std::to_string(exp10) + (jul ? " Julia" : " plane"));
      deep::Mpfr cy;
      const deep::Mpfr* cx = centre_of(3, 1000, static_cast<long>(3.33 * -exp10) + 40, cy);
      ASSERT_NE(cx, nullptr);
      deep::DeepJob job = deep_test::make_job(*cx, cy, 1.5, exp10, 8, 6, 3, 1000);
      job.op.jul = jul;
      if (jul) {
        job.julia_exact = true;
        job.julia_x = *cx;
        job.julia_y = cy;
      }
      const auto plan = deep::prepare_deep(job);
      ASSERT_EQ(plan->method, deep::DeepMethod::Pair);
      const deep::PairReference& ref = plan->pair->main;
      ASSERT_GT(ref.size(), 100);
      deep::MpPrecision scope(ref.precision);
      deep::MpOrbit m;
      m.z = MpC(MpReal(cx->get()), MpReal(cy.get()));
      m.c = jul ? MpC(MpReal(job.julia_x.get()), MpReal(job.julia_y.get())) : m.z;
      formula_defs::F03::entry(m, job.op);
      const auto k = formula_defs::F03::consts(m);
      for (int n = 0; n < ref.size(); ++n) {
        const deep::PairEntry& e = ref.e[static_cast<size_t>(n)];
        const ComplexValue hi = m.z.to_complex();
        const MpReal lo_re = m.z.re - MpReal(hi.re), lo_im = m.z.im - MpReal(hi.im);
        ASSERT_EQ(e.hi.re, hi.re) << n;
        ASSERT_EQ(e.hi.im, hi.im) << n;
        ASSERT_EQ(e.lo.re, lo_re.to_double()) << n;
        ASSERT_EQ(e.lo.im, lo_im.to_double()) << n;
        ASSERT_EQ(e.z2.re, m.z2.to_complex().re) << n;
        ASSERT_EQ(e.z2.im, m.z2.to_complex().im) << n;
        scalar_steps::steps::Step03::step<deep::MpNum>(m, k.k);
      }
    }
}

}  // namespace

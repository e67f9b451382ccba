// The two-double route against brute-force MPFR (formula_oracle.h): every
// formula at a view 1e-20 wide around a point where its count changes (found
// by bisection in MPFR), in the plane, in Julia mode and inverted, with no
// filter and filters 1, 5 and 21. Judged as the deep tests judge: on the
// pixels where the oracle agrees with itself at twice the bits, at least 99%
// equal and no group of differing pixels larger than 2.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/deep/deep_attach.h"
#include "engine/engine.h"
#include "engine/job.h"
#include "engine/lanes/two_double.h"
#include "engine/worker_pool.h"
#include "explorer/core/navigation.h"
#include "formulas/formulas.h"
#include "fractal/deep_state.h"
#include "tests/unit/deep_compare.h"
#include "tests/unit/deep_view_state.h"
#include "tests/unit/formula_edges.h"
#include "tests/unit/lane_pick.h"
#include "tests/unit/picture_buffer.h"

namespace {

using formula_oracle::Complex;
using formula_oracle::double_key;
using formula_oracle::key_edge;
using formula_oracle::Mode;
using formula_oracle::oracle_at;
using formula_oracle::params;
using formula_oracle::Real;

constexpr int kCols = 24, kRows = 18;
constexpr int kFilters[] = {0, 1, 5, 21};
constexpr mpfr_prec_t kBits = 160;

// A view `width` (1e-20 unless told) wide around (cx, cy).
deep::DeepJob view_job(const Mode& m, const deep::Mpfr& cx, const deep::Mpfr& cy, long width_exp10 = -20) {
  deep::DeepJob j = deep_test::make_job(cx, cy, 1.0, width_exp10, kCols, kRows, m.formula, m.maxit);
  j.op = params(m);
  j.bInvert = m.inv;
  j.julia = m.julia;
  return j;
}

// The oracle's recorded orbits of every pixel at `bits`.
std::vector<formula_oracle::Orbit0> oracle_orbits(const Mode& m, const deep::DeepJob& j, mpfr_prec_t bits) {
  std::vector<formula_oracle::Orbit0> out(static_cast<size_t>(j.maxcol) * j.maxrow);
  deep_test::for_rows(j.maxrow, [&](int r) {
    formula_oracle::precision = bits;
    Real sx, sy;
    mpfr_set_d(sx.get(), j.spacing_x.m, MPFR_RNDN);
    mpfr_mul_2si(sx.get(), sx.get(), static_cast<long>(j.spacing_x.e), MPFR_RNDN);
    mpfr_set_d(sy.get(), j.spacing_y.m, MPFR_RNDN);
    mpfr_mul_2si(sy.get(), sy.get(), static_cast<long>(j.spacing_y.e), MPFR_RNDN);
    const Real cx(j.centre_x.get()), cy(j.centre_y.get());
    const Real y = cy + sy * Real(r - (j.maxrow - 1) / 2.0);
    for (int c = 0; c < j.maxcol; ++c) {
      const Real x = cx + sx * Real(c - (j.maxcol - 1) / 2.0);
      out[static_cast<size_t>(r) * j.maxcol + c] = oracle_at(m, j.op, x, y);
    }
  });
  return out;
}

deep_test::Picture oracle_picture(const Mode& m, const std::vector<formula_oracle::Orbit0>& orbits, int filter) {
  deep_test::Picture p{kCols, kRows, std::vector<int>(orbits.size())};
  for (size_t i = 0; i < orbits.size(); ++i) p.v[i] = formula_oracle::colour(orbits[i], m.formula, params(m), filter);
  return p;
}

std::vector<PixelPos> all_pixels(int cols, int rows) {
  std::vector<PixelPos> px;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) px.push_back({c, r});
  return px;
}

deep_test::Picture two_double_picture(const deep::DeepJob& j, int filter) {
  deep::DeepJob jf = j;
  jf.op.filter = filter;
  const TwoDoubleJob t = make_two_double_job(jf);
  const std::vector<PixelPos> px = all_pixels(j.maxcol, j.maxrow);
  std::vector<unsigned char> out(px.size());
  EXPECT_EQ(two_double_compute(t, px.data(), static_cast<int>(px.size()), out.data(), nullptr),
            static_cast<int>(px.size()));
  return deep_test::Picture{j.maxcol, j.maxrow, std::vector<int>(out.begin(), out.end())};
}

// Where the oracle agrees with itself, `got` against it: the share of
// those pixels that differ and the largest group of differing ones.
struct Judged {
  int trusted = 0, differing = 0, largest_cluster = 0, colours = 0;
};
Judged judge(const deep_test::Picture& got, const deep_test::Picture& lo, const deep_test::Picture& hi) {
  Judged r;
  deep_test::Picture masked = got;
  std::set<int> colours;
  for (size_t i = 0; i < got.v.size(); ++i) {
    if (lo.v[i] != hi.v[i]) {
      masked.v[i] = lo.v[i];
      continue;
    }
    ++r.trusted;
    colours.insert(lo.v[i]);
  }
  const deep_test::Difference d = deep_test::compare(masked, lo);
  r.differing = d.differing;
  r.largest_cluster = d.largest_cluster;
  r.colours = static_cast<int>(colours.size());
  return r;
}

// At an edge of each filter's colours (of the counts where a filter's
// colours do not change on the coarse grid), on each of `units` (Highway
// targets; 0: the one the dispatch picks for this CPU).
void check_mode(const Mode& m, const std::vector<int64_t>& units = {0}) {
  deep::Mpfr ex, ey;
  ASSERT_TRUE(key_edge(m, 0, ex, ey)) << "formula " << m.formula << ": no count changes on the grid";
  for (int filter : kFilters) {
    deep::Mpfr cx = ex, cy = ey;
    const bool own = filter == 0 || key_edge(m, filter, cx, cy);
    const deep::DeepJob j = view_job(m, cx, cy);
    const auto lo = oracle_orbits(m, j, kBits), hi = oracle_orbits(m, j, 2 * kBits);
    const deep_test::Picture ol = oracle_picture(m, lo, filter), oh = oracle_picture(m, hi, filter);
    for (int64_t unit : units) {
      std::optional<LanePick> pick;
      if (unit != 0) pick.emplace(unit);
      SCOPED_TRACE(two_double_unit());
      const Judged r = judge(two_double_picture(j, filter), ol, oh);
      const int total = kCols * kRows;
      // The view shows the edge, and the oracle is sure of most of it.
      if (own) {
        EXPECT_GE(r.colours, 2) << "formula " << m.formula << " filter " << filter;
      }
      EXPECT_GE(r.trusted, total / 2) << "formula " << m.formula << " filter " << filter;
      EXPECT_LE(r.differing, r.trusted / 100) << "formula " << m.formula << " jul " << m.jul << " inv " << m.inv
                                              << " filter " << filter;
      EXPECT_LE(r.largest_cluster, 2) << "formula " << m.formula << " filter " << filter;
    }
  }
}

class TwoDoubleFormula : public ::testing::TestWithParam<int> {};

TEST_P(TwoDoubleFormula, MatchesMpfrAtAWidthOf1e20InThePlane) { check_mode(Mode{GetParam()}); }

INSTANTIATE_TEST_SUITE_P(Every, TwoDoubleFormula, ::testing::Range(0, kFormulaCount));

// Julia frames and the inverted plane, a few formulas of each kind.
TEST(TwoDoubleModes, MatchesMpfrInJuliaModeAndInverted) {
  const Mode modes[] = {
      {2, 1, 0, {0.3, 0.1}},          {3, 1, 0, {0.1, 0.6}},        {4, 0, 1},
      {15, 1, 1, reciprocal(ComplexValue{0.5, 0.4})}, {18, 0, 1},               {21, 1, 0, {-0.2, 0.3}},
      {27, 0, 1},                     {10, 1, 1, reciprocal(ComplexValue{0.4, 0.5})},
  };
  for (const Mode& m : modes) check_mode(m);
}

// Every instruction set Highway built and this CPU has, the emulated one
// and those without fused multiply-adds (Dekker's products) included.
TEST(TwoDoubleModes, EveryUnitMatchesMpfr) {
  std::vector<int64_t> units;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) units.push_back(t);
  ASSERT_FALSE(units.empty());
  for (int64_t t : units) std::printf("[ unit ] %s\n", hwy::TargetName(t));
  for (const Mode& m : {Mode{2}, Mode{4}, Mode{15}, Mode{27, 0, 1}}) check_mode(m, units);
}

// At the reach of the route: the escape-time formulas at a view 1e-27 wide
// (a pixel spacing of about 2^-94 of a largest coordinate below 2), the
// convergent ones at 1e-21 (2^-74), no filter.
TEST(TwoDoubleModes, MatchesMpfrAtTheReachOfTheRoute) {
  const struct {
    Mode m;
    long width_exp10;
  } cases[] = {
      {Mode{0}, -27},  {Mode{3}, -27},  {Mode{4}, -27},  {Mode{14}, -27},           {Mode{15}, -27},
      {Mode{16}, -27}, {Mode{17}, -27}, {Mode{3, 1, 1, {0.3, 0.2}}, -27},           {Mode{15, 0, 1}, -27},
      {Mode{2}, -21},  {Mode{8}, -21},  {Mode{18}, -21}, {Mode{22}, -21},           {Mode{27}, -21},
      {Mode{31}, -21}, {Mode{35}, -21}, {Mode{6, 1, 0, {0.2, 0.4}}, -21},          {Mode{5, 1, 0, {0.3, 0.2}}, -21},
  };
  for (const auto& c : cases) {
    const Mode& m = c.m;
    SCOPED_TRACE(m.formula);
    deep::Mpfr cx, cy;
    ASSERT_TRUE(key_edge(m, 0, cx, cy, 96));
    const deep::DeepJob j = view_job(m, cx, cy, c.width_exp10);
    const auto lo = oracle_orbits(m, j, kBits), hi = oracle_orbits(m, j, 2 * kBits);
    const Judged r = judge(two_double_picture(j, 0), oracle_picture(m, lo, 0), oracle_picture(m, hi, 0));
    EXPECT_GE(r.colours, 2);
    EXPECT_GE(r.trusted, kCols * kRows / 2);
    EXPECT_LE(r.differing, r.trusted / 100);
    EXPECT_LE(r.largest_cluster, 2);
  }
}

// The judge can fail: the same pixels in doubles, which cannot place them,
// differ from the oracle in a large group.
TEST(TwoDoubleModes, DoublesAtTheSameViewAreFarOff) {
  const Mode m{18};
  deep::Mpfr cx, cy;
  ASSERT_TRUE(key_edge(m, 0, cx, cy));
  const deep::DeepJob j = view_job(m, cx, cy);
  const auto lo = oracle_orbits(m, j, kBits);
  const deep_test::Picture ol = oracle_picture(m, lo, 0);
  deep_test::Picture dbl = ol;
  const double x = mpfr_get_d(j.centre_x.get(), MPFR_RNDN), y = mpfr_get_d(j.centre_y.get(), MPFR_RNDN);
  const double s = j.spacing_x.to_double();
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      dbl.v[r * kCols + c] = fold_colour(
          double_key(m, {x + (c - (kCols - 1) / 2.0) * s, y + (r - (kRows - 1) / 2.0) * s}), 0);
  const deep_test::Difference d = deep_test::compare(dbl, ol);
  std::printf("[ figure ] formula 18 at 1e-20 in doubles: %d of %d pixels differ from the oracle (cluster %d)\n",
              d.differing, d.total, d.largest_cluster);
  EXPECT_GT(d.largest_cluster, 2);
}

// The explorer's render of a two-double view: the state's view, its Julia
// constant and inversion through the engine's passes on several workers,
// against the oracle of the job the state makes.
TEST(TwoDoubleEngine, TheStatesViewRenderedOnEveryWorkerMatchesTheOracle) {
  struct Case {
    int formula, jul, inv;
    double jx, jy;
  } cases[] = {{18, 0, 0, 0, 0}, {27, 0, 1, 0, 0}, {2, 1, 0, 0.3, 0.1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.formula);
    Mode m{k.formula, k.jul, k.inv, {k.jx, k.jy}};
    deep::Mpfr ex, ey;
    ASSERT_TRUE(key_edge(m, 0, ex, ey));
    BigFloat bx(256), by(256);
    mpfr_set(bx.get(), ex.get(), MPFR_RNDN);
    mpfr_set(by.get(), ey.get(), MPFR_RNDN);
    FractalState s = at_deep_view(screen_state(kCols, kRows), exact_decimal(bx).c_str(), exact_decimal(by).c_str(),
                                  "1e19");
    s.formula = k.formula;
    s.maxit = m.maxit;
    s.jul = k.jul;
    s.bInvert = k.inv;
    s.CRMID_JUL = k.jx;
    s.CIMID_JUL = k.jy;
    box_coordinates(s);
    ASSERT_EQ(render_route(s), Route::TwoDouble);
    const RenderJob job = make_render_job(s);
    ASSERT_TRUE(job.deep);
    const deep::DeepJob& dj = job.deep->job;
    // The pixels take (CRMID_JUL, CIMID_JUL) as it is: doubles.
    EXPECT_EQ(dj.julia, (ComplexValue{k.jx, k.jy}));
    WorkerPool pool(3);
    Picture got(kCols, kRows, 7);
    FractalState run = s;
    RenderHost host;
    const EngineReport rep = render_passes(pool, run, job, got.raster(), host);
    EXPECT_FALSE(rep.stopped);
    deep_test::Picture engine{kCols, kRows, std::vector<int>(got.px.begin(), got.px.end())};
    const auto lo = oracle_orbits(m, dj, kBits), hi = oracle_orbits(m, dj, 2 * kBits);
    const Judged r = judge(engine, oracle_picture(m, lo, 0), oracle_picture(m, hi, 0));
    EXPECT_GE(r.colours, 2);
    EXPECT_GE(r.trusted, kCols * kRows / 2);
    EXPECT_LE(r.differing, r.trusted / 100);
    EXPECT_LE(r.largest_cluster, 2);
  }
}

// A point of formula 04 whose orbit never leaves: every pixel runs to maxit.
deep::DeepJob endless_job(int maxit) {
  deep::Mpfr x(128), y(128);
  mpfr_set_d(x.get(), 0.01, MPFR_RNDN);
  mpfr_set_d(y.get(), 0.01, MPFR_RNDN);
  return deep_test::make_job(x, y, 1.0, -20, 8, 8, 4, maxit);
}

TEST(TwoDoubleStop, AFlagSetBeforeFinishesNothing) {
  const TwoDoubleJob t = make_two_double_job(endless_job(1000));
  const std::vector<PixelPos> px = all_pixels(8, 8);
  std::vector<unsigned char> out(px.size(), 7);
  const std::atomic<bool> stop{true};
  EXPECT_EQ(two_double_compute(t, px.data(), 64, out.data(), &stop), 0);
  for (unsigned char v : out) EXPECT_EQ(v, 255);
  // Without the flag the same pixels all finish, at the count limit.
  EXPECT_EQ(two_double_compute(t, px.data(), 64, out.data(), nullptr), 64);
  for (unsigned char v : out) EXPECT_EQ(v, fold_colour(1001, 0));
}

TEST(TwoDoubleStop, AFlagSetWhileThePixelsRunStopsThem) {
  // A billion steps a pixel: only the flag ends this.
  const TwoDoubleJob t = make_two_double_job(endless_job(1000000000));
  const std::vector<PixelPos> px = all_pixels(8, 8);
  std::vector<unsigned char> out(px.size(), 7);
  std::atomic<bool> stop{false};
  std::atomic<double> set_at{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    set_at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    stop = true;
  });
  const int done = two_double_compute(t, px.data(), 64, out.data(), &stop);
  const double back = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  stopper.join();
  EXPECT_EQ(done, 0);
  for (unsigned char v : out) EXPECT_EQ(v, 255);
  std::printf("[ figure ] two-double pixels stopped %.2f ms after the flag\n", (back - set_at) * 1e3);
}

// Through the engine, as Space stops the explorer's render: the rows stop
// on the render's flag and what was written is compute_pixel's.
TEST(TwoDoubleStop, TheEnginesRowsStopOnTheFlag) {
  FractalState s = at_deep_view(screen_state(16, 12), "0.01", "0.01", "1e19");
  s.formula = 4;
  s.maxit = 1000000000;
  box_coordinates(s);
  ASSERT_EQ(render_route(s), Route::TwoDouble);
  const RenderJob job = make_render_job(s);
  WorkerPool pool(2);
  std::atomic<bool> stop{false};
  RowsOptions opt;
  opt.abort = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
  });
  Picture rows(16, 12, 7);
  const RowsReport rep = render_rows(pool, job, s.c, 0, 12, rows.lines.data(), {}, opt);
  stopper.join();
  EXPECT_TRUE(rep.stopped);
  for (unsigned char v : rows.px) EXPECT_EQ(v, 7);
}

// A Julia frame whose pixels read the carried constant: on every worker
// in batches, the sequential scheme's picture and constant, and the
// picture of the same constant taken from (CRMID_JUL, CIMID_JUL).
TEST(TwoDoubleEngine, ACarriedJuliaFrameIsTheSequentialOne) {
  for (int formula : {2, 18}) {
    SCOPED_TRACE(formula);
    Mode m{formula, 1, 0, {0.3, 0.1}};
    m.maxit = 300;
    deep::Mpfr ex, ey;
    ASSERT_TRUE(key_edge(m, 0, ex, ey));
    BigFloat bx(256), by(256);
    mpfr_set(bx.get(), ex.get(), MPFR_RNDN);
    mpfr_set(by.get(), ey.get(), MPFR_RNDN);
    FractalState s = at_deep_view(screen_state(kCols, kRows), exact_decimal(bx).c_str(), exact_decimal(by).c_str(),
                                  "1e19");
    s.formula = formula;
    s.maxit = 300;
    s.jul = 1;
    s.jul_save = 1;
    s.c = ComplexValue{0.3, 0.1};
    box_coordinates(s);
    ASSERT_EQ(render_route(s), Route::TwoDouble);
    FractalState a = s, b = s;
    Picture seq(kCols, kRows, 7), par(kCols, kRows, 7);
    const RenderJob ja = prepare_render(a);
    Orbit o;
    NoHost nh;
    run_passes(a, ja, o, seq.raster(), nh);
    WorkerPool pool(3);
    const RenderJob jb = prepare_render(b);
    RenderHost host;
    EXPECT_FALSE(render_passes(pool, b, jb, par.raster(), host).stopped);
    EXPECT_EQ(seq.px, par.px);
    EXPECT_EQ(a.c, b.c);
    EXPECT_GE(std::set<unsigned char>(par.px.begin(), par.px.end()).size(), 2u);
    FractalState f = s;
    f.jul_save = 0;
    f.CRMID_JUL = s.c.re;
    f.CIMID_JUL = s.c.im;
    Picture fresh(kCols, kRows, 7);
    const RenderJob jf = prepare_render(f);
    EXPECT_FALSE(render_passes(pool, f, jf, fresh.raster(), host).stopped);
    EXPECT_EQ(fresh.px, par.px);
  }
}

}  // namespace

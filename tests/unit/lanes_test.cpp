// The vector lanes against the scalar per-pixel path (compute_pixel), for
// every formula on every vector unit this CPU has, over views chosen so
// that the orbits escape, converge, run away, repeat exactly and turn into
// infinities and not-a-number; the cycle check and the abort contract.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/lanes/lanes.h"
#include "lane_pick.h"

namespace {

// A grid of cols x rows pixels from (minx, miny) in steps of (dx, dy).
struct View {
  std::string name;
  double minx, miny, dx, dy;
  int cols, rows;
  int jul = 0, jul_save = 0, invert = 0;
  int maxit = 300, bailout = 4;
  ComplexValue julia{0, 0};
  ComplexValue c0{0, 0};  // the carried constant
};

// Per formula a parameter point whose orbit settles on an attracting cycle
// (or fixed point, for the escape formulas) and so runs to the count limit;
// found by a search of the plane with the scalar formulas.
struct Island {
  int formula;
  double re, im;
};
constexpr Island kIslands[] = {
    {1, -0.1, 0.1},      {2, -0.05, -0.45},    {3, -0.12, -0.57},    {4, 0.03, -0.525},
    {5, -0.25, -1.45}, {6, 0.315, -1.665},   {7, -0.36, -0.69},    {8, -0.315, -0.345},
    {9, 0.21, -0.315},   {10, -0.27, -1.26},   {11, 0.33, -1.08},    {12, -0.585, -0.9},
    {13, -0.24, -1.08},  {14, -0.255, -0.675}, {15, -0.705, -0.645}, {16, -0.75, -0.7},
    {17, -0.105, -0.87}, {18, -0.585, -1.38},  {19, -0.84, -0.81},   {20, -0.27, -2.37},
    {21, 0.72, -1.755},  {22, -0.315, -1.425}, {23, 0, -1.77},       {24, 0, -2.2},
    {25, -0.855, -1.485}, {26, -1.155, -1.155}, {27, 0, -1.365},     {28, -0.185, -1.77},
    {29, -0.33, -1.23},  {30, -0.185, -1.77},  {31, -0.42, -1.005},  {32, 1.23, -1.11},
    {33, -0.39, -1.05}, {34, -0.135, -1.08}, {35, -0.2, -1.295},
};

// 7 by 7 pixels around the island's point, at a count limit past the
// first keep step of the cycle check.
View island_view(const Island& i) {
  View v{"island", i.re - 3e-5, i.im - 3e-5, 1e-5, 1e-5, 7, 7};
  v.maxit = 3000;
  return v;
}

// Quarter steps over -2..2: 0, the whole numbers and the half-way points
// lie exactly on pixels (fixed points, cycles, zero denominators).
View exact_grid(std::string name) { return View{std::move(name), -2, -2, 0.125, 0.125, 33, 33}; }

std::vector<View> views(int formula) {
  std::vector<View> v;
  for (const Island& i : kIslands)
    if (i.formula == formula) v.push_back(island_view(i));
  v.push_back(View{"start-up view", -2.4, -1.5, 3.6 / 46, 3.0 / 34, 47, 35});
  {
    View g = exact_grid("exact grid, maxit 3000");
    g.maxit = 3000;
    v.push_back(g);
  }
  {
    View g = exact_grid("inverted exact grid (0 becomes 0/0)");
    g.invert = 1;
    g.maxit = 2000;
    v.push_back(g);
  }
  {
    View g{"julia", -1.6, -1.2, 3.2 / 40, 2.4 / 30, 41, 31};
    g.jul = 1;
    g.julia = {-0.12, 0.66};
    g.maxit = 2500;
    v.push_back(g);
  }
  {
    View g{"julia, carried constant", -1.6, -1.2, 3.2 / 20, 2.4 / 14, 21, 15};
    g.jul = 1;
    g.jul_save = 1;
    g.c0 = {0.3, -0.5};
    g.maxit = 1500;
    v.push_back(g);
  }
  {
    View g{"huge values, huge bailout (infinities)", -1e300, -1e300, 1e299, 1e299, 21, 21};
    g.bailout = 1000000000;
    v.push_back(g);
  }
  {
    View g = exact_grid("huge bailout on the exact grid");
    g.bailout = 2147483647;
    g.maxit = 1200;
    v.push_back(g);
  }
  for (int maxit : {2, 3, 0})
    v.push_back(View{"maxit " + std::to_string(maxit), -2, -2, 0.5, 0.5, 9, 9, 0, 0, 0, maxit});
  return v;
}

RenderJob make_job(int formula, const View& v) {
  RenderJob job;
  job.op.maxit = effective_maxit(v.maxit);
  job.op.bailout = v.bailout;
  job.op.jul = v.jul;
  job.op.jul_save = v.jul_save;
  job.fn = formula_function(formula, false);
  job.minx = v.minx;
  job.miny = v.miny;
  job.deltax = v.dx;
  job.deltay = v.dy;
  job.bInvert = v.invert;
  job.julia = v.julia;
  return job;
}

std::vector<PixelPos> all_pixels(const View& v) {
  std::vector<PixelPos> px;
  for (int row = 0; row < v.rows; ++row)
    for (int col = 0; col < v.cols; ++col) px.push_back({col, row});
  return px;
}

// How the scalar orbits of a view ended, to show that the views reach
// every way out of the loop.
struct Outcomes {
  int by_test = 0, by_count = 0, non_finite = 0;
};

std::vector<unsigned char> scalar_colours(const RenderJob& job, const View& v, Outcomes& seen) {
  std::vector<unsigned char> out;
  Orbit o;
  for (const PixelPos& p : all_pixels(v)) {
    ComplexValue c = v.c0;
    out.push_back(static_cast<unsigned char>(compute_pixel(job, o, p.col, p.row, c)));
    if (o.n_color > job.op.maxit) {
      ++seen.by_count;
    } else {
      ++seen.by_test;
    }
    if (!std::isfinite(o.z.re) || !std::isfinite(o.z.im)) ++seen.non_finite;
  }
  return out;
}

TEST(Lanes, TheCpuHasAUnit) {
  // Every x86-64 CPU this is built for has SSE4 at least; elsewhere the
  // scalar formulas draw and this names none.
  const std::vector<int64_t> units = lane_units_here();
  EXPECT_GE(units.size(), 1u);
  EXPECT_STRNE(lane_unit(), "none");
  for (size_t u = 0; u < units.size(); ++u) std::printf("unit %zu: %s\n", u, hwy::TargetName(units[u]));
}

TEST(Lanes, EveryFormulaEqualsTheScalarPathOnEveryUnit) {
  const std::atomic<bool> no_abort{false};
  const std::vector<int64_t> units = lane_units_here();
  for (int f = 1; f < kFormulaCount; ++f) {
    Outcomes seen;
    long long repeats = 0;
    for (const View& v : views(f)) {
      const RenderJob job = make_job(f, v);
      ASSERT_TRUE(lanes_cover(job, v.jul != 0 && v.jul_save != 0)) << f;
      const std::vector<unsigned char> want = scalar_colours(job, v, seen);
      const std::vector<PixelPos> px = all_pixels(v);
      for (int64_t unit : units) {
        const LanePick pick(unit);
        SCOPED_TRACE("formula " + std::to_string(f) + ", " + v.name + ", " + lane_unit());
        std::vector<unsigned char> got(px.size(), 77);
        LaneStats stats;
        const int n = lanes_compute(job, px.data(), static_cast<int>(px.size()), v.c0, got.data(), no_abort, &stats,
                                    LaneTuning{true});
        EXPECT_EQ(n, static_cast<int>(px.size()));
        int diffs = 0;
        for (size_t i = 0; i < px.size(); ++i)
          if (got[i] != want[i] && ++diffs <= 3)
            ADD_FAILURE() << "pixel (" << px[i].col << ", " << px[i].row << "): scalar " << int(want[i])
                          << ", lanes " << int(got[i]);
        EXPECT_EQ(diffs, 0);
        if (unit == units.front()) repeats += stats.repeats;
      }
    }
    SCOPED_TRACE("formula " + std::to_string(f));
    EXPECT_GT(seen.by_test, 0);
    EXPECT_GT(seen.by_count, 0);
    EXPECT_GT(seen.non_finite, 0);
    EXPECT_GT(repeats, 0);
    std::printf("formula %02d: %d by test, %d by count, %d non-finite, %lld ended by the cycle check\n", f,
                seen.by_test, seen.by_count, seen.non_finite, repeats);
  }
}

// The filters that the lanes carry, with every formula on every unit: the
// ones whose completion reads only the final z and count (5, 15, 16) and
// the ones whose rule traps a value at every step: the bubbles (2, 6, 8),
// dual bubbles (7), stalks (1, 9) and rings (10, 11, 12, 14). The views
// reach the traps and both sides of every completion (early, at the
// limit). The other filters stay with the scalar formulas.
TEST(Lanes, TheFiltersOnTheLanes) {
  for (int filter = 0; filter < kFilterCount; ++filter) {
    RenderJob probe = make_job(1, exact_grid("probe"));
    probe.filtered = filter != 0;
    probe.op.filter = filter;
    probe.fn = formula_function(1, probe.filtered);
    const bool carried = filter != 3 && filter != 4 && filter != 13 && filter < 17;
    EXPECT_EQ(lanes_cover(probe, false), filter == 0 || carried) << filter;
  }
}

class LanesFilter : public ::testing::TestWithParam<int> {};

TEST_P(LanesFilter, EveryFormulaEqualsTheScalarPathOnEveryUnit) {
  const std::atomic<bool> no_abort{false};
  const std::vector<int64_t> units = lane_units_here();
  const int filter = GetParam();
  for (int f = 1; f < kFormulaCount; ++f) {
    Outcomes seen;
    int trapped = 0, pixels = 0, ended_by_count = 0, ended_by_test = 0;
    for (const View& v : views(f)) {
      RenderJob job = make_job(f, v);
      job.filtered = true;
      job.op.filter = filter;
      job.fn = formula_function(f, true);
      ASSERT_TRUE(lanes_cover(job, v.jul != 0 && v.jul_save != 0)) << f;
      const std::vector<unsigned char> want = scalar_colours(job, v, seen);
      {
        Orbit o;
        for (const PixelPos& p : all_pixels(v)) {
          ComplexValue c = v.c0;
          start_pixel(job, o, p.col, p.row, c);
          job.fn(o, job.op);
          ++pixels;
          if (o.n_color_x > 0 || o.n_color_y > 0 || o.n_color_z > 0) ++trapped;
          // How the orbit ended, before the completion rewrites n_color.
          if (o.n_color > job.op.maxit) {
            ++ended_by_count;
          } else {
            ++ended_by_test;
          }
        }
      }
      const std::vector<PixelPos> px = all_pixels(v);
      for (int64_t unit : units) {
        const LanePick pick(unit);
        SCOPED_TRACE("formula " + std::to_string(f) + ", filter " + std::to_string(filter) + ", " + v.name + ", " +
                     lane_unit());
        std::vector<unsigned char> got(px.size(), 77);
        const int n = lanes_compute(job, px.data(), static_cast<int>(px.size()), v.c0, got.data(), no_abort, nullptr,
                                    LaneTuning{true});
        EXPECT_EQ(n, static_cast<int>(px.size()));
        int diffs = 0;
        for (size_t i = 0; i < px.size(); ++i)
          if (got[i] != want[i] && ++diffs <= 3)
            ADD_FAILURE() << "pixel (" << px[i].col << ", " << px[i].row << "): scalar " << int(want[i]) << ", lanes "
                          << int(got[i]);
        EXPECT_EQ(diffs, 0);
      }
    }
    SCOPED_TRACE("formula " + std::to_string(f) + ", filter " + std::to_string(filter));
    EXPECT_GT(ended_by_test, 0);
    EXPECT_GT(ended_by_count, 0);
    if (filter != 5 && filter != 15 && filter != 16) {
      // The trap is met by some orbits and missed by others.
      EXPECT_GT(trapped, 0);
      EXPECT_LT(trapped, pixels);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LaneFilters, LanesFilter, ::testing::Values(1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16));

// The cycle check only ends orbits early: the same pictures with and
// without it, on every unit; with it the island pixels end at a repeat.
TEST(Lanes, CycleCheckChangesNoPixel) {
  const std::atomic<bool> no_abort{false};
  const std::vector<int64_t> units = lane_units_here();
  for (const Island& i : kIslands) {
    View v = island_view(i);
    v.maxit = 20000;
    const RenderJob job = make_job(i.formula, v);
    const std::vector<PixelPos> px = all_pixels(v);
    for (int64_t unit : units) {
      const LanePick pick(unit);
      SCOPED_TRACE("formula " + std::to_string(i.formula) + ", " + lane_unit());
      std::vector<unsigned char> with(px.size()), without(px.size());
      LaneStats with_stats, without_stats;
      lanes_compute(job, px.data(), static_cast<int>(px.size()), v.c0, with.data(), no_abort, &with_stats,
                    LaneTuning{true});
      lanes_compute(job, px.data(), static_cast<int>(px.size()), v.c0, without.data(), no_abort, &without_stats,
                    LaneTuning{false});
      EXPECT_EQ(with, without);
      EXPECT_GT(with_stats.repeats, 0);
      EXPECT_EQ(without_stats.repeats, 0);
    }
  }
}

// Abort: a stopped call returns, every pixel it finished has its colour and
// every other one 255, and it reports how many it finished. Half the pixels
// end at once (a point far out), half never end (an island's point, maxit
// at the cap, cycle check off).
TEST(Lanes, AbortLeavesUnfinishedPixels) {
  const std::vector<int64_t> units = lane_units_here();
  for (const Island& island : kIslands) {
    const int f = island.formula;
    if (f != 1 && f != 3 && f != 15 && f != 2 && f != 26 && f != 33) continue;
    View v{"abort", island.re, island.im, 1e15 - island.re, 1, 2, 1};
    v.maxit = 2147483647;
    const RenderJob job = make_job(f, v);
    std::vector<PixelPos> px;
    for (int i = 0; i < 24; ++i) px.push_back({i % 2 == 0 ? 1 : 0, 0});
    std::vector<unsigned char> want(px.size());
    Orbit o;
    for (size_t i = 0; i < px.size(); i += 2) {
      ComplexValue c{0, 0};
      want[i] = static_cast<unsigned char>(compute_pixel(job, o, px[i].col, px[i].row, c));
    }
    for (int64_t unit : units) {
      const LanePick pick(unit);
      SCOPED_TRACE("formula " + std::to_string(f) + ", " + lane_unit());
      std::atomic<bool> abort{false};
      std::vector<unsigned char> got(px.size(), 77);
      std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        abort.store(true);
      });
      const int n = lanes_compute(job, px.data(), static_cast<int>(px.size()), v.c0, got.data(), abort, nullptr,
                                  LaneTuning{false});
      stopper.join();
      int done = 0;
      for (size_t i = 0; i < px.size(); ++i) {
        if (got[i] == 255) continue;
        ++done;
        EXPECT_EQ(i % 2, 0u) << "pixel " << i << " never ends, yet has colour " << int(got[i]);
        EXPECT_EQ(got[i], want[i]) << "pixel " << i;
      }
      EXPECT_EQ(n, done);
      EXPECT_LT(n, static_cast<int>(px.size()));
      // Stopped before the call: nothing is computed.
      std::vector<unsigned char> none(px.size(), 77);
      EXPECT_EQ(lanes_compute(job, px.data(), static_cast<int>(px.size()), v.c0, none.data(), abort, nullptr,
                              LaneTuning{true}),
                0);
      EXPECT_EQ(none, std::vector<unsigned char>(px.size(), 255));
    }
  }
}

}  // namespace

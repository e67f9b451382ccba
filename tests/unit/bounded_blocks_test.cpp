// Proven blocks: a block said to run to the count limit does so pixel for
// pixel (compute_pixel's own loop), the proof says so where it should,
// its count is exact at the last step, and rows drawn with the proofs
// equal rows drawn without them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/bounded_blocks.h"
#include "engine/engine.h"
#include "engine/job.h"
#include "picture_buffer.h"
#include "startup_state.h"

namespace {

struct View {
  std::string name;
  double cx, cy, width;  // height: width * h / w
  int maxit;
  int bailout = 4;
  bool julia = false;
  double jr = 0, ji = 0;
};

FractalState view_state(const View& v, int w, int h) {
  FractalState s = startup_state(w, h);
  s.minx = v.cx - v.width / 2;
  s.maxx = v.cx + v.width / 2;
  s.miny = v.cy - v.width * h / w / 2;
  s.maxy = v.cy + v.width * h / w / 2;
  s.maxit = v.maxit;
  s.bailout = v.bailout;
  if (v.julia) {
    s.jul = 1;
    s.jul_save = 0;
    s.CRMID_JUL = v.jr;
    s.CIMID_JUL = v.ji;
  }
  return s;
}

// Views where blocks of every kind meet: interiors of attracting cycles,
// the slow orbits of the seahorse valley at three depths, a parabolic
// point, the rabbit's Julia set, a wide bailout, few iterations.
std::vector<View> views() {
  return {
      {"start-up", -0.5, 0.0, 3.5, 256},
      {"cardioid edge", 0.25, 0.0, 0.02, 2000},
      {"valley 1e-2", -0.7436438870371587, 0.1318259042053119, 1e-2, 1000},
      {"valley 1e-6", -0.7436438870371587, 0.1318259042053119, 2e-6, 1000},
      {"valley 1e-9", -0.7436438870371587, 0.1318259042053119, 1e-9, 1000},
      {"bulb contact", -0.75, 0.0, 1e-3, 5000},
      {"bailout 16", -1.25, 0.0, 0.6, 300, 16},
      {"three steps", -0.5, 0.0, 3.5, 3},
      {"rabbit", 0.0, 0.0, 2.4, 500, 4, true, -0.123, 0.745},
      {"rabbit edge", 0.32, 0.05, 4e-3, 2000, 4, true, -0.123, 0.745},
  };
}

// Views whose pixels that run to the limit lie mostly in blocks the ball
// holds (near the parabolic points orbits settle too slowly for it).
bool proves_much(const View& v) {
  return v.name == "cardioid edge" || v.name == "valley 1e-9" || v.name == "rabbit edge";
}

TEST(BoundedBlocks, EveryPixelOfAProvenBlockRunsToTheCountLimit) {
  constexpr int kW = 160, kH = 96;
  for (const View& v : views()) {
    SCOPED_TRACE(v.name);
    FractalState s = view_state(v, kW, kH);
    const RenderJob job = prepare_render(s);
    ASSERT_TRUE(blocks_provable(job, false));
    long long proven = 0, limit = 0;  // over blocks of 8, 16 and 32
    Orbit o;
    std::vector<int> runs(kW * kH);
    for (int row = 0; row < kH; ++row)
      for (int col = 0; col < kW; ++col) {
        ComplexValue c = s.c;
        compute_pixel(job, o, col, row, c);
        runs[row * kW + col] = o.n_color == v.maxit + 1;
        limit += runs[row * kW + col];
      }
    for (int size : {8, 16, 32})
      for (int r0 = 0; r0 < kH; r0 += size)
        for (int c0 = 0; c0 < kW; c0 += size) {
          if (!block_stays_bounded(job, c0, c0 + size, r0, r0 + size)) continue;
          proven += size * size;
          for (int row = r0; row < r0 + size; ++row)
            for (int col = c0; col < c0 + size; ++col)
              ASSERT_TRUE(runs[row * kW + col]) << "block " << size << " at (" << c0 << ", " << r0 << "), pixel ("
                                                << col << ", " << row << ")";
        }
    // The views with wide areas that run to the limit have blocks proven.
    if (proves_much(v)) {
      EXPECT_GT(proven, limit / 2);
    }
  }
}

// A tiny block around a point whose orbit leaves at test k: with the count
// limit just past that test every pixel runs to it and the block is proven;
// one later the last test lets them leave and it is not.
TEST(BoundedBlocks, TheLastTestCounts) {
  struct Point {
    double cx, cy;
  };
  for (const Point& p : {Point{0.2501, 0.0}, Point{0.26, 0.0}, Point{-0.75, 0.001}}) {
    SCOPED_TRACE(std::to_string(p.cx) + ", " + std::to_string(p.cy));
    View v{"tiny", p.cx, p.cy, 1e-13, 100000};
    FractalState s = view_state(v, 16, 16);
    RenderJob job = prepare_render(s);
    Orbit o;
    ComplexValue c = s.c;
    compute_pixel(job, o, 8, 8, c);
    const int leaves = o.n_color;  // the test at count leaves - 1 failed
    ASSERT_LT(leaves, v.maxit) << "the point must leave";
    for (int maxit : {leaves - 1, leaves}) {
      job.op.maxit = maxit;
      bool all_run = true;
      for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col) {
          ComplexValue pc = s.c;
          compute_pixel(job, o, col, row, pc);
          all_run = all_run && o.n_color == maxit + 1;
        }
      EXPECT_EQ(all_run, maxit == leaves - 1) << "leaves " << leaves;
      EXPECT_EQ(block_stays_bounded(job, 0, 16, 0, 16), all_run) << "maxit " << maxit;
    }
  }
}

TEST(BoundedBlocks, NotTakenWhereTheColourIsMoreThanTheCount) {
  FractalState s = view_state(views()[0], 64, 64);
  EXPECT_TRUE(blocks_provable(prepare_render(s), false));
  EXPECT_FALSE(blocks_provable(prepare_render(s), true));
  FractalState f = s;
  f.filter = 5;
  EXPECT_FALSE(blocks_provable(prepare_render(f), false));
  FractalState inv = s;
  inv.bInvert = 1;
  EXPECT_FALSE(blocks_provable(prepare_render(inv), false));
  FractalState other = s;
  other.formula = 10;
  EXPECT_FALSE(blocks_provable(prepare_render(other), false));
}

// Rows with and without the proofs, on sizes that cut tiles and blocks at
// the edges, from a first row inside the picture (a poster's band).
TEST(BoundedBlocks, RowsAreTheSameWithAndWithoutProofs) {
  for (const View& v : views())
    for (int threads : {1, 3}) {
      SCOPED_TRACE(v.name + " threads " + std::to_string(threads));
      constexpr int kW = 203, kH = 150, y0 = 13, y1 = 147;
      FractalState s = view_state(v, kW, kH);
      const RenderJob job = prepare_render(s);
      WorkerPool pool(threads);
      Picture with(kW, y1 - y0, 77), without(kW, y1 - y0, 77);
      EngineConfig on, off;
      off.prove_blocks = false;
      const RowsReport a = render_rows(pool, job, s.c, y0, y1, with.lines.data(), on);
      const RowsReport b = render_rows(pool, job, s.c, y0, y1, without.lines.data(), off);
      EXPECT_EQ(b.proven, 0);
      EXPECT_EQ(with.px, without.px);
      if (proves_much(v)) {
        EXPECT_GT(a.proven, 0);
      }
    }
}

// A picture cut into bands (a poster's shares, with cuts through tiles and
// blocks) proves in each band what the whole picture proves of its rows:
// the proven counts add up to the whole picture's, and the pixels agree.
TEST(BoundedBlocks, BandsProveWhatTheWholePictureProves) {
  constexpr int kW = 203, kH = 150;
  const std::vector<std::vector<int>> cuts = {
      {0, 47, 94, 141, 150}, {0, 1, 2, 65, 150}, {0, 63, 64, 65, 128, 129, 150}, {0, 16, 31, 75, 149, 150}};
  for (const View& v : views()) {
    FractalState s = view_state(v, kW, kH);
    const RenderJob job = prepare_render(s);
    WorkerPool pool(3);
    Picture whole(kW, kH, 77);
    const RowsReport all = render_rows(pool, job, s.c, 0, kH, whole.lines.data());
    if (proves_much(v)) {
      EXPECT_GT(all.proven, 0) << v.name;
    }
    for (const std::vector<int>& cut : cuts) {
      SCOPED_TRACE(v.name + " cut at " + std::to_string(cut[1]) + ", " + std::to_string(cut[2]));
      Picture bands(kW, kH, 77);
      long long proven = 0;
      for (size_t k = 0; k + 1 < cut.size(); ++k)
        proven += render_rows(pool, job, s.c, cut[k], cut[k + 1], bands.lines.data() + cut[k]).proven;
      EXPECT_EQ(proven, all.proven);
      EXPECT_EQ(bands.px, whole.px);
    }
  }
}

}  // namespace

namespace {

// Blocks of attracting cycles are proven for any count limit: their sets
// come back inside a kept one long before it, and every pixel of them
// runs to that limit.
TEST(BoundedBlocks, CyclesAreProvenForAnyLimit) {
  const View cycles[] = {
      {"cardioid", -0.2, 0.1, 0.3, 200000},
      {"period 2", -1.0, 0.05, 0.2, 200000},
      {"rabbit", 0.0, 0.0, 0.6, 200000, 4, true, -0.123, 0.745},
  };
  constexpr int kW = 48, kH = 32;
  for (const View& v : cycles) {
    SCOPED_TRACE(v.name);
    FractalState s = view_state(v, kW, kH);
    const RenderJob job = prepare_render(s);
    long long proven = 0;
    Orbit o;
    for (int r0 = 0; r0 < kH; r0 += 16)
      for (int c0 = 0; c0 < kW; c0 += 16) {
        if (!block_stays_bounded(job, c0, c0 + 16, r0, r0 + 16)) continue;
        proven += 256;
        for (int row = r0; row < r0 + 16; ++row)
          for (int col = c0; col < c0 + 16; ++col) {
            ComplexValue c = s.c;
            compute_pixel(job, o, col, row, c);
            ASSERT_EQ(o.n_color, v.maxit + 1) << "pixel (" << col << ", " << row << ")";
          }
      }
    EXPECT_GT(proven, 0);
  }
}

}  // namespace

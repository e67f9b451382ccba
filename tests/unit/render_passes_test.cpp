// The interlaced pass scheme: order, block fills, clipping, progress values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/job.h"
#include "explorer/core/status_text.h"
#include "tests/unit/guarded_raster.h"
#include "tests/unit/startup_state.h"

namespace {

// A formula that tells the pixels apart: with the view 0..w-1 by 0..h-1 the
// point of pixel (x, y) is exactly (x, y). It counts how often each pixel is
// computed and gives it the count id_count(x, y), which folds to itself.
int id_count(int x, int y) { return 3 + (x * 7 + y * 13) % 250; }

struct IdRecorder {
  int w = 0, h = 0;
  std::vector<int> computes;
  int stray = 0;  // calls for a point that is no pixel
  long long total = 0;
};
IdRecorder* g_id = nullptr;

void id_formula(Orbit& o, const OrbitParams&) {
  const int x = static_cast<int>(o.z.re), y = static_cast<int>(o.z.im);
  ++g_id->total;
  if (x != o.z.re || y != o.z.im || x < 0 || y < 0 || x >= g_id->w || y >= g_id->h) {
    ++g_id->stray;
    return;
  }
  ++g_id->computes[static_cast<size_t>(y) * g_id->w + x];
  o.n_color = id_count(x, y);
}

struct IdRender {
  FractalState s;
  IdRecorder rec;
  RenderJob job;

  IdRender(int w, int h) : s(startup_state(w, h)) {
    s.minx = 0;
    s.maxx = w - 1;
    s.miny = 0;
    s.maxy = h - 1;
    rec.w = w;
    rec.h = h;
    rec.computes.assign(static_cast<size_t>(w) * h, 0);
    job = prepare_render(s);
    job.fn = &id_formula;
    g_id = &rec;
  }
  ~IdRender() { g_id = nullptr; }
};

// Records the bitmap and the progress line at the start of every pass.
struct SnapshotHost {
  GuardedRaster* bmp;
  FractalState* s;
  std::vector<std::vector<unsigned char>> pictures;
  std::vector<std::string> lines;
  void before_pass() {
    pictures.push_back(bmp->pixels());
    lines.push_back(progress_text(*s, false));
  }
  bool after_pixel() { return false; }
};

// Row-order render of every pixel through compute_pixel, no pass scheme.
std::vector<unsigned char> row_order_render(const FractalState& start) {
  FractalState s = start;
  const RenderJob job = prepare_render(s);
  Orbit o;
  std::vector<unsigned char> out;
  for (int row = 0; row < s.maxrow; ++row)
    for (int col = 0; col < s.maxcol; ++col)
      out.push_back(static_cast<unsigned char>(compute_pixel(job, o, col, row, s.c)));
  return out;
}

int distinct_values(const std::vector<unsigned char>& v) {
  bool seen[256] = {};
  int n = 0;
  for (unsigned char x : v)
    if (!seen[x]) seen[x] = true, ++n;
  return n;
}

}  // namespace

struct Size {
  int w, h;
};

class PassSchemeSizes : public ::testing::TestWithParam<Size> {};

TEST_P(PassSchemeSizes, CompleteRenderEqualsRowOrderRender) {
  const Size sz = GetParam();
  FractalState s = startup_state(sz.w, sz.h);
  const std::vector<unsigned char> expected = row_order_render(s);
  GuardedRaster bmp(sz.w, sz.h);
  render_complete(s, bmp.raster());
  EXPECT_EQ(bmp.pixels(), expected);
  EXPECT_EQ(bmp.damaged_guards(), 0);
  if (sz.w * sz.h >= 1000) {
    EXPECT_GT(distinct_values(expected), 20);  // a real picture, not a flat one
  }
}

TEST_P(PassSchemeSizes, EveryPixelIsComputedOnceAndNothingOutsideIsWritten) {
  const Size sz = GetParam();
  IdRender r(sz.w, sz.h);
  GuardedRaster bmp(sz.w, sz.h);
  Orbit o;
  NoHost host;
  run_passes(r.s, r.job, o, bmp.raster(), host);
  EXPECT_EQ(r.rec.stray, 0);
  EXPECT_EQ(bmp.damaged_guards(), 0);
  EXPECT_EQ(r.s.num_pixls, static_cast<double>(sz.w) * sz.h);
  for (int y = 0; y < sz.h; ++y)
    for (int x = 0; x < sz.w; ++x) {
      ASSERT_EQ(r.rec.computes[static_cast<size_t>(y) * sz.w + x], 1) << "pixel " << x << "," << y;
      ASSERT_EQ(bmp.at(x, y), id_count(x, y)) << "pixel " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PassSchemeSizes,
                         ::testing::Values(Size{320, 240}, Size{321, 241}, Size{322, 243}, Size{7, 5}, Size{1, 1},
                                           Size{1, 240}, Size{320, 1}));

// The block fills seen at the start of the pass after each filling pass.
// After (0,0) every pixel holds its 4x4 block's top left pixel; after (1,1)
// the pixels with x and y mod 4 in 1..3 hold the value at (1,1) of their
// block; after (2,2) those with both in 2..3 the value at (2,2).
TEST(PassScheme, BlockFillsAfterTheFillingPasses) {
  for (const Size sz : {Size{320, 240}, Size{321, 241}, Size{6, 7}}) {
    IdRender r(sz.w, sz.h);
    GuardedRaster bmp(sz.w, sz.h);
    Orbit o;
    SnapshotHost host{&bmp, &r.s, {}, {}};
    run_passes(r.s, r.job, o, bmp.raster(), host);
    ASSERT_EQ(host.pictures.size(), 16u);
    const auto& after00 = host.pictures[1];
    const auto& after11 = host.pictures[6];
    const auto& after22 = host.pictures[11];
    for (int y = 0; y < sz.h; ++y)
      for (int x = 0; x < sz.w; ++x) {
        const size_t i = static_cast<size_t>(y) * sz.w + x;
        const int bx = x - x % 4, by = y - y % 4;
        ASSERT_EQ(after00[i], id_count(bx, by)) << sz.w << "x" << sz.h << " pixel " << x << "," << y;
        if (x % 4 >= 1 && y % 4 >= 1) {
          ASSERT_EQ(after11[i], id_count(bx + 1, by + 1)) << x << "," << y;
        }
        if (x % 4 >= 2 && y % 4 >= 2) {
          ASSERT_EQ(after22[i], id_count(bx + 2, by + 2)) << x << "," << y;
        }
      }
    EXPECT_EQ(bmp.damaged_guards(), 0);
  }
}

TEST(PassScheme, AfterTheFirstPassOfTheStartUpViewBlocksHoldTheirTopLeftValue) {
  FractalState s = startup_state();
  const std::vector<unsigned char> full = row_order_render(s);
  GuardedRaster bmp(320, 240);
  const RenderJob job = prepare_render(s);
  Orbit o;
  SnapshotHost host{&bmp, &s, {}, {}};
  run_passes(s, job, o, bmp.raster(), host);
  ASSERT_EQ(host.pictures.size(), 16u);
  const auto& after00 = host.pictures[1];
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(after00[static_cast<size_t>(y) * 320 + x], full[static_cast<size_t>(y - y % 4) * 320 + (x - x % 4)])
          << x << "," << y;
}

TEST(PassScheme, TheBitmapKeepsItsContentsUntilComputed) {
  IdRender r(8, 8);
  GuardedRaster bmp(8, 8, 77);
  Orbit o;
  SnapshotHost host{&bmp, &r.s, {}, {}};
  run_passes(r.s, r.job, o, bmp.raster(), host);
  EXPECT_EQ(host.pictures[0], std::vector<unsigned char>(64, 77));
}

TEST(PassScheme, ProgressLinesOf320By240) {
  FractalState s = startup_state();
  GuardedRaster bmp(320, 240);
  const RenderJob job = prepare_render(s);
  EXPECT_EQ(s.max_pixls, 76800.0);
  Orbit o;
  SnapshotHost host{&bmp, &s, {}, {}};
  run_passes(s, job, o, bmp.raster(), host);
  ASSERT_EQ(host.lines.size(), 16u);
  const std::string pad16(16, ' ');
  EXPECT_EQ(host.lines[0], "%=0 kr=00, kc=00, Row = 000" + pad16);
  EXPECT_EQ(host.lines[1], "%=6 kr=00, kc=01, Row = 240" + pad16);
  EXPECT_EQ(host.lines[4], "%=25 kr=01, kc=00, Row = 240" + pad16);
  EXPECT_EQ(host.lines[15], "%=94 kr=03, kc=03, Row = 243" + pad16);
  EXPECT_EQ(progress_text(s, true), "%=100 kr=04, kc=04, Row = 243 [Complete]     ");
  EXPECT_EQ(s.num_pixls, 76800.0);
}

// A host that aborts as Space does: after `stop_after` pixels it sets the
// progress values as do_fractal_abort does and asks to stop.
struct AbortHost {
  FractalState* s;
  int stop_after;
  int pixels = 0;
  void before_pass() {}
  bool after_pixel() {
    if (++pixels < stop_after) return false;
    s->row = s->HEIGTH_BM;
    s->col = s->WIDTH_BM;
    s->kr = 5;
    s->kc = 5;
    return true;
  }
};

TEST(PassScheme, AbortStopsAfterTheCurrentPixel) {
  IdRender r(320, 240);
  GuardedRaster bmp(320, 240);
  Orbit o;
  AbortHost host{&r.s, 4801};
  run_passes(r.s, r.job, o, bmp.raster(), host);
  EXPECT_EQ(r.rec.total, 4801);
  EXPECT_EQ(host.pixels, 4801);
  EXPECT_EQ(r.s.kr, 6);
  EXPECT_EQ(r.s.kc, 6);
  EXPECT_EQ(r.s.row, 244);
  EXPECT_EQ(progress_text(r.s, true), "%=6 kr=06, kc=06, Row = 244 [Stopped]      ");
  // The first pixel of pass (0,1) is in, its neighbour still shows the block.
  EXPECT_EQ(bmp.at(1, 0), id_count(1, 0));
  EXPECT_EQ(bmp.at(5, 0), id_count(4, 0));
  EXPECT_EQ(bmp.at(2, 0), id_count(0, 0));
}

TEST(PassScheme, ABitmapSmallerThanTheRenderIsNotReadOrWrittenOutside) {
  IdRender r(320, 240);
  GuardedRaster bmp(101, 50);
  Orbit o;
  NoHost host;
  run_passes(r.s, r.job, o, bmp.raster(), host);
  EXPECT_EQ(bmp.damaged_guards(), 0);
  EXPECT_EQ(r.rec.stray, 0);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool inside = x < 101 && y < 50;
      ASSERT_EQ(r.rec.computes[static_cast<size_t>(y) * 320 + x], inside ? 1 : 0) << x << "," << y;
      if (inside) {
        ASSERT_EQ(bmp.at(x, y), id_count(x, y));
      }
    }
}

TEST(PassScheme, ABitmapLargerThanTheRenderKeepsItsOtherPixels) {
  IdRender r(10, 6);
  GuardedRaster bmp(13, 9, 200);
  Orbit o;
  NoHost host;
  run_passes(r.s, r.job, o, bmp.raster(), host);
  EXPECT_EQ(bmp.damaged_guards(), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(bmp.at(x, y), (x < 10 && y < 6) ? id_count(x, y) : 200) << x << "," << y;
}

// Folding of the final count into a colour index.
TEST(ColourFolding, Table) {
  struct Case {
    int n_color, index, background_index;
  };
  const Case cases[] = {
      {256, 254, 254}, {257, 254, 254}, {300, 211, 211}, {511, 1, 0},  {512, 1, 0},  {-1, 1, 0},
      {2, 2, 2},       {3, 3, 3},       {254, 254, 254}, {255, 254, 254}, {0, 1, 0}, {767, 254, 254},
      {-256, 254, 254}, {-2, 1, 1},     {2147483647, 1, 0}, {-2147483647 - 1, 1, 0}, {1000, 23, 23},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_colour(c.n_color, 0), c.index) << c.n_color;
    EXPECT_EQ(fold_colour(c.n_color, 5), c.index) << c.n_color;
    EXPECT_EQ(fold_colour(c.n_color, -1), c.background_index) << c.n_color;
  }
}

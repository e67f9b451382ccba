// The batch picture against the explorer core's own complete render
// (run_passes, single thread), for every way the batch renderer can draw it:
// the core's compute_pixel on worker threads, and the vector lanes of
// formula 01 with and without the cycle check, on the best and the narrowest vector unit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "engine/batch_render.h"
#include "lane_pick.h"
#include "picture_buffer.h"

namespace {

// The explorer's complete render of s, as plot_fractal runs it.
Picture explorer_render(FractalState& s) {
  box_coordinates(s);
  Picture p(s.WIDTH_BM, s.HEIGTH_BM, 0);
  render_complete(s, p.raster());
  s.jul_save = s.jul;
  return p;
}

// Starts from a bitmap full of 77 so that an unwritten pixel shows.
Picture batch_render(FractalState& s, const BatchConfig& cfg, BatchReport* report = nullptr) {
  box_coordinates(s);
  Picture p(s.WIDTH_BM, s.HEIGTH_BM, 77);
  const BatchReport rep = render_batch(s, p.raster(), cfg);
  if (report) *report = rep;
  return p;
}

bool same_bits(ComplexValue a, ComplexValue b) { return std::memcmp(&a, &b, sizeof a) == 0; }

FractalState small_state(int w, int h) {
  FractalState s;
  batch_start_state(s);
  s.WIDTH_BM = w;
  s.HEIGTH_BM = h;
  return s;
}

struct Case {
  std::string name;
  std::function<void(FractalState&)> setup;
};

void seahorse(FractalState& s, int maxit) {
  const double cx = -0.7436438870371587, cy = 0.1318259042053119;
  s.minx = cx - 1.5e-5;
  s.maxx = cx + 1.5e-5;
  s.miny = cy - 1.125e-5;
  s.maxy = cy + 1.125e-5;
  s.maxit = maxit;
}

// A 5 by 5 view whose pixels lie on the whole numbers -2..2, 0 included.
void integer_grid(FractalState& s) {
  s.WIDTH_BM = s.HEIGTH_BM = 5;
  s.minx = s.miny = -2;
  s.maxx = s.maxy = 2;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (int f : {1, 3, 10, 17, 21, 26, 35})
    v.push_back({"formula " + std::to_string(f), [f](FractalState& s) { s.formula = f; }});
  for (int filter : {5, 10, 21}) {
    v.push_back({"formula 1 filter " + std::to_string(filter), [filter](FractalState& s) { s.filter = filter; }});
    v.push_back({"formula 26 filter " + std::to_string(filter), [filter](FractalState& s) {
                   s.formula = 26;
                   s.filter = filter;
                 }});
  }
  v.push_back({"julia fresh", [](FractalState& s) {
                 s.jul = 1;
                 s.jul_save = 0;
                 s.CRMID_JUL = -0.8;
                 s.CIMID_JUL = 0.156;
               }});
  v.push_back({"julia fresh formula 17", [](FractalState& s) {
                 s.formula = 17;
                 s.jul = 1;
                 s.jul_save = 0;
                 s.CRMID_JUL = 0.3;
                 s.CIMID_JUL = -0.4;
               }});
  v.push_back({"julia carried", [](FractalState& s) {
                 s.jul = 1;
                 s.jul_save = 1;
                 s.c = ComplexValue{-0.123, 0.745};
                 s.CRMID_JUL = 5;  // not used: the carried c is
               }});
  v.push_back({"julia carried formula 3 filter 10", [](FractalState& s) {
                 s.formula = 3;
                 s.filter = 10;
                 s.jul = 1;
                 s.jul_save = 1;
                 s.c = ComplexValue{0.2, 0.5};
               }});
  v.push_back({"inverted plane through 0", [](FractalState& s) {
                 integer_grid(s);
                 s.bInvert = 1;
               }});
  v.push_back({"inverted plane", [](FractalState& s) {
                 s.bInvert = 1;
                 s.minx = -1.1;
                 s.maxx = 3.3;
               }});
  v.push_back({"inverted fresh julia", [](FractalState& s) {
                 s.bInvert = 1;
                 s.jul = 1;
                 s.CRMID_JUL = -0.75;
                 s.CIMID_JUL = 0.1;
               }});
  v.push_back({"inverted carried julia filter 5", [](FractalState& s) {
                 s.bInvert = 1;
                 s.filter = 5;
                 s.jul = 1;
                 s.jul_save = 1;
                 s.c = ComplexValue{-0.75, 0.1};
               }});
  v.push_back({"reversed view", [](FractalState& s) {
                 std::swap(s.minx, s.maxx);
                 std::swap(s.miny, s.maxy);
                 s.maxit = 500;
               }});
  v.push_back({"size 1 by 1", [](FractalState& s) { s.WIDTH_BM = s.HEIGTH_BM = 1; }});
  v.push_back({"size 3 by 2", [](FractalState& s) {
                 s.WIDTH_BM = 3;
                 s.HEIGTH_BM = 2;
               }});
  v.push_back({"size 2 by 7", [](FractalState& s) {
                 s.WIDTH_BM = 2;
                 s.HEIGTH_BM = 7;
               }});
  v.push_back({"deep view, long orbits", [](FractalState& s) { seahorse(s, 3000); }});
  v.push_back({"integer points, maxit 3000", [](FractalState& s) {
                 integer_grid(s);
                 s.maxit = 3000;
               }});
  v.push_back({"start-up view, maxit 4000", [](FractalState& s) { s.maxit = 4000; }});
  v.push_back({"julia with a big inside, maxit 2500", [](FractalState& s) {
                 s.jul = 1;
                 s.CRMID_JUL = -0.12;
                 s.CIMID_JUL = 0.66;
                 s.maxit = 2500;
               }});
  for (int maxit : {-7, 0, 2, 3, 4, 33})
    v.push_back({"maxit " + std::to_string(maxit), [maxit](FractalState& s) { s.maxit = maxit; }});
  for (int bailout : {-3, 0, 1, 1000000000})
    v.push_back({"bailout " + std::to_string(bailout), [bailout](FractalState& s) { s.bailout = bailout; }});
  v.push_back({"maxit at the cap", [](FractalState& s) {
                 integer_grid(s);
                 s.minx = 3;  // the view 3..2: every point escapes at once
                 s.maxit = 2147483647;
               }});
  return v;
}

// narrowest: the lanes on the narrowest unit of this CPU (128 bits) even
// where a wider one is there.
struct Mode {
  const char* name;
  bool vector, cycle, narrowest;
};
constexpr Mode kModes[] = {
    {"core", false, true, false},
    {"lanes", true, true, false},
    {"lanes without cycle check", true, false, false},
    {"narrowest lanes", true, true, true},
};

void expect_same_render(const Case& c, int threads, const Mode& mode, int w = 61, int h = 45) {
  SCOPED_TRACE(c.name + ", " + mode.name + ", " + std::to_string(threads) + " threads");
  FractalState a = small_state(w, h);
  c.setup(a);
  FractalState b = a;
  const Picture want = explorer_render(a);
  BatchConfig cfg;
  cfg.threads = threads;
  cfg.vector = mode.vector;
  cfg.cycle_check = mode.cycle;
  BatchReport rep;
  const LanePick pick(mode.narrowest ? lane_units_here().back() : 0);
  const Picture got = batch_render(b, cfg, &rep);
  EXPECT_FALSE(rep.sequential);
  ASSERT_EQ(want.px.size(), got.px.size());
  int diffs = 0;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      if (want.at(x, y) != got.at(x, y) && ++diffs <= 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): explorer " << int(want.at(x, y)) << ", batch "
                      << int(got.at(x, y));
  EXPECT_EQ(diffs, 0);
  EXPECT_TRUE(same_bits(a.c, b.c)) << "c: explorer (" << a.c.re << ", " << a.c.im << "), batch (" << b.c.re << ", "
                                   << b.c.im << ")";
  EXPECT_EQ(a.jul_save, b.jul_save);
  EXPECT_EQ(a.deltax, b.deltax);
  EXPECT_EQ(a.deltay, b.deltay);
}

TEST(BatchRender, EqualsTheExplorersCompleteRender) {
  for (const Case& c : cases())
    for (int threads : {1, 2, 7})
      for (const Mode& mode : kModes) expect_same_render(c, threads, mode);
}

// The big bitmap shape of the explorer (4:3) at a size the lanes fill many
// times over, so that lanes are refilled across row ends and drained.
TEST(BatchRender, LargerPictureOnEveryPath) {
  const Case deep{"deep", [](FractalState& s) { seahorse(s, 2000); }};
  const Case start{"start-up view", [](FractalState&) {}};
  for (const Case* c : {&deep, &start})
    for (const Mode& mode : kModes) expect_same_render(*c, 3, mode, 240, 180);
}

TEST(BatchRender, FormulaOneUsesTheLanesWhereTheCpuHasThem) {
  FractalState s = small_state(20, 10);
  BatchReport rep;
  batch_render(s, BatchConfig{}, &rep);
  EXPECT_EQ(rep.lanes, std::string(lane_unit()) != "none");
  // Filter 5 reads only the final z: on the lanes too. Filter 3's rule
  // reads every z and stays with the scalar formulas.
  s.filter = 5;
  batch_render(s, BatchConfig{}, &rep);
  EXPECT_EQ(rep.lanes, std::string(lane_unit()) != "none");
  s.filter = 3;
  batch_render(s, BatchConfig{}, &rep);
  EXPECT_FALSE(rep.lanes);
}

// Values worked out by hand from the iteration rules, on the whole numbers
// of the 5 by 5 grid: 0, -1, i and -i never escape (0 stays, -1 goes
// -1, 0, -1, ...; i goes -1 + i, -i, -1 + i, ...), 1 escapes after one step
// (1, then 2: n_color 4), and 2, -2 and -2 - 2i fail the first test
// (n_color 3). With maxit 300 the four bounded points get n_color 301,
// index 511 - 301 = 210; with maxit 5000, n_color 5001 folds to
// 5001 - 9 * 512 = 393, index 511 - 393 = 118, and their orbits repeat
// exactly, so the cycle check ends exactly these four early.
TEST(BatchRender, HandWorkedPixels) {
  for (const Mode& mode : kModes)
    for (int maxit : {300, 5000}) {
      SCOPED_TRACE(std::string(mode.name) + ", maxit " + std::to_string(maxit));
      FractalState s = small_state(5, 5);
      integer_grid(s);
      s.maxit = maxit;
      BatchConfig cfg;
      cfg.threads = 2;
      cfg.vector = mode.vector;
      cfg.cycle_check = mode.cycle;
      BatchReport rep;
      const LanePick pick(mode.narrowest ? lane_units_here().back() : 0);
      const Picture p = batch_render(s, cfg, &rep);
      const int bounded = maxit == 300 ? 210 : 118;
      EXPECT_EQ(p.at(2, 2), bounded);  // 0
      EXPECT_EQ(p.at(1, 2), bounded);  // -1
      EXPECT_EQ(p.at(2, 3), bounded);  // i (row 3 lies on +1)
      EXPECT_EQ(p.at(2, 1), bounded);  // -i
      EXPECT_EQ(p.at(3, 2), 4);        // 1
      EXPECT_EQ(p.at(4, 2), 3);        // 2
      EXPECT_EQ(p.at(0, 2), 3);        // -2
      EXPECT_EQ(p.at(0, 0), 3);        // -2 - 2i
      const bool cut = rep.lanes && mode.cycle && maxit == 5000;
      EXPECT_EQ(rep.repeats, cut ? 4 : 0);
    }
}

// The pixel computed last: pass (kr, kc) = (min(3, rows - 1), min(3, cols - 1)),
// its last row and column.
TEST(BatchRender, LastPixelOfThePassOrder) {
  struct {
    int cols, rows, col, row;
  } table[] = {{10, 7, 7, 3}, {3, 2, 2, 1}, {1, 1, 0, 0}, {320, 240, 319, 239}, {321, 241, 319, 239},
               {4, 9, 3, 7},  {5, 3, 3, 2}};
  for (const auto& t : table) {
    int col = -1, row = -1;
    ASSERT_TRUE(last_pixel_in_pass_order(t.cols, t.rows, col, row));
    EXPECT_EQ(col, t.col) << t.cols << " x " << t.rows;
    EXPECT_EQ(row, t.row) << t.cols << " x " << t.rows;
  }
  int col, row;
  EXPECT_FALSE(last_pixel_in_pass_order(0, 5, col, row));
}

// The shared state a render leaves, worked out from the rules.
TEST(BatchRender, SharedStateAfterTheRender) {
  // Parameter plane: c is the point of the last pixel, (7, 3) of 10 by 7.
  {
    FractalState s = small_state(10, 7);
    s.minx = -2;
    s.maxx = 1;
    s.miny = -1;
    s.maxy = 1.5;
    BatchConfig cfg;
    cfg.threads = 7;
    batch_render(s, cfg);
    const double dx = (1.0 - -2.0) / 9, dy = (1.5 - -1.0) / 6;
    EXPECT_TRUE(same_bits(s.c, ComplexValue{-2 + 7 * dx, -1 + 3 * dy}));
    EXPECT_EQ(s.jul_save, 0);
  }
  // A fresh Julia frame with inversion: c = 1 / (CRMID_JUL, CIMID_JUL), and
  // from now on it is carried (jul_save = 1).
  {
    FractalState s = small_state(9, 6);
    s.jul = 1;
    s.jul_save = 0;
    s.bInvert = 1;
    s.CRMID_JUL = 0.5;
    s.CIMID_JUL = -0.25;
    BatchConfig cfg;
    cfg.threads = 2;
    batch_render(s, cfg);
    const double q = 0.5 * 0.5 + 0.25 * 0.25;
    EXPECT_TRUE(same_bits(s.c, ComplexValue{0.5 / q, 0.25 / q}));
    EXPECT_EQ(s.jul_save, 1);
    // The next render keeps that constant and inverts only z.
    FractalState e = s;
    const Picture want = explorer_render(e);
    const Picture got = batch_render(s, cfg);
    EXPECT_EQ(want.px, got.px);
    EXPECT_TRUE(same_bits(s.c, ComplexValue{0.5 / q, 0.25 / q}));
  }
  // A carried constant stays as it is.
  {
    FractalState s = small_state(9, 6);
    s.jul = 1;
    s.jul_save = 1;
    s.c = ComplexValue{-0.4, 0.6};
    s.CRMID_JUL = 3;
    BatchConfig cfg;
    cfg.threads = 3;
    batch_render(s, cfg);
    EXPECT_TRUE(same_bits(s.c, ComplexValue{-0.4, 0.6}));
    EXPECT_EQ(s.jul_save, 1);
  }
}

TEST(BatchRender, ProgressReachesTheCallerOnItsThread) {
  FractalState s = small_state(200, 150);
  seahorse(s, 2000);
  BatchConfig cfg;
  cfg.threads = 2;
  double last = -1;
  bool monotone = true;
  cfg.on_progress = [&](double share) {
    monotone = monotone && share >= last && share <= 1.0;
    last = share;
  };
  FractalState e = s;
  const Picture want = explorer_render(e);
  const Picture got = batch_render(s, cfg);
  EXPECT_TRUE(monotone);
  EXPECT_EQ(want.px, got.px);
}

// The case that also runs alone under ThreadSanitizer (ctest -L tsan).
TEST(BatchThreads, SevenWorkersMatchTheExplorer) {
  const Case deep{"deep", [](FractalState& s) { seahorse(s, 1500); }};
  const Case julia{"carried julia, filter 21", [](FractalState& s) {
                     s.filter = 21;
                     s.jul = 1;
                     s.jul_save = 1;
                     s.c = ComplexValue{-0.8, 0.156};
                   }};
  for (const Case* c : {&deep, &julia})
    for (const Mode& mode : kModes) expect_same_render(*c, 7, mode, 64, 48);
}

}  // namespace

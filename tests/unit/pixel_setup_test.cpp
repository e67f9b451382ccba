// The per-pixel set-up of a render: the point, the constant in parameter-plane
// and Julia mode, the inversion, and the degenerate cases.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "engine/job.h"
#include "tests/unit/guarded_raster.h"
#include "tests/unit/startup_state.h"

namespace {

// Records what the formula receives.
struct Seen {
  ComplexValue z, c;
  int n_color;
};
std::vector<Seen>* g_seen = nullptr;
void recording_formula(Orbit& o, const OrbitParams&) { g_seen->push_back({o.z, o.c, o.n_color}); }

// Escape count of the quadratic map by its rules: the count starts at 2 and
// goes up on every pass; the test is on the value the last step left.
int quadratic_count(ComplexValue z, ComplexValue c, int maxit) {
  int n = 2;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < maxit)) return n;
    if (!(z.re * z.re + z.im * z.im < 4.0)) return n;
    z = ComplexValue{z.re * z.re - z.im * z.im + c.re, z.im * z.re + z.im * z.re + c.im};
  }
}

ComplexValue inverse(ComplexValue w) {
  const double d = w.re * w.re + w.im * w.im;
  return {w.re / d, -w.im / d};
}

// Runs compute_pixel over the bitmap in row order with the recording
// formula; the state's c carries from pixel to pixel as in a render.
std::vector<Seen> record_render(FractalState& s) {
  std::vector<Seen> seen;
  g_seen = &seen;
  RenderJob job = prepare_render(s);
  job.fn = &recording_formula;
  Orbit o;
  for (int row = 0; row < s.maxrow; ++row)
    for (int col = 0; col < s.maxcol; ++col) compute_pixel(job, o, col, row, s.c);
  g_seen = nullptr;
  return seen;
}

ComplexValue point_of(const FractalState& s, int col, int row) {
  return {s.minx + col * s.deltax, s.miny + row * s.deltay};
}

}  // namespace

TEST(PixelSetup, ParameterPlaneStartsEveryPixelAtItsOwnPoint) {
  FractalState s = startup_state(8, 6);
  const std::vector<Seen> seen = record_render(s);
  ASSERT_EQ(seen.size(), 48u);
  EXPECT_EQ(seen[0].z, (ComplexValue{s.minx, s.miny}));
  EXPECT_EQ(seen[0].c, (ComplexValue{s.minx, s.miny}));
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3.0);
  EXPECT_EQ(s.miny, -1.75);
  EXPECT_DOUBLE_EQ(seen.back().z.re, 7.0 / 3.0);
  EXPECT_DOUBLE_EQ(seen.back().z.im, 1.75);
  for (const Seen& v : seen) {
    EXPECT_EQ(v.z, v.c);
    EXPECT_EQ(v.n_color, 2);
  }
}

TEST(PixelSetup, JuliaWithInversionLoadsTheInvertedConstantThenKeepsIt) {
  FractalState s = startup_state(6, 4);
  s.jul = 1;
  s.jul_save = 0;
  s.bInvert = 1;
  s.CRMID_JUL = 0.5;
  s.CIMID_JUL = -0.5;
  s.c = ComplexValue{9, 9};  // a stale constant that must not be used
  // 1 / (0.5 - 0.5i) = (0.5 + 0.5i) / 0.5 = 1 + i.
  const ComplexValue inverted_c{1.0, 1.0};

  std::vector<Seen> seen = record_render(s);
  ASSERT_EQ(seen.size(), 24u);
  for (int row = 0, i = 0; row < 4; ++row)
    for (int col = 0; col < 6; ++col, ++i) {
      const ComplexValue p = inverse(point_of(s, col, row));
      EXPECT_EQ(seen[i].c, inverted_c);
      EXPECT_DOUBLE_EQ(seen[i].z.re, p.re);
      EXPECT_DOUBLE_EQ(seen[i].z.im, p.im);
    }
  EXPECT_EQ(s.c, inverted_c);

  // The render ends with jul_save = jul: the next one keeps c as it is and
  // inverts only z.
  s.jul_save = s.jul;
  s.CRMID_JUL = -3;  // no longer read
  seen = record_render(s);
  for (int row = 0, i = 0; row < 4; ++row)
    for (int col = 0; col < 6; ++col, ++i) {
      const ComplexValue p = inverse(point_of(s, col, row));
      EXPECT_EQ(seen[i].c, inverted_c);
      EXPECT_DOUBLE_EQ(seen[i].z.re, p.re);
      EXPECT_DOUBLE_EQ(seen[i].z.im, p.im);
    }
}

TEST(PixelSetup, JuliaWithoutInversionUsesTheConstantAndThePoint) {
  FractalState s = startup_state(5, 3);
  s.jul = 1;
  s.jul_save = 0;
  s.CRMID_JUL = -0.75;
  s.CIMID_JUL = 0.125;
  std::vector<Seen> seen = record_render(s);
  for (int row = 0, i = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col, ++i) {
      EXPECT_EQ(seen[i].c, (ComplexValue{-0.75, 0.125}));
      EXPECT_EQ(seen[i].z, point_of(s, col, row));
    }
  s.jul_save = 1;
  s.c = ComplexValue{0.25, -0.5};  // as a parameter file would restore it
  seen = record_render(s);
  for (const Seen& v : seen) EXPECT_EQ(v.c, (ComplexValue{0.25, -0.5}));
}

TEST(PixelSetup, ParameterPlaneWithInversionInvertsPointAndConstant) {
  FractalState s = startup_state(4, 4);
  s.bInvert = 1;
  const std::vector<Seen> seen = record_render(s);
  for (int row = 0, i = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col, ++i) {
      const ComplexValue p = inverse(point_of(s, col, row));
      EXPECT_DOUBLE_EQ(seen[i].z.re, p.re);
      EXPECT_DOUBLE_EQ(seen[i].z.im, p.im);
      EXPECT_EQ(seen[i].z, seen[i].c);
    }
}

TEST(PixelSetup, FormulaNumbersOutsideTheTableGiveIndexTwo) {
  for (const int f : {36, -1, 1000, INT_MIN}) {
    FractalState s = startup_state();
    s.formula = f;
    GuardedRaster bmp(320, 240, 99);
    render_complete(s, bmp.raster());
    EXPECT_EQ(bmp.pixels(), std::vector<unsigned char>(320 * 240, 2)) << "formula " << f;
  }
}

// The point 0 has no reciprocal: under inversion it becomes not-a-number,
// which fails the escape test at once (count 3, index 3).
TEST(PixelSetup, InversionOfZeroGivesADefinedColour) {
  FractalState s = startup_state(3, 3);
  s.minx = -1;
  s.maxx = 1;
  s.miny = -1;
  s.maxy = 1;
  s.bInvert = 1;
  GuardedRaster bmp(3, 3);
  render_complete(s, bmp.raster());
  EXPECT_EQ(bmp.at(1, 1), 3);
  // The other pixels iterate from their reciprocal (z = c).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      if (x == 1 && y == 1) continue;
      const ComplexValue p = inverse(ComplexValue{-1.0 + x, -1.0 + y});
      const int n = quadratic_count(p, p, 256);
      EXPECT_EQ(bmp.at(x, y), n > 254 ? 254 : n) << x << "," << y;
    }
}

// Julia mode with the start-up Julia constant 0 and inversion: c = 1/0 is
// not a number for every pixel. A point of modulus below 2 takes one step
// into not-a-number (index 4); the point 0 itself fails at once (index 3).
TEST(PixelSetup, InvertedJuliaConstantZeroGivesDefinedColours) {
  FractalState s = startup_state(3, 3);
  s.minx = -1;
  s.maxx = 1;
  s.miny = -1;
  s.maxy = 1;
  s.jul = 1;
  s.jul_save = 0;
  s.bInvert = 1;
  s.CRMID_JUL = s.CIMID_JUL = 0;
  GuardedRaster bmp(3, 3);
  render_complete(s, bmp.raster());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bmp.at(x, y), (x == 1 && y == 1) ? 3 : 4) << x << "," << y;
  EXPECT_TRUE(std::isnan(s.c.re));
}

// One column (or row): its step is 0 and it lies on minx (miny).
TEST(PixelSetup, OnePixelWideOrHighBitmapsLieOnTheFirstEdge) {
  struct Case {
    int w, h;
  };
  for (const Case cs : {Case{1, 5}, Case{5, 1}, Case{1, 1}}) {
    FractalState s = startup_state(cs.w, cs.h);
    s.minx = -1;
    s.maxx = 0.5;
    s.miny = -1;
    s.maxy = 1;
    GuardedRaster bmp(cs.w, cs.h);
    render_complete(s, bmp.raster());
    EXPECT_EQ(bmp.damaged_guards(), 0);
    const double dx = cs.w > 1 ? 1.5 / (cs.w - 1) : 0.0;
    const double dy = cs.h > 1 ? 2.0 / (cs.h - 1) : 0.0;
    for (int y = 0; y < cs.h; ++y)
      for (int x = 0; x < cs.w; ++x) {
        const ComplexValue p{-1 + x * dx, -1 + y * dy};
        const int n = quadratic_count(p, p, 256);
        EXPECT_EQ(bmp.at(x, y), n > 254 ? 254 : n) << cs.w << "x" << cs.h << " at " << x << "," << y;
      }
  }
}

TEST(PixelSetup, RenderStepsAndConstants) {
  FractalState s = startup_state(321, 241);
  s.maxsize = s.minsize = s.dif_test = 0;
  s.num_pixls = 12345;
  const RenderJob job = prepare_render(s);
  EXPECT_DOUBLE_EQ(s.deltax, (14.0 / 3.0) / 320);
  EXPECT_DOUBLE_EQ(s.deltay, 3.5 / 240);
  EXPECT_EQ(job.deltax, s.deltax);
  EXPECT_EQ(s.maxsize, 1e20);
  EXPECT_EQ(s.minsize, 1e-20);
  EXPECT_EQ(s.dif_test, 0.001);
  EXPECT_EQ(s.num_pixls, 0);
  EXPECT_EQ(s.max_pixls, 321.0 * 241.0);
}

TEST(PixelSetup, IterationLimitIsCappedBelowTheLargestInt) {
  FractalState s = startup_state(2, 2);
  s.maxit = INT_MAX;
  EXPECT_EQ(make_render_job(s).op.maxit, INT_MAX - 1);
  s.maxit = 1000;
  EXPECT_EQ(make_render_job(s).op.maxit, 1000);
  s.maxit = INT_MIN;
  EXPECT_EQ(make_render_job(s).op.maxit, INT_MIN);
}

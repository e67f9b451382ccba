// The keys and mouse actions added to the command loop: Page Up and Down on
// the iteration limit, the mouse wheel's zoom about the pointer and F's fit
// to the screen.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "explorer/core/navigation.h"

namespace {

TEST(PageKeys, DoubleAndHalveWithinTheIntRangeAndNeverBelowTwo) {
  struct Case {
    int maxit, up, down;
  };
  const Case cases[] = {
      {256, 512, 128},
      {1024, 2048, 512},
      {3, 6, 2},  // 3 / 2 = 1, held at 2
      {2, 4, 2},
      {1, 2, 2},
      {0, 2, 2},
      {-10, 2, 2},  // Down can take the limit below 0
      {INT_MIN, 2, 2},
      {1073741823, 2147483646, 536870911},
      {1073741824, INT_MAX, 536870912},  // 2^31 would overflow
      {INT_MAX, INT_MAX, 1073741823},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_up_maxit(c.maxit), c.up) << c.maxit;
    EXPECT_EQ(page_down_maxit(c.maxit), c.down) << c.maxit;
  }
}

FractalState screen_state(int W, int H, int frame_w, int frame_h, int bm_w, int bm_h) {
  FractalState s;
  set_start_values(s);
  s.WIDTH = W;
  s.HEIGTH = H;
  s.WIDTH_R = frame_w;
  s.HEIGTH_R = frame_h;
  s.WIDTH_BM = bm_w;
  s.HEIGTH_BM = bm_h;
  box_coordinates(s);
  return s;
}

TEST(Wheel, FramePositionsMapToBitmapPixelsAsTheFrameStretchesThem) {
  const FractalState s = screen_state(640, 480, 320, 240, 1920, 1440);  // frame at (160, 120)
  EXPECT_EQ(frame_column(s, 160), 0);
  EXPECT_EQ(frame_column(s, 161), 6);
  EXPECT_EQ(frame_column(s, 479), 1914);
  EXPECT_EQ(frame_column(s, 159), -6);  // left of the frame: the same rule
  EXPECT_EQ(frame_row(s, 120), 0);
  EXPECT_EQ(frame_row(s, 359), 1434);
}

// The plane point the renderer gives bitmap pixel (col, row).
double point_x(const FractalState& s, int col) { return s.minx + col * ((s.maxx - s.minx) / (s.maxcol - 1)); }
double point_y(const FractalState& s, int row) { return s.miny + row * ((s.maxy - s.miny) / (s.maxrow - 1)); }

TEST(Wheel, ThePointUnderThePointerStaysExactly) {
  // Views whose pixel steps are powers of two, so every value is exact and
  // the point must come back bit for bit.
  struct Case {
    int W, H, frame_w, frame_h, bm_w, bm_h, mx, my, notches;
  };
  const Case cases[] = {
      {640, 480, 320, 240, 320, 240, 300, 200, 1},
      {640, 480, 320, 240, 320, 240, 160, 120, -1},  // the frame's corner
      {640, 480, 320, 240, 320, 240, 479, 359, 2},   // the opposite corner
      {800, 600, 320, 240, 1920, 1440, 555, 300, 1},
      {1024, 768, 798, 598, 798, 598, 900, 100, 1},  // pointer above the frame
      {1024, 768, 798, 598, 798, 598, 512, 384, -2},
  };
  for (const Case& c : cases) {
    FractalState s = screen_state(c.W, c.H, c.frame_w, c.frame_h, c.bm_w, c.bm_h);
    const double step = std::ldexp(1.0, -7);
    s.minx = -2.0;
    s.maxx = s.minx + (c.bm_w - 1) * step;
    s.miny = -1.5;
    s.maxy = s.miny + (c.bm_h - 1) * step;
    const int col = frame_column(s, c.mx), row = frame_row(s, c.my);
    const double px = point_x(s, col), py = point_y(s, row);
    const double old_minx = s.minx, old_maxy = s.maxy;
    wheel_zoom(s, c.mx, c.my, c.notches);
    EXPECT_EQ(point_x(s, col), px) << c.W << " " << c.mx << " " << c.notches;
    EXPECT_EQ(point_y(s, row), py) << c.H << " " << c.my << " " << c.notches;
    EXPECT_EQ((s.maxx - s.minx) / (s.maxcol - 1), std::ldexp(step, -c.notches));
    EXPECT_EQ(s.minx_save, old_minx);  // the old view is the undo copy
    EXPECT_EQ(s.maxy_save, old_maxy);
    EXPECT_EQ(s.CRMID, (s.minx + s.maxx) / 2);
    EXPECT_EQ(s.CIMID, (s.miny + s.maxy) / 2);
  }
}

TEST(Wheel, OnTheStartViewThePointStaysToRounding) {
  FractalState s = screen_state(640, 480, 320, 240, 320, 240);
  const int mx = 333, my = 171;
  const int col = frame_column(s, mx), row = frame_row(s, my);
  const double px = point_x(s, col), py = point_y(s, row);
  wheel_zoom(s, mx, my, 1);
  EXPECT_NEAR(point_x(s, col), px, 1e-15);
  EXPECT_NEAR(point_y(s, row), py, 1e-15);
  EXPECT_NEAR(s.maxx - s.minx, 7.0 / 3, 1e-15);  // half of 14/3
  wheel_zoom(s, mx, my, -1);                      // and back out
  EXPECT_NEAR(s.minx, -7.0 / 3, 1e-15);
  EXPECT_NEAR(s.maxy, 1.75, 1e-15);
}

TEST(Fit, LargestEvenFrameWithTheViewsProportions) {
  struct Case {
    int W, H, bm_w, bm_h;
    int want_w, want_h;
  };
  // The frame rectangle may use rows 84 .. H - 17 (the status text ends at
  // row 82, the progress line starts at H - 15, one free row each) and
  // columns 2 .. W - 3; centred, the top binds: a frame of 2m rows has its
  // rectangle from H/2 - m - 1, so m = H/2 - 85 (and W/2 - 3 across).
  const Case cases[] = {
      // 4:3 views: 4k by 3k, k even, 3k <= 2m.
      {640, 480, 320, 240, 408, 306},    // m = 155: k <= 103
      {800, 600, 320, 240, 568, 426},    // m = 215: k <= 143
      {1024, 768, 320, 240, 792, 594},   // m = 299: k <= 199
      {640, 480, 240, 320, 228, 304},    // portrait 3:4, 4k <= 310: k <= 77
      {640, 480, 1600, 300, 608, 114},   // 16:3, the width binds: 16k <= 634
      {640, 480, 321, 241, 412, 310},          // 321:241 fits once only: the aspect rounded, 310 * 1.332 = 412.9
  };
  for (const Case& c : cases) {
    FractalState s = screen_state(c.W, c.H, 320, 240, c.bm_w, c.bm_h);
    adjust_coords(s);  // a view with the bitmap's proportions
    const FitSize f = fit_size(s);
    EXPECT_EQ(f.w, c.want_w) << c.W << "x" << c.H << " " << c.bm_w << "x" << c.bm_h;
    EXPECT_EQ(f.h, c.want_h) << c.W << "x" << c.H << " " << c.bm_w << "x" << c.bm_h;
    s.WIDTH_R = s.WIDTH_BM = f.w;
    s.HEIGTH_R = s.HEIGTH_BM = f.h;
    box_coordinates(s);
    EXPECT_GE(s.TOP - 1, 84);
    EXPECT_LE(s.BOTTOM, c.H - 17);
    EXPECT_GE(s.LEFT - 1, 2);
    EXPECT_LE(s.RIGHT, c.W - 3);
  }
}

TEST(Fit, AViewOfAnotherShapeGetsItsAspectRounded) {
  // A 1.5:1 view (from a parameter file, say) on a 320x240 bitmap: 310
  // rows, 465 columns rounded to the even 466.
  FractalState s = screen_state(640, 480, 320, 240, 320, 240);
  s.minx = -1.5;
  s.maxx = 1.5;
  s.miny = -1.0;
  s.maxy = 1.0;
  FitSize f = fit_size(s);
  EXPECT_EQ(f.w, 466);
  EXPECT_EQ(f.h, 310);
  // A wide one: the width binds, 634 / 6 = 105.7 rounded to the even 106.
  s.maxx = 4.5;
  s.minx = -1.5;
  s.miny = -0.5;
  s.maxy = 0.5;
  f = fit_size(s);
  EXPECT_EQ(f.w, 634);
  EXPECT_EQ(f.h, 106);
}

TEST(Fit, AViewWithoutProportionsKeepsTheBitmapsAndATinyScreenKeepsTheFrame) {
  FractalState s = screen_state(640, 480, 320, 240, 320, 240);
  s.minx = s.maxx = 1.0;  // no width: the bitmap's 4:3
  FitSize f = fit_size(s);
  EXPECT_EQ(f.w, 408);
  EXPECT_EQ(f.h, 306);
  s = screen_state(160, 120, 320, 240, 320, 240);  // no room under the status lines
  f = fit_size(s);
  EXPECT_EQ(f.w, 320);
  EXPECT_EQ(f.h, 240);
}

}  // namespace

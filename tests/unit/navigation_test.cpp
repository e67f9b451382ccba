// The zoom box, the view commands and the view bookkeeping, with values
// worked out by hand for the start-up view on a 640x480 screen: frame at
// (160, 120), 320x240, view -7/3..7/3 by -1.75..1.75, 7/480 per pixel.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "explorer/core/navigation.h"
#include "explorer/core/status_text.h"
#include "panel/core/dialog_fields.h"
#include "startup_state.h"

namespace {

constexpr double kEps = 1e-12;

struct View {
  double minx, maxx, miny, maxy;
};

View view_of(const FractalState& s) { return {s.minx, s.maxx, s.miny, s.maxy}; }
View pending_of(const FractalState& s) { return {s.minx_new, s.maxx_new, s.miny_new, s.maxy_new}; }
View undo_of(const FractalState& s) { return {s.minx_save, s.maxx_save, s.miny_save, s.maxy_save}; }

void expect_view(const View& got, const View& want, const char* what) {
  EXPECT_NEAR(got.minx, want.minx, kEps) << what;
  EXPECT_NEAR(got.maxx, want.maxx, kEps) << what;
  EXPECT_NEAR(got.miny, want.miny, kEps) << what;
  EXPECT_NEAR(got.maxy, want.maxy, kEps) << what;
}

const View kStartView{-7.0 / 3, 7.0 / 3, -1.75, 1.75};
// Click at (300, 200), released at x 340: box (260, 170) to (340, 230).
const View kBoxRight{-0.875, 7.0 / 24, -49.0 / 48, -7.0 / 48};
// The same click released at x 260: box (340, 230) to (260, 170).
const View kBoxLeft{7.0 / 24, -0.875, -7.0 / 48, -49.0 / 48};

// A drag from (x, y) to release_x, as the command loop runs it.
ZoomBox drag(FractalState& s, int x, int y, int release_x) {
  ZoomBox b;
  start_zoom_box(b, x, y);
  zoom_box_corners(b, release_x, s.WIDTH_BM, s.HEIGTH_BM);
  end_zoom_box(s, b, release_x);
  return b;
}

// What do_fractal does to the view.
void do_fractal_view(FractalState& s) { copy_view_to_pending(s); }

}  // namespace

TEST(ZoomBox, DyTruncatesTowardsZero) {
  struct Case {
    int dx, w, h, dy;
  } cases[] = {
      {10, 320, 240, 7},    {-10, 320, 240, -7}, {40, 320, 240, 30}, {-40, 320, 240, -30},
      {1, 320, 240, 0},     {-1, 320, 240, 0},   {3, 1920, 1440, 2}, {10, 240, 320, 13},
      {-10, 240, 320, -13}, {10, 0, 240, 0},     {7, 5, -5, -7},
  };
  for (const Case& c : cases) EXPECT_EQ(zoom_box_dy(c.dx, c.w, c.h), c.dy) << c.dx << " " << c.w << "x" << c.h;
}

TEST(ZoomBox, HugeBitmapRatioDoesNotOverflow) {
  EXPECT_EQ(zoom_box_dy(1000, 1, INT_MAX), INT_MAX);
  EXPECT_EQ(zoom_box_dy(-1000, 1, INT_MAX), INT_MIN);
}

TEST(ZoomBox, CornersOfRightwardAndLeftwardDrags) {
  struct Case {
    int x, y, mouse_x;
    int x11, y11, x22, y22;
  } cases[] = {
      {300, 200, 340, 260, 170, 340, 230},
      {300, 200, 260, 340, 230, 260, 170},
      {300, 200, 300, 300, 200, 300, 200},
      // Corners beyond the top left edge are mirrored into the screen.
      {10, 5, 50, 30, 25, 50, 35},
      {10, 5, 0, 20, 12, 0, 2},
  };
  for (const Case& c : cases) {
    ZoomBox b;
    start_zoom_box(b, c.x, c.y);
    zoom_box_corners(b, c.mouse_x, 320, 240);
    EXPECT_EQ(b.x00, c.x);
    EXPECT_EQ(b.y00, c.y);
    EXPECT_EQ(b.x11, c.x11) << c.mouse_x;
    EXPECT_EQ(b.y11, c.y11) << c.mouse_x;
    EXPECT_EQ(b.x22, c.x22) << c.mouse_x;
    EXPECT_EQ(b.y22, c.y22) << c.mouse_x;
  }
}

TEST(ZoomBox, StartSetsEveryCornerToTheClick) {
  ZoomBox b;
  b.x33 = b.y44 = 99;
  start_zoom_box(b, 12, 34);
  for (int v : {b.x00, b.x11, b.x22, b.x33, b.x44}) EXPECT_EQ(v, 12);
  for (int v : {b.y00, b.y11, b.y22, b.y33, b.y44}) EXPECT_EQ(v, 34);
}

TEST(ZoomBox, RightwardDragGivesPendingViewAndClickPointCentre) {
  FractalState s = screen_start_state();
  const ZoomBox b = drag(s, 300, 200, 340);
  EXPECT_NEAR(b.deltar, 7.0 / 480, kEps);
  EXPECT_NEAR(b.deltai, 7.0 / 480, kEps);
  expect_view(pending_of(s), kBoxRight, "pending");
  EXPECT_NEAR(s.CRMID, -7.0 / 24, kEps);
  EXPECT_NEAR(s.CIMID, -7.0 / 12, kEps);
  expect_view(view_of(s), kStartView, "view");
  expect_view(undo_of(s), kStartView, "undo");
}

TEST(ZoomBox, LeftwardDragGivesReversedViewAndCentreBeyondTheFirstCorner) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 260);
  expect_view(pending_of(s), kBoxLeft, "pending");
  // The plane point of (380, 260), not of the click.
  EXPECT_NEAR(s.CRMID, 0.875, kEps);
  EXPECT_NEAR(s.CIMID, 7.0 / 24, kEps);
}

TEST(ZoomBox, EachAxisUsesItsOwnScale) {
  FractalState s = screen_start_state();
  // A view twice as tall as the frame's shape: y has 14/480 per pixel.
  s.miny = -3.5;
  s.maxy = 3.5;
  drag(s, 300, 200, 340);
  EXPECT_NEAR(s.minx_new, -0.875, kEps);
  EXPECT_NEAR(s.miny_new, -3.5 + 50 * 14.0 / 480, kEps);
  EXPECT_NEAR(s.maxy_new, -3.5 + 110 * 14.0 / 480, kEps);
}

TEST(ZoomBox, EndTakesThePointerXOnceMore) {
  FractalState s = screen_start_state();
  ZoomBox b;
  start_zoom_box(b, 300, 200);
  zoom_box_corners(b, 340, s.WIDTH_BM, s.HEIGTH_BM);
  // The pointer moved on to 350 before the release was seen: only x22 follows.
  end_zoom_box(s, b, 350);
  EXPECT_EQ(b.x11, 260);
  EXPECT_EQ(b.x22, 350);
  EXPECT_NEAR(s.maxx_new, -0.875 + 90 * 7.0 / 480, kEps);
  EXPECT_NEAR(s.maxy_new, -49.0 / 48 + 60 * 7.0 / 480, kEps);
}

TEST(AdjustCoords, MagnificationOneAndTwo) {
  struct Case {
    double mag, cx, cy;
    int jul, jul_save;
    View want;
  } cases[] = {
      {1.0, 0, 0, 0, 0, kStartView},
      {2.0, 0, 0, 0, 0, {-7.0 / 6, 7.0 / 6, -0.875, 0.875}},
      {2.0, 0.5, -0.25, 0, 0, {0.5 - 7.0 / 6, 0.5 + 7.0 / 6, -0.25 - 0.875, -0.25 + 0.875}},
      {1.0, 0.5, -0.25, 1, 1, {0.5 - 7.0 / 3, 0.5 + 7.0 / 3, -2.0, 1.5}},
      // A Julia frame not rendered yet centres on 0.
      {2.0, 0.5, -0.25, 1, 0, {-7.0 / 6, 7.0 / 6, -0.875, 0.875}},
  };
  for (const Case& c : cases) {
    FractalState s = screen_start_state();
    s.dMagnification = c.mag;
    s.CRMID = c.cx;
    s.CIMID = c.cy;
    s.jul = c.jul;
    s.jul_save = c.jul_save;
    adjust_coords(s);
    expect_view(view_of(s), c.want, "view");
    expect_view(undo_of(s), c.want, "undo");
    EXPECT_NEAR(s.rx_ratio, 7.0 / 6, kEps);
    EXPECT_NEAR(s.ry_ratio, 0.875, kEps);
  }
}

TEST(AdjustCoords, ShapeFollowsTheBitmap) {
  FractalState s = screen_start_state();
  s.WIDTH_BM = 240;
  s.HEIGTH_BM = 320;
  adjust_coords(s);
  // rx_ratio = (1 + 3/4) / 2 = 7/8, ry_ratio = (1 + 4/3) / 2 = 7/6.
  expect_view(view_of(s), {-1.75, 1.75, -7.0 / 3, 7.0 / 3}, "portrait");
}

TEST(Bookkeeping, AcceptCopiesPendingAndKeepsTheOldViewForUndo) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  accept_zoom(s);
  expect_view(view_of(s), kBoxRight, "view");
  expect_view(undo_of(s), kStartView, "undo");
  expect_view(pending_of(s), kBoxRight, "pending");
  EXPECT_NEAR(s.CRMID, -7.0 / 24, kEps);
  EXPECT_EQ(s.dMagnification, 1.0);
}

TEST(Bookkeeping, AcceptWithoutABoxRendersTheSameView) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  accept_zoom(s);
  accept_zoom(s);  // no box drawn since: pending is the view
  expect_view(view_of(s), kBoxRight, "view");
  expect_view(undo_of(s), kBoxRight, "undo");
}

TEST(Bookkeeping, AcceptInAnUnrenderedJuliaFrameOnlyResetsMagnification) {
  FractalState s = screen_start_state();
  s.jul = 1;
  s.jul_save = 0;
  s.dMagnification = 3.0;
  drag(s, 300, 200, 340);
  accept_zoom(s);
  expect_view(view_of(s), kStartView, "view");
  expect_view(undo_of(s), kStartView, "undo");
  EXPECT_EQ(s.dMagnification, 1.0);

  s.jul_save = 1;  // once rendered, the box zooms as usual
  accept_zoom(s);
  expect_view(view_of(s), kBoxRight, "view");
}

TEST(Bookkeeping, UndoTwiceRestoresTheSameViewBothTimes) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  accept_zoom(s);
  undo_zoom(s);
  do_fractal_view(s);
  expect_view(view_of(s), kStartView, "first U");
  expect_view(pending_of(s), kStartView, "pending after U");
  undo_zoom(s);
  do_fractal_view(s);
  expect_view(view_of(s), kStartView, "second U");
  expect_view(undo_of(s), kStartView, "undo copy");
}

TEST(Bookkeeping, ResetThenUndoStaysAtTheResetView) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  accept_zoom(s);
  s.dMagnification = 4.0;
  reset_view(s);
  do_fractal_view(s);
  expect_view(view_of(s), kStartView, "R");
  expect_view(pending_of(s), kStartView, "pending");
  expect_view(undo_of(s), kStartView, "undo");
  EXPECT_EQ(s.CRMID, 0.0);
  EXPECT_EQ(s.CIMID, 0.0);
  EXPECT_EQ(s.dMagnification, 1.0);
  undo_zoom(s);
  expect_view(view_of(s), kStartView, "R then U");
}

TEST(Bookkeeping, JuliaInTakesTheBoxCentreAndOutReturnsToThePlane) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  accept_zoom(s);
  s.jul_save = s.jul;  // the render of the zoomed view ends
  s.dMagnification = 4.0;
  switch_julia(s);
  do_fractal_view(s);
  EXPECT_EQ(s.jul, 1);
  EXPECT_EQ(s.jul_save, 0);
  EXPECT_NEAR(s.CRMID_JUL, -7.0 / 24, kEps);
  EXPECT_NEAR(s.CIMID_JUL, -7.0 / 12, kEps);
  EXPECT_EQ(s.dMagnification, 1.0);
  expect_view(view_of(s), kStartView, "Julia view");
  expect_view(pending_of(s), kStartView, "pending");
  expect_view(undo_of(s), kStartView, "undo");

  s.jul_save = s.jul;  // the Julia render ends
  switch_julia(s);
  do_fractal_view(s);
  EXPECT_EQ(s.jul, 0);
  EXPECT_EQ(s.jul_save, 0);
  EXPECT_EQ(s.CRMID, 0.0);
  EXPECT_EQ(s.CIMID, 0.0);
  EXPECT_NEAR(s.CRMID_JUL, -7.0 / 24, kEps);
  expect_view(view_of(s), kStartView, "plane view");
  expect_view(undo_of(s), kStartView, "undo");
}

TEST(Bookkeeping, JuliaAfterAnUnacceptedDragUsesTheDraggedCentre) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 260);
  switch_julia(s);
  EXPECT_NEAR(s.CRMID_JUL, 0.875, kEps);
  EXPECT_NEAR(s.CIMID_JUL, 7.0 / 24, kEps);
}

TEST(Bookkeeping, InvertAndSizesKeepTheViewAndDropTheBox) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  accept_zoom(s);
  drag(s, 200, 150, 210);  // a second box, not accepted
  toggle_invert(s);
  do_fractal_view(s);
  EXPECT_EQ(s.bInvert, 1);
  expect_view(view_of(s), kBoxRight, "view");
  expect_view(pending_of(s), kBoxRight, "pending");
  expect_view(undo_of(s), kStartView, "undo");
  toggle_invert(s);
  EXPECT_EQ(s.bInvert, 0);
}

TEST(Bookkeeping, DialogRebuildKeepsTheZoomLevelAndMovesTheCentre) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);  // a box a quarter of the frame each way
  accept_zoom(s);
  refresh_status_values(s);  // the render's status line
  EXPECT_NEAR(s.dMagnification, 4.0, 1e-9);
  DialogFields f;
  std::snprintf(f.the_Mid_X, sizeof f.the_Mid_X, "0.5");
  std::snprintf(f.the_Mid_Y, sizeof f.the_Mid_Y, "-0.25");
  apply_dialog_fields(s, f, kDialogDraw);
  do_fractal_view(s);
  const View want{0.5 - 7.0 / 12, 0.5 + 7.0 / 12, -0.25 - 7.0 / 16, -0.25 + 7.0 / 16};
  expect_view(view_of(s), want, "view");
  expect_view(pending_of(s), want, "pending");
  expect_view(undo_of(s), want, "undo");
  EXPECT_EQ(s.CRMID, 0.5);
  EXPECT_EQ(s.CIMID, -0.25);
}

TEST(Bookkeeping, MagnificationAfterADragDescribesTheView) {
  FractalState s = screen_start_state();
  drag(s, 300, 200, 340);
  refresh_status_values(s);
  EXPECT_NEAR(s.dMagnification, 1.0, 1e-12);
  accept_zoom(s);
  refresh_status_values(s);
  EXPECT_NEAR(s.dMagnification, 4.0, 1e-9);
  // A reversed view counts like its unreversed twin.
  drag(s, 300, 200, 260);
  accept_zoom(s);
  refresh_status_values(s);
  EXPECT_NEAR(s.dMagnification, 16.0, 1e-9);
}

TEST(Maxit, StepsByTenWithoutOverflow) {
  struct Case {
    int maxit, delta, want;
  } cases[] = {
      {256, 10, 266},  {256, -10, 246},           {5, -10, -5},
      {-5, -10, -15},  {INT_MAX - 3, 10, INT_MAX}, {INT_MAX, 10, INT_MAX},
      {INT_MIN + 3, -10, INT_MIN}, {INT_MIN, -10, INT_MIN}, {INT_MAX, -10, INT_MAX - 10},
  };
  for (const Case& c : cases) EXPECT_EQ(step_maxit(c.maxit, c.delta), c.want) << c.maxit << " " << c.delta;
}

// A click without a drag, or a drag too short to give the box a height,
// leaves a box of no size: accepting it changes nothing, not even the undo
// copy, and asks for no render.
TEST(Bookkeeping, ABoxOfNoSizeIsIgnored) {
  struct Case {
    const char* what;
    int release_x;  // click at (300, 200)
  } cases[] = {{"click", 300}, {"no height", 301}, {"no height leftwards", 299}};
  for (const Case& c : cases) {
    FractalState s = screen_start_state();
    drag(s, 300, 200, 340);
    ASSERT_TRUE(accept_zoom(s));
    drag(s, 300, 200, c.release_x);
    EXPECT_TRUE(pending_has_no_size(s)) << c.what;
    EXPECT_FALSE(accept_zoom(s)) << c.what;
    expect_view(view_of(s), kBoxRight, c.what);
    expect_view(undo_of(s), kStartView, c.what);
    refresh_status_values(s);
    EXPECT_TRUE(std::isfinite(s.dMagnification)) << c.what;
  }
  // A box of two by one pixels is a view.
  FractalState s = screen_start_state();
  drag(s, 300, 200, 302);
  EXPECT_FALSE(pending_has_no_size(s));
  EXPECT_TRUE(accept_zoom(s));
}

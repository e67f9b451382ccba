// Start values, the start-up pass through the dialog fields, the view
// rebuild and the frame geometry.
#include <gtest/gtest.h>

#include "fractal/fractal_state.h"
#include "panel/core/dialog_fields.h"

struct BoxCase {
  int screen_w, screen_h, frame_w, frame_h;
  int left, top, right, bottom;
};

// Each half is an integer division truncated towards zero.
const BoxCase kBoxes[] = {
    {640, 480, 320, 240, 160, 120, 480, 360},
    {640, 480, 321, 240, 160, 120, 480, 360},   // 320 - 160 and 320 + 160
    {641, 481, 321, 241, 160, 120, 480, 360},
    {800, 600, 320, 240, 240, 180, 560, 420},
    {1024, 768, 640, 480, 192, 144, 832, 624},
    {320, 200, 320, 240, 0, -20, 320, 220},
    {640, 480, 640, 480, 0, 0, 640, 480},
};

TEST(BoxCoordinates, FrameCentredOnTheScreen) {
  for (const BoxCase& b : kBoxes) {
    FractalState s;
    s.WIDTH = b.screen_w;
    s.HEIGTH = b.screen_h;
    s.WIDTH_R = b.frame_w;
    s.HEIGTH_R = b.frame_h;
    s.WIDTH_BM = 1920;
    s.HEIGTH_BM = 1440;
    box_coordinates(s);
    EXPECT_EQ(s.LEFT, b.left) << b.screen_w << "x" << b.screen_h << " frame " << b.frame_w << "x" << b.frame_h;
    EXPECT_EQ(s.TOP, b.top) << b.screen_w << "x" << b.screen_h;
    EXPECT_EQ(s.RIGHT, b.right) << b.screen_w << "x" << b.screen_h;
    EXPECT_EQ(s.BOTTOM, b.bottom) << b.screen_w << "x" << b.screen_h;
    EXPECT_EQ(s.maxcol, 1920);
    EXPECT_EQ(s.maxrow, 1440);
  }
}

TEST(StartValues, BeforeTheStartUpPass) {
  FractalState s;
  s.maxit = 7;
  s.formula = 9;
  s.jul = 1;
  s.bInvert = 1;
  s.CRMID = 3;
  s.dMagnification = 5;
  s.bLoading_prx = -1;
  set_start_values(s);
  EXPECT_EQ(s.bStartup, -1);
  EXPECT_EQ(s.bLoading_prx, 0);
  EXPECT_EQ(s.WIDTH_BM, 320);
  EXPECT_EQ(s.WIDTH_R, 320);
  EXPECT_EQ(s.WIDTH_INIT, 320);
  EXPECT_EQ(s.HEIGTH_BM, 240);
  EXPECT_EQ(s.HEIGTH_R, 240);
  EXPECT_EQ(s.HEIGTH_INIT, 240);
  EXPECT_EQ(s.formula, 1);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.jul, 0);
  EXPECT_EQ(s.jul_save, 0);
  EXPECT_EQ(s.bInvert, 0);
  EXPECT_EQ(s.itab, 20);
  EXPECT_EQ(s.bailout, 4);
  EXPECT_EQ(s.maxit, 256);
  EXPECT_EQ(s.dMagnification, 1.0);
  EXPECT_EQ(s.CRMID, 0);
  EXPECT_EQ(s.CIMID, 0);
  EXPECT_DOUBLE_EQ(s.rx_ratio, 7.0 / 6.0);
  EXPECT_DOUBLE_EQ(s.ry_ratio, 7.0 / 8.0);
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.maxx, 7.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.miny, -1.75);
  EXPECT_DOUBLE_EQ(s.maxy, 1.75);
  for (const double* copy : {&s.minx_new, &s.minx_save}) EXPECT_EQ(*copy, s.minx);
  for (const double* copy : {&s.maxx_new, &s.maxx_save}) EXPECT_EQ(*copy, s.maxx);
  for (const double* copy : {&s.miny_new, &s.miny_save}) EXPECT_EQ(*copy, s.miny);
  for (const double* copy : {&s.maxy_new, &s.maxy_save}) EXPECT_EQ(*copy, s.maxy);
  EXPECT_STREQ(s.cname, "StartUp.pcx");
}

// The start-up pass applies the dialog's initial fields as "Draw" would and
// rebuilds the same view with adjust_coords, on any screen at least 320 wide.
TEST(StartUpPass, AppliesTheInitialFieldsAndRebuildsTheStartUpView) {
  for (const int screen_w : {320, 640, 1024}) {
    FractalState s;
    set_start_values(s);
    s.WIDTH = screen_w;
    s.HEIGTH = screen_w * 3 / 4;
    s.bitmap_Created = -1;
    s.minx_save = s.maxx_save = s.miny_save = s.maxy_save = 99;
    // Values the fields must overwrite.
    s.bailout = 16;
    s.nRedStart = s.nGrnStart = s.nBluStart = 0;
    s.redStep = s.grnStep = s.bluStep = 0;
    s.dStrands = s.dFactor = s.dFactor_2 = 0;
    s.m_lower = s.m_upper = 0;
    s.pallete_type = 3;
    s.formula = 7;
    s.filter = 5;
    const DialogOutcome outcome = apply_dialog_fields(s, DialogFields{}, 0);
    EXPECT_EQ(outcome.applied, DialogApplied::Everything);
    EXPECT_EQ(outcome.size, SizeCheck::Ok);
    EXPECT_EQ(s.WIDTH_BM, 320);
    EXPECT_EQ(s.HEIGTH_BM, 240);
    EXPECT_EQ(s.WIDTH_R, 320);
    EXPECT_EQ(s.HEIGTH_R, 240);
    EXPECT_EQ(s.maxcol, 320);
    EXPECT_EQ(s.maxrow, 240);
    EXPECT_EQ(s.bailout, 4);
    EXPECT_EQ(s.nRedStart, 73);
    EXPECT_EQ(s.nGrnStart, 57);
    EXPECT_EQ(s.nBluStart, 86);
    EXPECT_EQ(s.redStep, 2);
    EXPECT_EQ(s.grnStep, 2);
    EXPECT_EQ(s.bluStep, 3);
    EXPECT_DOUBLE_EQ(s.dStrands, 0.1);
    EXPECT_EQ(s.dFactor, 1.0);
    EXPECT_EQ(s.dFactor_2, 1.0);
    EXPECT_EQ(s.jul, 0);
    EXPECT_EQ(s.CRMID, 0);
    EXPECT_EQ(s.CIMID, 0);
    EXPECT_EQ(s.m_lower, 32);
    EXPECT_EQ(s.m_upper, 96);
    EXPECT_EQ(s.formula, 1);
    EXPECT_EQ(s.filter, 0);
    EXPECT_EQ(s.pallete_type, 0);
    EXPECT_EQ(s.bitmap_Created, 0);
    EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.maxx, 7.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.miny, -1.75);
    EXPECT_DOUBLE_EQ(s.maxy, 1.75);
    EXPECT_EQ(s.minx_save, s.minx);
    EXPECT_EQ(s.maxx_save, s.maxx);
    EXPECT_EQ(s.miny_save, s.miny);
    EXPECT_EQ(s.maxy_save, s.maxy);
    // The plane's scale is the same along both axes.
    EXPECT_DOUBLE_EQ((s.maxx - s.minx) / 320, (s.maxy - s.miny) / 240);
  }
}

struct AdjustCase {
  const char* name;
  int w, h, jul, jul_save;
  double mag, cx, cy;
  double minx, maxx, miny, maxy;
};

// Half-width 2/mag * (1 + W/H)/2, half-height 2/mag * (1 + H/W)/2, around
// the centre, or around 0 when entering Julia mode.
const AdjustCase kAdjust[] = {
    {"start-up", 320, 240, 0, 0, 1, 0, 0, -7.0 / 3.0, 7.0 / 3.0, -1.75, 1.75},
    {"zoomed and moved", 320, 240, 0, 0, 2, -0.5, 0.25, -0.5 - 7.0 / 6.0, -0.5 + 7.0 / 6.0, 0.25 - 0.875,
     0.25 + 0.875},
    {"julia entering", 320, 240, 1, 0, 1, -0.5, 0.25, -7.0 / 3.0, 7.0 / 3.0, -1.75, 1.75},
    {"julia kept", 320, 240, 1, 1, 1, -0.5, 0.25, -0.5 - 7.0 / 3.0, -0.5 + 7.0 / 3.0, 0.25 - 1.75, 0.25 + 1.75},
    {"square", 500, 500, 0, 0, 4, 1, -1, 0.5, 1.5, -1.5, -0.5},
    {"tall", 100, 400, 0, 0, 1, 0, 0, -1.25, 1.25, -5, 5},  // (1 + 1/4)/2 * 2, (1 + 4)/2 * 2
};

TEST(AdjustCoords, ViewFromCentreMagnificationAndBitmapShape) {
  for (const AdjustCase& a : kAdjust) {
    FractalState s;
    s.WIDTH_BM = a.w;
    s.HEIGTH_BM = a.h;
    s.jul = a.jul;
    s.jul_save = a.jul_save;
    s.dMagnification = a.mag;
    s.CRMID = a.cx;
    s.CIMID = a.cy;
    adjust_coords(s);
    EXPECT_DOUBLE_EQ(s.minx, a.minx) << a.name;
    EXPECT_DOUBLE_EQ(s.maxx, a.maxx) << a.name;
    EXPECT_DOUBLE_EQ(s.miny, a.miny) << a.name;
    EXPECT_DOUBLE_EQ(s.maxy, a.maxy) << a.name;
    EXPECT_EQ(s.minx_save, s.minx) << a.name;
    EXPECT_EQ(s.maxx_save, s.maxx) << a.name;
    EXPECT_EQ(s.miny_save, s.miny) << a.name;
    EXPECT_EQ(s.maxy_save, s.maxy) << a.name;
    EXPECT_DOUBLE_EQ((s.maxx - s.minx) / (s.maxy - s.miny), static_cast<double>(a.w) / a.h) << a.name;
  }
}

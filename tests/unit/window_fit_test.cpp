// --fit: the explorer's options, the window it opens, the frame that fills
// the rows between the status lines and the progress line, the view refitted
// to a new shape, and the start-up picture it opens.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "explorer/core/navigation.h"
#include "explorer/core/options.h"
#include "fractal/deep_state.h"
#include "startup_state.h"

namespace {

TEST(ExplorerOptions, NoneFitHelpAndRefusals) {
  struct Case {
    std::vector<const char*> argv;
    bool fit, help, refused;
  };
  const Case cases[] = {
      {{"kelvo"}, false, false, false},
      {{"kelvo", "--fit"}, true, false, false},
      {{"kelvo", "--help"}, false, true, false},
      {{"kelvo", "-h", "--fit"}, true, true, false},
      {{"kelvo", "--fit", "--fat"}, true, false, true},
      {{"kelvo", "fit"}, false, false, true},
      {{"kelvo", "--fit=1024x768"}, false, false, true},
  };
  for (const Case& c : cases) {
    const ExplorerOptions o = parse_explorer_options(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(o.fit, c.fit) << c.argv.back();
    EXPECT_EQ(o.help, c.help) << c.argv.back();
    EXPECT_EQ(!o.error.empty(), c.refused) << c.argv.back();
  }
  const char* bad[] = {"kelvo", "--x\ty"};
  EXPECT_EQ(parse_explorer_options(2, bad).error, "unknown option '--x\\ty' (kelvo --help lists the options)");
  EXPECT_NE(explorer_usage().find("--fit"), std::string::npos);
}

TEST(ExplorerOptions, TheFittedStartUpPictureOnlyUnderFitAndWherePresent) {
  auto has_fit = [](const std::string& n) { return n == "StartUpFit.pcx"; };
  auto none = [](const std::string&) { return false; };
  EXPECT_STREQ(startup_picture(false, has_fit), "StartUp.pcx");
  EXPECT_STREQ(startup_picture(true, has_fit), "StartUpFit.pcx");
  EXPECT_STREQ(startup_picture(true, none), "StartUp.pcx");
}

TEST(WindowFit, TheDesktopLessItsMarginEvenAndNeverBelow640x480) {
  struct Case {
    int dw, dh, w, h;
  };
  const Case cases[] = {
      {1088, 864, 1024, 768}, {1920, 1080, 1856, 984}, {1366, 768, 1302, 672}, {1365, 767, 1300, 670},
      {800, 600, 736, 504},   {640, 480, 640, 480},    {0, 0, 1024, 768},      {-1, 900, 1024, 768},
  };
  for (const Case& c : cases) {
    const WindowSize s = fit_window_size(c.dw, c.dh);
    EXPECT_EQ(s.w, c.w) << c.dw << "x" << c.dh;
    EXPECT_EQ(s.h, c.h) << c.dw << "x" << c.dh;
  }
}

TEST(WindowFit, TheFrameUsesEveryRowBetweenTheTextsAndEveryColumnInsideTheBorder) {
  struct Case {
    int W, H, w, h;
  };
  // The status text ends at row 82, the progress line starts at H - 15: the
  // frame rectangle on rows 83 and H - 16, the picture on the rows between.
  const Case cases[] = {{1024, 768, 1022, 668}, {640, 480, 638, 380}, {1856, 984, 1854, 884}, {1301, 671, 1298, 570}};
  for (const Case& c : cases) {
    FractalState s = startup_state();
    s.WIDTH = c.W;
    s.HEIGTH = c.H;
    const FitSize f = window_fit(s);
    EXPECT_EQ(f.w, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(f.h, c.h) << c.W << "x" << c.H;
    s.WIDTH_R = s.WIDTH_BM = f.w;
    s.HEIGTH_R = s.HEIGTH_BM = f.h;
    box_coordinates(s);
    EXPECT_EQ(s.TOP - 1, 83) << c.H;
    EXPECT_EQ(s.BOTTOM, c.H % 2 ? c.H - 17 : c.H - 16) << c.H;  // an odd count leaves one row
    EXPECT_EQ(s.LEFT - 1, 0) << c.W;
    EXPECT_EQ(s.RIGHT, c.W % 2 ? c.W - 2 : c.W - 1) << c.W;
    // F in a fitted window gives the same frame for a view of its shape.
    adjust_coords(s);
    const FitSize again = fit_size(s);
    EXPECT_LE(again.w, f.w);
    EXPECT_EQ(again.h, f.h);
  }
}

TEST(WindowFit, ASmallerFrameIsCentredInTheFittedRowsAndATallerOneOnTheScreen) {
  FractalState s = startup_state();
  s.WIDTH = 1024;
  s.HEIGTH = 768;
  window_fit(s);
  box_coordinates(s);  // 320 x 240: centred in rows 84 .. 751
  EXPECT_EQ(s.TOP, 84 + (668 - 240) / 2);
  EXPECT_EQ(s.BOTTOM, s.TOP + 240);
  EXPECT_EQ(s.LEFT, 512 - 160);
  s.HEIGTH_R = 700;  // taller than the rows: centred on the screen as always
  box_coordinates(s);
  EXPECT_EQ(s.TOP, 384 - 350);
  s.FIT_ROWS = 0;  // not fitted: the specified centring
  s.HEIGTH_R = 240;
  box_coordinates(s);
  EXPECT_EQ(s.TOP, 384 - 120);
}

TEST(WindowFit, TheRefittedViewKeepsItsCentreAndMagnification) {
  // A 4:3 view around (-0.75, 0.1) at magnification 50, refitted to 1022 x
  // 668: the same centre, the magnification it had in its 320 x 240 frame,
  // the new shape, the undo copy and the pending view the new view.
  FractalState s = startup_state();
  s.CRMID = -0.75;
  s.CIMID = 0.1;
  s.dMagnification = 50;
  adjust_coords(s);
  s.CRMID = 0.3;  // a box drawn elsewhere: the view's own centre counts
  refit_view(s, 1022, 668);
  EXPECT_EQ(s.WIDTH_BM, 1022);
  EXPECT_EQ(s.HEIGTH_R, 668);
  EXPECT_NEAR((s.minx + s.maxx) / 2, -0.75, 1e-15);
  EXPECT_NEAR((s.miny + s.maxy) / 2, 0.1, 1e-15);
  EXPECT_NEAR((s.maxx - s.minx) / (s.maxy - s.miny), 1022.0 / 668, 1e-12);
  EXPECT_NEAR(s.CRMID, -0.75, 1e-15);
  refresh_status_values(s);
  EXPECT_NEAR(s.dMagnification, 50, 1e-9);
  EXPECT_EQ(s.minx_save, s.minx);
  EXPECT_EQ(s.maxy_new, s.maxy);
}

TEST(WindowFit, ADeepViewRefitsAtFullPrecision) {
  FractalState s = startup_state();
  BigFloat cx, cy;
  ScaledDouble m;
  ASSERT_TRUE(parse_big("-0.22815549365396181921457201409912600673739835117450803237959798", cx));
  ASSERT_TRUE(parse_big("1.11514250803993735974576463631501406818877809046795460362746803", cy));
  ASSERT_TRUE(parse_scaled("1e40", m));
  put_mid(s, cx, cy, true);
  put_magnification(s, m, true);
  adjust_coords(s);
  refit_view(s, 1022, 668);
  EXPECT_TRUE(s.deep.view.cx.same_value(cx));
  EXPECT_TRUE(s.deep.view.cy.same_value(cy));
  EXPECT_EQ(render_route(s), Route::Perturbation);
  refresh_status_values(s);
  EXPECT_EQ(magnification_text(s), "1.000000e+40");
}

}  // namespace

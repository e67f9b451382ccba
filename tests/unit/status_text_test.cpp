// The five status lines and the magnification and aspect arithmetic behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "explorer/core/status_text.h"
#include "deep_view_state.h"
#include "panel/core/dialog_fields.h"

namespace {

FractalState startup_state() {
  FractalState s;
  set_start_values(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  apply_dialog_fields(s, DialogFields{}, 0);
  return s;
}

const char* const kLine5 = "Color Cycle [C], Undo [U], 1920 by 1440 [2], 2400 by 1800 [3]";

}  // namespace

TEST(StatusText, StartUpView) {
  FractalState s = startup_state();
  refresh_status_values(s);
  const auto lines = status_texts(s);
  EXPECT_EQ(lines[0], "Left=-2.333333e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00   ");
  EXPECT_EQ(lines[0].size(), 78u);
  EXPECT_EQ(lines[1], "Right=2.333333e+00, Bottom=1.750000e+00, Julia [J]=0, Invert [I]=0   ");
  EXPECT_EQ(lines[2], "Magnif=1.000000e+00, Iterations = 256[^], Bitmap size = 320 by 240");
  EXPECT_EQ(lines[3], "Dialog [D], Reset [R], Open [O] StartUp.pcx, Save to File [S]");
  EXPECT_EQ(lines[4], kLine5);
  EXPECT_DOUBLE_EQ(s.dMagnification, 1.0);
  EXPECT_DOUBLE_EQ(s.rx_ratio, 7.0 / 6.0);
  EXPECT_DOUBLE_EQ(s.ry_ratio, 7.0 / 8.0);
}

struct ViewCase {
  const char* name;
  double minx, maxx, miny, maxy;
  const char* line1;
  const char* line2;
  const char* magnif;
};

// Magnification 2 / (|dx| / rx / 4 + |dy| / ry / 4) with rx = 7/6, ry = 7/8.
const ViewCase kViews[] = {
    {"half size", -7.0 / 6.0, 7.0 / 6.0, -0.875, 0.875,
     "Left=-1.166667e+00, Top=-8.750000e-01, xmid=0.000000e+00, ymid=0.000000e+00   ",
     "Right=1.166667e+00, Bottom=8.750000e-01, Julia [J]=0, Invert [I]=0   ", "2.000000e+00"},
    {"reversed", 7.0 / 3.0, -7.0 / 3.0, 1.75, -1.75,
     "Left=2.333333e+00, Top=1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00   ",
     "Right=-2.333333e+00, Bottom=-1.750000e+00, Julia [J]=0, Invert [I]=0   ", "1.000000e+00"},
    {"reversed half size", 7.0 / 6.0, -7.0 / 6.0, 0.875, -0.875,
     "Left=1.166667e+00, Top=8.750000e-01, xmid=0.000000e+00, ymid=0.000000e+00   ",
     "Right=-1.166667e+00, Bottom=-8.750000e-01, Julia [J]=0, Invert [I]=0   ", "2.000000e+00"},
    // Half the width, the full height: 2 / (0.5 + 1).
    {"half width", -7.0 / 6.0, 7.0 / 6.0, -1.75, 1.75,
     "Left=-1.166667e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00   ",
     "Right=1.166667e+00, Bottom=1.750000e+00, Julia [J]=0, Invert [I]=0   ", "1.333333e+00"},
};

TEST(StatusText, ViewsAndMagnification) {
  for (const ViewCase& v : kViews) {
    FractalState s = startup_state();
    s.minx = v.minx;
    s.maxx = v.maxx;
    s.miny = v.miny;
    s.maxy = v.maxy;
    refresh_status_values(s);
    const auto lines = status_texts(s);
    EXPECT_EQ(lines[0], v.line1) << v.name;
    EXPECT_EQ(lines[1], v.line2) << v.name;
    EXPECT_EQ(lines[2], std::string("Magnif=") + v.magnif + ", Iterations = 256[^], Bitmap size = 320 by 240")
        << v.name;
    EXPECT_EQ(s.dl, v.minx);
    EXPECT_EQ(s.dt, v.miny);
    EXPECT_EQ(s.dr, v.maxx);
    EXPECT_EQ(s.db, v.maxy);
  }
}

TEST(StatusText, ModesLimitSizeCentreAndName) {
  FractalState s = startup_state();
  s.jul = 1;
  s.bInvert = 1;
  s.maxit = -30;
  s.WIDTH_BM = 1920;
  s.HEIGTH_BM = 1440;
  s.CRMID = -0.5;
  s.CIMID = 0.125;
  s.cname[0] = '\0';
  refresh_status_values(s);
  const auto lines = status_texts(s);
  EXPECT_EQ(lines[0], "Left=-2.333333e+00, Top=-1.750000e+00, xmid=-5.000000e-01, ymid=1.250000e-01   ");
  EXPECT_EQ(lines[1], "Right=2.333333e+00, Bottom=1.750000e+00, Julia [J]=1, Invert [I]=1   ");
  EXPECT_EQ(lines[2], "Magnif=1.000000e+00, Iterations = -30[^], Bitmap size = 1920 by 1440");
  EXPECT_EQ(lines[3], "Dialog [D], Reset [R], Open [O] , Save to File [S]");
  EXPECT_EQ(lines[4], kLine5);
}

// The aspect factors come from the frame, not from the bitmap.
TEST(StatusText, AspectFactorsFollowTheFrame) {
  FractalState s = startup_state();
  s.WIDTH_R = 640;
  s.HEIGTH_R = 160;  // r = 4: (1 + 4) / 2 and (1 + 1/4) / 2
  s.WIDTH_BM = 100;
  s.HEIGTH_BM = 100;
  refresh_status_values(s);
  EXPECT_DOUBLE_EQ(s.rx_ratio, 2.5);
  EXPECT_DOUBLE_EQ(s.ry_ratio, 0.625);
}

TEST(ProgressText, Formats) {
  FractalState s;
  s.max_pixls = 76800;
  s.num_pixls = 4800;
  s.kr = 0;
  s.kc = 1;
  s.row = 240;
  EXPECT_EQ(progress_text(s, false), "%=6 kr=00, kc=01, Row = 240                ");
  s.num_pixls = 76800;
  s.kr = s.kc = 4;
  s.row = 243;
  EXPECT_EQ(progress_text(s, true), "%=100 kr=04, kc=04, Row = 243 [Complete]     ");
  EXPECT_EQ(progress_text(s, true).size(), progress_text(s, false).size());
  s.row = 1800;
  s.num_pixls = 0;
  EXPECT_EQ(progress_text(s, false), "%=0 kr=04, kc=04, Row = 1800                ");
  s.row = 7;
  EXPECT_EQ(progress_text(s, false), "%=0 kr=04, kc=04, Row = 007                ");
}

TEST(ProgressText, PastDoublesNamesTheRoute) {
  struct Case {
    const char* mag;
    int formula;
    const char *running, *complete;
  } cases[] = {
      {"1e6", 2, "%=6 kr=00, kc=01, Row = 240                ", "%=6 kr=00, kc=01, Row = 240 [Complete]     "},
      {"1e20", 2, "%=6 kr=00, kc=01, Row = 240 [two-double]               ",
       "%=6 kr=00, kc=01, Row = 240 [Complete, two-double]     "},
      {"1e20", 1, "%=6 kr=00, kc=01, Row = 240 [perturbation]               ",
       "%=6 kr=00, kc=01, Row = 240 [Complete, perturbation]     "},
  };
  for (const Case& c : cases) {
    FractalState s = at_deep_view(screen_state(320, 240), "-0.75", "0.1", c.mag);
    s.formula = c.formula;
    s.max_pixls = 76800;
    s.num_pixls = 4800;
    s.kr = 0;
    s.kc = 1;
    s.row = 240;
    EXPECT_EQ(progress_text(s, false), c.running) << c.mag << " " << c.formula;
    EXPECT_EQ(progress_text(s, true), c.complete) << c.mag << " " << c.formula;
    EXPECT_EQ(progress_text(s, true).size(), progress_text(s, false).size());
  }
}

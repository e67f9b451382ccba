// The five status lines and the magnification and aspect arithmetic behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "explorer/core/status_text.h"
#include "fractal/deep_state.h"
#include "panel/core/text_format.h"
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

// A render that was stopped (its pass counters past the last pass) says so
// in the closing line, which stays as long as the other two.
TEST(ProgressText, AStoppedRenderSaysStopped) {
  FractalState s;
  s.max_pixls = 76800;
  s.num_pixls = 4801;
  s.row = 244;
  for (int k : {5, 6}) {
    s.kr = s.kc = k;
    const std::string line = progress_text(s, true);
    EXPECT_EQ(line, format_text("%%=6 kr=%02d, kc=%02d, Row = 244 [Stopped]      ", k, k));
    EXPECT_EQ(line.size(), progress_text(s, false).size());
  }
  s.kr = s.kc = 4;
  EXPECT_EQ(progress_text(s, true), "%=6 kr=04, kc=04, Row = 244 [Complete]     ");
}

// The decimals whose last digit counts at most one pixel.
TEST(StatusDigits, DecimalsToPlace) {
  const struct {
    double spacing;
    int decimals;
  } cases[] = {
      {2.0, 0}, {1.0, 0}, {0.5, 1}, {0.1, 1}, {0.099, 2}, {0.001, 3}, {1.46e-6, 6}, {1e-20, 20}, {9.99e-21, 21},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decimals_to_place(ScaledDouble::from_double(c.spacing)), c.decimals) << c.spacing;
  // Far past the double range: 2^-1400 is about 3.9e-422.
  EXPECT_EQ(decimals_to_place(ScaledDouble{0.5, -1399}), 422);
  EXPECT_EQ(decimals_to_place(ScaledDouble{}), 0);
}

TEST(StatusDigits, PlacedDecimal) {
  const struct {
    const char* value;
    int decimals;
    const char* text;
  } cases[] = {
      {"-0.743643887037158704752191506114774", 12, "-0.743643887037"},
      {"-0.743643887037158704752191506114774", 13, "-0.7436438870372"},  // rounded
      {"0.5", 30, "0.5"},                                                  // trailing zeros go
      {"-1.25", 1, "-1.2"},                                                // ties to even
      {"0", 40, "0"},
      {"-1e-60", 40, "0"},  // within half a digit of zero
      // Fixed point would need 62 zeros first: the exponent form, its last
      // digit the same 10^-70.
      {"1.234567890123456789e-62", 70, "1.23456789e-62"},
      {"123456.5", 3, "123456.5"},
      // Known to fewer digits than the pixel asks for: as it is known.
      {"0.1", 60, "0.1"},
  };
  for (const auto& c : cases) {
    BigFloat x;
    ASSERT_TRUE(parse_big(c.value, x, std::string(c.value) == "0.1" ? 0 : 512)) << c.value;
    EXPECT_EQ(placed_decimal(x, c.decimals), c.text) << c.value << " to " << c.decimals;
  }
}

// Deep views: the centre with the digits that place it within a pixel,
// the flags, the magnification; shallow ones keep the five lines.
TEST(StatusDigits, DeepViewsShowTheCentreWithItsDigits) {
  FractalState s = startup_state();
  const char* x = "-0.743643887037158704752191506114774";
  const char* y = "0.131825904205311970493132056385139";
  BigFloat cx, cy;
  ASSERT_TRUE(parse_big(x, cx) && parse_big(y, cy));
  put_mid(s, cx, cy, true);
  put_magnification(s, ScaledDouble::from_double(1e4), true);
  adjust_coords(s);
  refresh_status_values(s);
  EXPECT_FALSE(status_needs_digits(s));  // 1.46e-6 a pixel: "%e" is close enough
  EXPECT_EQ(status_texts(s)[0].substr(0, 5), "Left=");

  put_magnification(s, ScaledDouble::from_double(1e12), true);
  adjust_coords(s);
  refresh_status_values(s);
  ASSERT_TRUE(status_needs_digits(s));
  // 4.67e-12 wide over 320 pixels: 1.46e-14 a pixel, 14 decimals.
  auto lines = status_texts(s);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "xmid=-0.74364388703716");
  EXPECT_EQ(lines[1], "ymid=0.13182590420531, Julia [J]=0, Invert [I]=0");
  EXPECT_EQ(lines[2], "Magnif=1.000000e+12, Iterations = 256[^], Bitmap size = 320 by 240");

  // A narrow screen wraps the digits; the flags move to a line of their own.
  StatusLayout narrow;
  narrow.columns = 16;
  lines = status_texts(s, narrow);
  const std::vector<std::string> want = {"xmid=-0.74364388", "703716", "ymid=0.131825904", "20531",
                                         "Julia [J]=0, Invert [I]=0"};
  ASSERT_GE(lines.size(), want.size() + 3);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
}

// A note takes the key line's place; a long picture name and a long note
// are shortened in the middle to the screen's width.
TEST(StatusText, NotesAndLongNamesFitTheScreen) {
  FractalState s = startup_state();
  const std::string name = "/home/someone/pictures/a/very/long/folder/name/01_01_01.pcx";
  std::snprintf(s.cname, sizeof s.cname, "%s", name.c_str());
  refresh_status_values(s);
  // Without a width the name is whole.
  EXPECT_EQ(status_texts(s)[3], "Dialog [D], Reset [R], Open [O] " + name + ", Save to File [S]");
  StatusLayout layout;
  layout.columns = 77;  // 640 pixels from x 20
  layout.note = "Iterations changed: right click or Return: draw";
  const auto lines = status_texts(s, layout);
  EXPECT_EQ(lines[3], "Dialog [D], Reset [R], Open [O] /home/someon...01_01_01.pcx, Save to File [S]");
  EXPECT_EQ(lines[3].size(), 77u);
  EXPECT_EQ(lines[4], layout.note);
  layout.note = "Saved " + name + " and " + name;
  const std::string note = status_texts(s, layout)[4];
  EXPECT_EQ(note.size(), 77u);
  EXPECT_EQ(note.substr(0, 10), "Saved /hom");
  EXPECT_EQ(note.substr(note.size() - 12), "01_01_01.pcx");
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
    // Stopped (the pass counters past the last pass): the route stays named.
    s.kr = s.kc = 5;
    const std::string stopped = progress_text(s, true);
    EXPECT_NE(stopped.find(std::string("[Stopped") + (std::string(c.mag) == "1e6" ? "]" : ", ")), std::string::npos)
        << stopped;
    EXPECT_EQ(stopped.size(), progress_text(s, false).size()) << stopped;
  }
}

// Verified counts: the perturbed routes' lines say what was counted again
// and what stayed uncertain; the other routes' lines are as without them.
TEST(ProgressText, VerifiedCountsOnPerturbedViews) {
  struct Case {
    const char* mag;
    int formula;
    const char* complete;
  } cases[] = {
      {"1e20", 1, "%=6 kr=00, kc=01, Row = 240 [Complete, 1067 recomputed, 2 uncertain]     "},
      {"1e20", 2, "%=6 kr=00, kc=01, Row = 240 [Complete, two-double]     "},
      {"1e6", 1, "%=6 kr=00, kc=01, Row = 240 [Complete]     "},
  };
  for (const Case& c : cases) {
    FractalState s = at_deep_view(screen_state(320, 240), "-0.75", "0.1", c.mag);
    s.formula = c.formula;
    s.max_pixls = 76800;
    s.num_pixls = 4800;
    s.kr = 0;
    s.kc = 1;
    s.row = 240;
    s.deep_verified = true;
    s.deep_recomputed = 1067;
    s.deep_uncertain = 2;
    EXPECT_EQ(progress_text(s, true), c.complete) << c.mag << " " << c.formula;
    EXPECT_EQ(progress_text(s, true).size(), progress_text(s, false).size());
  }
}

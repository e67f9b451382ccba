// The parameter dialog's fields: the apply rules of every exit, the texts
// update_gui writes, the Julia Mode rule, the screen fit, the refusal of bad
// sizes and the conversions. Expected values are worked out by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "panel/core/dialog_fields.h"

namespace {

FractalState fresh_state() {
  FractalState s;
  set_start_values(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  s.bitmap_Created = -1;
  return s;
}

// Every field different from the start values.
DialogFields edited_fields() {
  DialogFields f;
  std::strcpy(f.the_width, "400");
  std::strcpy(f.the_heigth, "300");
  std::strcpy(f.the_bailout, "9");
  std::strcpy(f.the_redStart, "10");
  std::strcpy(f.the_grnStart, "20");
  std::strcpy(f.the_bluStart, "30");
  std::strcpy(f.the_redStep, "4");
  std::strcpy(f.the_grnStep, "5");
  std::strcpy(f.the_bluStep, "6");
  std::strcpy(f.the_Strands, "0.25");
  std::strcpy(f.the_Factor_1, "2.5");
  std::strcpy(f.the_Factor_2, "3.5");
  std::strcpy(f.the_Julia_X, "0.3");
  std::strcpy(f.the_Julia_Y, "-0.4");
  std::strcpy(f.the_J_Mode, "0");
  std::strcpy(f.the_Mid_X, "0.5");
  std::strcpy(f.the_Mid_Y, "-0.25");
  std::strcpy(f.the_Lower, "7");
  std::strcpy(f.the_Upper, "8");
  f.list_formula = 10;
  f.list_filter = 5;
  f.list_pallete = 2;
  return f;
}

void expect_colours_applied(const FractalState& s, bool applied) {
  const FractalState start = fresh_state();
  if (applied) {
    EXPECT_EQ(s.nRedStart, 10);
    EXPECT_EQ(s.nGrnStart, 20);
    EXPECT_EQ(s.nBluStart, 30);
    EXPECT_EQ(s.redStep, 4);
    EXPECT_EQ(s.grnStep, 5);
    EXPECT_EQ(s.bluStep, 6);
    EXPECT_EQ(s.m_lower, 7);
    EXPECT_EQ(s.m_upper, 8);
    EXPECT_EQ(s.pallete_type, 2);
  } else {
    EXPECT_EQ(s.nRedStart, start.nRedStart);
    EXPECT_EQ(s.nGrnStart, start.nGrnStart);
    EXPECT_EQ(s.nBluStart, start.nBluStart);
    EXPECT_EQ(s.redStep, start.redStep);
    EXPECT_EQ(s.grnStep, start.grnStep);
    EXPECT_EQ(s.bluStep, start.bluStep);
    EXPECT_EQ(s.m_lower, start.m_lower);
    EXPECT_EQ(s.m_upper, start.m_upper);
    EXPECT_EQ(s.pallete_type, start.pallete_type);
  }
}

void expect_rest_applied(const FractalState& s, bool applied) {
  if (applied) {
    EXPECT_EQ(s.WIDTH_BM, 400);
    EXPECT_EQ(s.WIDTH_R, 400);
    EXPECT_EQ(s.HEIGTH_BM, 300);
    EXPECT_EQ(s.HEIGTH_R, 300);
    EXPECT_EQ(s.maxcol, 400);
    EXPECT_EQ(s.maxrow, 300);
    EXPECT_EQ(s.bailout, 9);
    EXPECT_EQ(s.formula, 10);
    EXPECT_EQ(s.filter, 5);
    EXPECT_EQ(s.dStrands, 0.25);
    EXPECT_EQ(s.dFactor, 2.5);
    EXPECT_EQ(s.dFactor_2, 3.5);
    EXPECT_EQ(s.CRMID, 0.5);
    EXPECT_EQ(s.CIMID, -0.25);
    EXPECT_EQ(s.bitmap_Created, 0);
    // 400 by 300 at magnification 1 around (0.5, -0.25): half-width
    // 2 * 7/6, half-height 2 * 7/8.
    EXPECT_DOUBLE_EQ(s.minx, 0.5 - 7.0 / 3);
    EXPECT_DOUBLE_EQ(s.maxx, 0.5 + 7.0 / 3);
    EXPECT_DOUBLE_EQ(s.miny, -2.0);
    EXPECT_DOUBLE_EQ(s.maxy, 1.5);
    EXPECT_EQ(s.minx_save, s.minx);
    EXPECT_EQ(s.maxy_save, s.maxy);
  } else {
    EXPECT_EQ(s.WIDTH_BM, 320);
    EXPECT_EQ(s.WIDTH_R, 320);
    EXPECT_EQ(s.HEIGTH_BM, 240);
    EXPECT_EQ(s.HEIGTH_R, 240);
    EXPECT_EQ(s.bailout, 4);
    EXPECT_EQ(s.formula, 1);
    EXPECT_EQ(s.filter, 0);
    EXPECT_EQ(s.dStrands, 0.1);
    EXPECT_EQ(s.dFactor, 1.0);
    EXPECT_EQ(s.CRMID, 0.0);
    EXPECT_EQ(s.bitmap_Created, -1);
    EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3);
    EXPECT_DOUBLE_EQ(s.maxy, 1.75);
  }
  // The Julia fields are never read with Julia Mode 0.
  EXPECT_EQ(s.jul, 0);
  EXPECT_EQ(s.c.re, 0.0);
  EXPECT_EQ(s.CRMID_JUL, 0.0);
}

struct ExitCase {
  const char* name;
  int ret;
  DialogApplied applied;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class DialogExit : public testing::TestWithParam<ExitCase> {};

TEST_P(DialogExit, AppliesWhatItsExitApplies) {
  const ExitCase& e = GetParam();
  FractalState s = fresh_state();
  const DialogOutcome out = apply_dialog_fields(s, edited_fields(), e.ret);
  EXPECT_EQ(out.applied, e.applied);
  EXPECT_EQ(out.size, SizeCheck::Ok);
  expect_colours_applied(s, e.applied != DialogApplied::Nothing);
  expect_rest_applied(s, e.applied == DialogApplied::Everything);
}

INSTANTIATE_TEST_SUITE_P(Exits, DialogExit,
                         testing::Values(ExitCase{"Draw", 2, DialogApplied::Everything},
                                         ExitCase{"Cancel", 3, DialogApplied::Nothing},
                                         ExitCase{"Pallete", 4, DialogApplied::Colours},
                                         ExitCase{"Esc", -1, DialogApplied::Everything},
                                         ExitCase{"MenuClose", 1, DialogApplied::Everything},
                                         ExitCase{"StartUp", 0, DialogApplied::Everything}),
                         [](const testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

TEST(DialogStartUp, InitialTextsGiveTheStartValues) {
  FractalState s = fresh_state();
  s.nRedStart = s.redStep = s.m_lower = 0;  // the pass must set them
  s.dStrands = s.dFactor = s.dFactor_2 = 0;
  s.pallete_type = 3;
  apply_dialog_fields(s, DialogFields{}, 0);
  EXPECT_EQ(s.WIDTH_BM, 320);
  EXPECT_EQ(s.HEIGTH_R, 240);
  EXPECT_EQ(s.bailout, 4);
  EXPECT_EQ(s.nRedStart, 73);
  EXPECT_EQ(s.nGrnStart, 57);
  EXPECT_EQ(s.nBluStart, 86);
  EXPECT_EQ(s.redStep, 2);
  EXPECT_EQ(s.grnStep, 2);
  EXPECT_EQ(s.bluStep, 3);
  EXPECT_EQ(s.dStrands, 0.1);
  EXPECT_EQ(s.dFactor, 1.0);
  EXPECT_EQ(s.dFactor_2, 1.0);
  EXPECT_EQ(s.jul, 0);
  EXPECT_EQ(s.m_lower, 32);
  EXPECT_EQ(s.m_upper, 96);
  EXPECT_EQ(s.formula, 1);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.pallete_type, 0);
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3);
  EXPECT_DOUBLE_EQ(s.maxx, 7.0 / 3);
  EXPECT_DOUBLE_EQ(s.miny, -1.75);
  EXPECT_DOUBLE_EQ(s.maxy, 1.75);
}

TEST(DialogJuliaMode, OtherValuesThanZeroOrOneBecomeZero) {
  for (const char* mode : {"2", "-1", "x", "10"}) {
    FractalState s = fresh_state();
    DialogFields f = edited_fields();
    std::strcpy(f.the_J_Mode, mode);
    apply_dialog_fields(s, f, kDialogDraw);
    EXPECT_EQ(s.jul, 0) << mode;
    EXPECT_EQ(s.c.re, 0.0) << mode;  // Julia fields not read
    EXPECT_EQ(s.CRMID, 0.5) << mode;
  }
}

TEST(DialogJuliaMode, OneWithJulSaveZeroCentresOnZeroAndTakesTheConstant) {
  FractalState s = fresh_state();
  DialogFields f = edited_fields();
  std::strcpy(f.the_J_Mode, "1");
  apply_dialog_fields(s, f, kDialogDraw);
  EXPECT_EQ(s.jul, 1);
  EXPECT_EQ(s.CRMID, 0.0);
  EXPECT_EQ(s.CIMID, 0.0);
  EXPECT_EQ(s.c.re, 0.3);
  EXPECT_EQ(s.c.im, -0.4);
  EXPECT_EQ(s.CRMID_JUL, 0.3);
  EXPECT_EQ(s.CIMID_JUL, -0.4);
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3);  // view around 0
  EXPECT_DOUBLE_EQ(s.miny, -1.75);
}

TEST(DialogJuliaMode, OneWithJulSaveSetKeepsTheCentreAndTheChosenConstant) {
  FractalState s = fresh_state();
  s.jul_save = 1;
  s.CRMID_JUL = 0.7;
  DialogFields f = edited_fields();
  std::strcpy(f.the_J_Mode, "1");
  apply_dialog_fields(s, f, kDialogDraw);
  EXPECT_EQ(s.jul, 1);
  EXPECT_EQ(s.CRMID, 0.5);
  EXPECT_EQ(s.CIMID, -0.25);
  EXPECT_EQ(s.c.re, 0.3);
  EXPECT_EQ(s.c.im, -0.4);
  EXPECT_EQ(s.CRMID_JUL, 0.7);
}

struct FitCase {
  const char *width, *heigth;
  int width_r, heigth_r;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.width << " by " << c.heigth; }

class DialogScreenFit : public testing::TestWithParam<FitCase> {};

TEST_P(DialogScreenFit, OnSixForty) {
  const FitCase& c = GetParam();
  FractalState s = fresh_state();
  DialogFields f = edited_fields();
  std::strcpy(f.the_width, c.width);
  std::strcpy(f.the_heigth, c.heigth);
  apply_dialog_fields(s, f, kDialogDraw);
  EXPECT_EQ(s.WIDTH_BM, std::atoi(c.width));
  EXPECT_EQ(s.HEIGTH_BM, std::atoi(c.heigth));
  EXPECT_EQ(s.WIDTH_R, c.width_r);
  EXPECT_EQ(s.HEIGTH_R, c.heigth_r);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DialogScreenFit,
                         testing::Values(FitCase{"1920", "1440", 640, 480},  // 640 * 1440 / 1920
                                         FitCase{"300", "900", 160, 480},    // 480 * 300 / 900
                                         FitCase{"640", "480", 640, 480},    // fits: own size
                                         FitCase{"100", "100", 100, 100},
                                         FitCase{"641", "100", 640, 99},     // 64000 / 641
                                         FitCase{"8192", "1", 640, 1}),      // 640 / 8192 is 0: one row
                         [](const testing::TestParamInfo<FitCase>& i) {
                           return std::string("W") + i.param.width + "H" + i.param.heigth;
                         });

struct RefusalCase {
  const char *width, *heigth;
  SizeCheck check;
  const char* first_line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.width << " by " << c.heigth; }

class DialogSizeRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DialogSizeRefusal, KeepsTheSizeAndAppliesTheRest) {
  const RefusalCase& c = GetParam();
  FractalState s = fresh_state();
  // A large render from the keys: bitmap 1920 by 1440 in the 320 by 240 frame.
  s.WIDTH_BM = 1920;
  s.HEIGTH_BM = 1440;
  DialogFields f = edited_fields();
  std::strcpy(f.the_width, c.width);
  std::strcpy(f.the_heigth, c.heigth);
  const DialogOutcome out = apply_dialog_fields(s, f, kDialogDraw);
  EXPECT_EQ(out.size, c.check);
  EXPECT_EQ(s.WIDTH_BM, 1920);
  EXPECT_EQ(s.HEIGTH_BM, 1440);
  EXPECT_EQ(s.WIDTH_R, 320);
  EXPECT_EQ(s.HEIGTH_R, 240);
  EXPECT_EQ(s.maxcol, 1920);
  EXPECT_EQ(s.formula, 10);
  EXPECT_EQ(s.bailout, 9);
  EXPECT_EQ(s.CRMID, 0.5);
  EXPECT_TRUE(std::isfinite(s.minx) && std::isfinite(s.maxy));

  const AlertLines a = size_refusal_lines(out, s);
  EXPECT_STREQ(a.line[0], c.first_line);
  EXPECT_STREQ(a.line[1], "Width, Heigth 1 to 8192; at most 33554432 pixels");
  EXPECT_STREQ(a.line[2], "The size stays 1920 by 1440.");

  reset_size_fields(s, f);
  EXPECT_STREQ(f.the_width, "1920");
  EXPECT_STREQ(f.the_heigth, "1440");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DialogSizeRefusal,
    testing::Values(RefusalCase{"0", "240", SizeCheck::BadWidth, "Width 0 refused."},
                    RefusalCase{"-5", "240", SizeCheck::BadWidth, "Width -5 refused."},
                    RefusalCase{"abc", "240", SizeCheck::BadWidth, "Width 0 refused."},
                    RefusalCase{"8193", "240", SizeCheck::BadWidth, "Width 8193 refused."},
                    RefusalCase{"99999999999", "240", SizeCheck::BadWidth, "Width 2147483647 refused."},
                    RefusalCase{"320", "0", SizeCheck::BadHeigth, "Heigth 0 refused."},
                    RefusalCase{"320", "-2147483648", SizeCheck::BadHeigth, "Heigth -2147483648 refused."},
                    RefusalCase{"320", "9000", SizeCheck::BadHeigth, "Heigth 9000 refused."},
                    RefusalCase{"8192", "8192", SizeCheck::TooManyPixels, "Width 8192 by Heigth 8192 refused."},
                    RefusalCase{"4097", "8192", SizeCheck::TooManyPixels, "Width 4097 by Heigth 8192 refused."}),
    [](const testing::TestParamInfo<RefusalCase>& i) {
      std::string name = std::string("W") + i.param.width + "H" + i.param.heigth;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(DialogSizeBounds, Limits) {
  EXPECT_EQ(check_bitmap_size(1, 1), SizeCheck::Ok);
  EXPECT_EQ(check_bitmap_size(8192, 4096), SizeCheck::Ok);  // exactly the pixel cap
  EXPECT_EQ(check_bitmap_size(4096, 8192), SizeCheck::Ok);
  EXPECT_EQ(check_bitmap_size(8192, 4097), SizeCheck::TooManyPixels);
  EXPECT_EQ(check_bitmap_size(0, 0), SizeCheck::BadWidth);
  EXPECT_EQ(check_bitmap_size(1, 8193), SizeCheck::BadHeigth);
}

TEST(DialogSizeBounds, PalleteAndCancelNeverLookAtTheSize) {
  for (int ret : {kDialogPallete, kDialogCancel}) {
    FractalState s = fresh_state();
    DialogFields f = edited_fields();
    std::strcpy(f.the_width, "0");
    EXPECT_EQ(apply_dialog_fields(s, f, ret).size, SizeCheck::Ok);
    EXPECT_EQ(s.WIDTH_BM, 320);
  }
}

TEST(DialogUpdateGui, TextsOfTheState) {
  FractalState s = fresh_state();
  s.CRMID = 1.0 / 3;
  s.CIMID = 2.0 / 3;
  s.dStrands = 0.1;
  s.dFactor = -2.5;
  s.dFactor_2 = 1e-9;
  s.nRedStart = 73;
  s.nGrnStart = -5;
  s.nBluStart = 999;
  s.redStep = 0;
  s.bailout = 123456789;
  s.m_lower = -99;
  s.m_upper = 96;
  s.formula = 12;
  s.filter = 26;
  s.pallete_type = 4;
  s.WIDTH_BM = 1920;
  s.jul = 0;
  s.c = ComplexValue{0.5, 0.7};
  DialogFields f;
  std::strcpy(f.the_width, "777");
  update_gui_fields(s, f);
  EXPECT_STREQ(f.the_Mid_X, "0.333333");
  EXPECT_STREQ(f.the_Mid_Y, "0.666667");
  EXPECT_STREQ(f.the_Strands, "0.100000");
  EXPECT_STREQ(f.the_Factor_1, "-2.500000");
  EXPECT_STREQ(f.the_Factor_2, "0.000000");
  EXPECT_STREQ(f.the_redStart, "73");
  EXPECT_STREQ(f.the_grnStart, "-5");
  EXPECT_STREQ(f.the_bluStart, "999");
  EXPECT_STREQ(f.the_redStep, "0");
  EXPECT_STREQ(f.the_bailout, "123456789");
  EXPECT_STREQ(f.the_Lower, "-99");
  EXPECT_STREQ(f.the_Upper, "96");
  EXPECT_STREQ(f.the_J_Mode, "0");
  EXPECT_STREQ(f.the_Julia_X, "0");
  EXPECT_STREQ(f.the_Julia_Y, "0");
  EXPECT_STREQ(f.the_width, "1920");  // the bitmap size in force, not the text typed last
  EXPECT_STREQ(f.the_heigth, "240");
  EXPECT_EQ(f.list_formula, 12);
  EXPECT_EQ(f.list_filter, 26);
  EXPECT_EQ(f.list_pallete, 4);
}

TEST(DialogUpdateGui, JuliaFieldsInJuliaMode) {
  FractalState s = fresh_state();
  s.jul = 1;
  s.c = ComplexValue{0.25, -1.5};
  DialogFields f;
  update_gui_fields(s, f);
  EXPECT_STREQ(f.the_J_Mode, "1");
  EXPECT_STREQ(f.the_Julia_X, "0.250000");
  EXPECT_STREQ(f.the_Julia_Y, "-1.500000");
}

TEST(DialogUpdateGui, RealsTooLongForSixDecimalsTakeTheExponentForm) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {1e16, "10000000000000000.000000"},  // 24 characters: still fits
      {-1e15, "-1000000000000000.000000"},
      {1e17, "1.0000000000000000e+17"},
      {-1e30, "-1.0000000000000000e+30"},
      // The double nearest 1.5e300 is 1.50000000000000007876...e300.
      {-1.5e300, "-1.5000000000000001e+300"},
  };
  for (const auto& c : cases) {
    FractalState s = fresh_state();
    s.CRMID = c.v;
    DialogFields f;
    update_gui_fields(s, f);
    EXPECT_STREQ(f.the_Mid_X, c.text) << c.v;
    EXPECT_STREQ(f.the_Mid_Y, "0.000000");  // the neighbour is untouched
  }
}

TEST(DialogUpdateGui, ExponentFormReadsBackExactly) {
  FractalState s = fresh_state();
  s.jul = 1;
  s.jul_save = 1;
  s.CRMID = -1.0 / 3 * 1e20;
  s.c = ComplexValue{std::nextafter(1e300, 0.0), -3e25 / 7};
  const FractalState before = s;
  DialogFields f;
  update_gui_fields(s, f);
  apply_dialog_fields(s, f, -1);
  EXPECT_EQ(s.CRMID, before.CRMID);
  EXPECT_EQ(s.c.re, before.c.re);
  EXPECT_EQ(s.c.im, before.c.im);
}

TEST(DialogUpdateGui, IntsTooLongForTheirFieldAreHeldWhileTheFieldShowsStars) {
  FractalState s = fresh_state();
  s.nRedStart = 1000;  // four digits in a three-character field
  s.bluStep = -100;
  s.m_upper = INT_MIN;
  s.jul = 1234;
  s.nGrnStart = 999;
  DialogFields f;
  update_gui_fields(s, f);
  EXPECT_STREQ(f.the_redStart, "***");
  EXPECT_STREQ(f.the_bluStep, "***");
  EXPECT_STREQ(f.the_Upper, "***");
  EXPECT_STREQ(f.the_J_Mode, "***");
  EXPECT_STREQ(f.the_grnStart, "999");
  EXPECT_STREQ(f.the_bluStart, "86");

  // Left as shown, applying keeps the values; an edited field is read.
  std::strcpy(f.the_bluStep, "7");
  FractalState t = s;
  apply_dialog_fields(t, f, kDialogPallete);
  EXPECT_EQ(t.nRedStart, 1000);
  EXPECT_EQ(t.m_upper, INT_MIN);
  EXPECT_EQ(t.bluStep, 7);
  EXPECT_EQ(t.nGrnStart, 999);
  apply_dialog_fields(t, f, kDialogDraw);
  EXPECT_EQ(t.jul, 0);  // the held 1234 is no Julia Mode

  // A value that fits again clears the hold.
  s.nRedStart = 5;
  update_gui_fields(s, f);
  EXPECT_STREQ(f.the_redStart, "5");
  std::strcpy(f.the_redStart, "***");
  apply_dialog_fields(t, f, kDialogPallete);
  EXPECT_EQ(t.nRedStart, 0);
}

TEST(DialogUpdateGui, SelectorsOutsideTheTablesAreTakenAsRead) {
  // Without the list box on the screen (a parameter file read from the
  // menu closes the dialog at once) the numbers pass through unchanged.
  FractalState s = fresh_state();
  s.formula = 99;
  s.filter = -3;
  s.pallete_type = 7;
  DialogFields f;
  update_gui_fields(s, f);
  apply_dialog_fields(s, f, 1);
  EXPECT_EQ(s.formula, 99);
  EXPECT_EQ(s.filter, -3);
  EXPECT_EQ(s.pallete_type, 7);
}

TEST(DialogLists, DisplayRowIsTheNearestRowOfTheTable) {
  EXPECT_EQ(display_row(99, 36), 35);
  EXPECT_EQ(display_row(36, 36), 35);
  EXPECT_EQ(display_row(35, 36), 35);
  EXPECT_EQ(display_row(-3, 27), 0);
  EXPECT_EQ(display_row(INT_MIN, 5), 0);
  EXPECT_EQ(display_row(INT_MAX, 5), 4);
  EXPECT_EQ(display_row(10, 36), 10);
}

TEST(DialogConversions, IntegersReadAsAtoiWithClamping) {
  struct {
    const char* text;
    int value;
  } cases[] = {
      {"42", 42},          {"  -17x", -17},       {"+5", 5},
      {"\t 7", 7},         {"12.9", 12},          {"abc", 0},
      {"", 0},             {"- 3", 0},            {"0x10", 0},
      {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN}, {"99999999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(field_to_int(c.text), c.value) << '"' << c.text << '"';
}

TEST(DialogConversions, RealsReadAsAtof) {
  EXPECT_EQ(field_to_double(".1"), 0.1);
  EXPECT_EQ(field_to_double("  -2.5abc"), -2.5);
  EXPECT_EQ(field_to_double("1e-3"), 0.001);
  EXPECT_EQ(field_to_double("x"), 0.0);
  EXPECT_EQ(field_to_double(""), 0.0);
  EXPECT_EQ(field_to_double("1e400"), HUGE_VAL);
  EXPECT_EQ(field_to_double("-1e400"), -HUGE_VAL);
}

}  // namespace

// The dialog shows the bitmap size in force (after the size keys or F);
// closing it without touching Width and Heigth keeps the bitmap and the
// frame it is shown in. A size typed in applies as always.
TEST(DialogSize, ShowsTheBitmapInForceAndKeepsItUntouched) {
  struct Case {
    const char* what;
    int w, h, wr, hr;             // bitmap and frame before the dialog
    const char *typed_w, *typed_h;  // nullptr: left as shown
    int want_w, want_h, want_wr, want_hr;
  } cases[] = {
      {"key 3", 2400, 1800, 320, 240, nullptr, nullptr, 2400, 1800, 320, 240},
      {"fitted", 636, 478, 636, 478, nullptr, nullptr, 636, 478, 636, 478},
      {"typed over key 3", 2400, 1800, 320, 240, "1920", "1440", 1920, 1440, 640, 480},
      {"one typed", 2400, 1800, 320, 240, "320", nullptr, 320, 1800, 85, 480},
  };
  for (const Case& c : cases) {
    FractalState s = fresh_state();
    s.WIDTH_BM = c.w;
    s.HEIGTH_BM = c.h;
    s.WIDTH_R = c.wr;
    s.HEIGTH_R = c.hr;
    DialogFields f;
    update_gui_fields(s, f);
    EXPECT_EQ(std::atoi(f.the_width), c.w) << c.what;
    EXPECT_EQ(std::atoi(f.the_heigth), c.h) << c.what;
    if (c.typed_w) std::strcpy(f.the_width, c.typed_w);
    if (c.typed_h) std::strcpy(f.the_heigth, c.typed_h);
    const DialogOutcome o = apply_dialog_fields(s, f, kDialogDraw);
    EXPECT_EQ(o.size, SizeCheck::Ok) << c.what;
    EXPECT_EQ(s.WIDTH_BM, c.want_w) << c.what;
    EXPECT_EQ(s.HEIGTH_BM, c.want_h) << c.what;
    EXPECT_EQ(s.WIDTH_R, c.want_wr) << c.what;
    EXPECT_EQ(s.HEIGTH_R, c.want_hr) << c.what;
  }
}

// A deep view through the parameter file, the dialog and kelvo-render's
// options: the exact centre and extents come back to the last digit, the 30
// lines stay as they are, and a shallow view is untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "fractal/deep_state.h"
#include "explorer/core/navigation.h"
#include "explorer/core/status_text.h"
#include "panel/core/dialog_fields.h"
#include "panel/core/param_file.h"
#include "test_files.h"

namespace {

FractalState startup_state() {
  FractalState s;
  set_start_values(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  apply_dialog_fields(s, DialogFields{}, 0);
  box_coordinates(s);
  return s;
}

std::string join(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string t;
  for (std::size_t k = from; k < to && k < lines.size(); ++k) t += lines[k] + "\n";
  return t;
}

// The view around (x, y) at magnification mag, as kelvo-render builds it.
FractalState view_at(const char* x, const char* y, const char* mag, std::vector<const char*> more = {}) {
  std::vector<const char*> args = {"kelvo-render", "--center", nullptr, "--magnification", mag, "-o", "a.pcx"};
  const std::string centre = std::string(x) + "," + y;
  args[2] = centre.c_str();
  args.insert(args.end(), more.begin(), more.end());
  BatchOptions o;
  std::string error;
  EXPECT_TRUE(parse_batch_args(static_cast<int>(args.size()), args.data(), o, error)) << error;
  FractalState s;
  batch_start_state(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  apply_batch_options(s, o);
  return s;
}

void expect_same_deep_view(const FractalState& a, const FractalState& b) {
  EXPECT_TRUE(a.deep.view.cx.same_value(b.deep.view.cx));
  EXPECT_TRUE(a.deep.view.cy.same_value(b.deep.view.cy));
  EXPECT_EQ(a.deep.view.w, b.deep.view.w);
  EXPECT_EQ(a.deep.view.h, b.deep.view.h);
  EXPECT_TRUE(a.deep.mid_x.same_value(b.deep.mid_x));
  EXPECT_TRUE(a.deep.mid_y.same_value(b.deep.mid_y));
  EXPECT_EQ(a.minx, b.minx);
  EXPECT_EQ(a.maxx, b.maxx);
  EXPECT_EQ(a.miny, b.miny);
  EXPECT_EQ(a.maxy, b.maxy);
  EXPECT_EQ(a.CRMID, b.CRMID);
  EXPECT_EQ(a.CIMID, b.CIMID);
}

const char* kX = "-0.743643887037158704752191506114774";
const char* kY = "0.131825904205311970493132056385139";

}  // namespace

TEST(DeepParamFile, ShallowViewsWriteTheThirtyLinesAlone) {
  for (const char* mag : {"1", "1e6", "1e9"}) {
    const FractalState s = view_at(kX, kY, mag);
    EXPECT_EQ(lines_of(param_file_text(s)).size(), 30u) << mag;
  }
}

TEST(DeepParamFile, ADeepViewComesBackToTheLastDigit) {
  struct Case {
    const char *x, *y, *mag;
  } cases[] = {
      {kX, kY, "1e14"},  // needs the lines, not yet perturbation
      {kX, kY, "4e29"},
      {"0", "1.0000000000000000000000000000000000000000000000000000000000000000000001", "1e400"},
      {"-1.99999999999999999999999999999999999999999999913827", "0", "1e1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mag);
    FractalState s = view_at(c.x, c.y, c.mag);
    // A box drawn but not accepted: the centre is the box's, not the view's.
    ZoomBox b;
    start_zoom_box(b, 250, 190);
    zoom_box_corners(b, 270, s.WIDTH_BM, s.HEIGTH_BM);
    end_zoom_box(s, b, 270);
    const std::string text = param_file_text(s);
    const std::vector<std::string> l = lines_of(text);
    ASSERT_GT(l.size(), 30u);
    EXPECT_EQ(l[30].rfind("Deep Bits     = ", 0), 0u);
    EXPECT_EQ(l[31].rfind("Deep Center X = ", 0), 0u);

    const ParamParse p = parse_param_text(text);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_TRUE(p.values.deep.present);
    FractalState t = startup_state();
    apply_param_values(t, p.values);
    EXPECT_TRUE(t.deep.view.cx.same_value(s.deep.view.cx));
    EXPECT_TRUE(t.deep.view.cy.same_value(s.deep.view.cy));
    EXPECT_EQ(t.deep.view.w, s.deep.view.w);
    EXPECT_EQ(t.deep.view.h, s.deep.view.h);
    EXPECT_TRUE(t.deep.mid_x.same_value(s.deep.mid_x));
    EXPECT_TRUE(t.deep.mid_y.same_value(s.deep.mid_y));
    EXPECT_EQ(t.minx, s.minx);
    EXPECT_EQ(t.maxy, s.maxy);
    EXPECT_EQ(t.CRMID, s.CRMID);
    // Written again, the same text to the last digit.
    EXPECT_EQ(param_file_text(t), text);

    // A reader of 30 lines takes the first 30 alone.
    const ParamParse old = parse_param_text(join(l, 0, 30));
    ASSERT_TRUE(old.ok) << old.error;
    EXPECT_FALSE(old.values.deep.present);
    EXPECT_EQ(old.values.formula, 1);
  }
}

TEST(DeepParamFile, TheMagnificationOfALoadedDeepViewPrintsPastTheDoubleRange) {
  const FractalState s = view_at(kX, kY, "1e400");
  const ParamParse p = parse_param_text(param_file_text(s));
  ASSERT_TRUE(p.ok) << p.error;
  FractalState t = startup_state();
  apply_param_values(t, p.values);
  refresh_status_values(t);
  EXPECT_EQ(status_texts(t)[2], "Magnif=1.000000e+400, Iterations = 256[^], Bitmap size = 320 by 240");
  // Seven digits cannot place the centre: it shows every digit it has
  // (fewer than the 402 decimals that place it within a pixel).
  EXPECT_EQ(status_texts(t)[0], std::string("xmid=") + kX);
  EXPECT_EQ(status_texts(t)[1], std::string("ymid=") + kY + ", Julia [J]=0, Invert [I]=0");
}

TEST(DeepParamFile, MalformedAddedLinesRefuseTheFile) {
  const std::vector<std::string> good = lines_of(param_file_text(view_at(kX, kY, "1e30")));
  ASSERT_EQ(good.size(), 39u);
  struct Case {
    int line;  // 1-based; 0: drop the line instead
    const char* text;
    const char* error;
  } cases[] = {
      {34, "Deep Width    = wide", "line 34: Deep Width is not a number"},
      {34, "Deep Width    = 1e99999999999", "line 34: Deep Width is not a number"},
      {32, "Deep Center X = -0.74x", "line 32: Deep Center X is not a number"},
      {31, "Deep Bits     = 12", "line 31: Deep Bits is not 64 to 1048576"},
      {31, "Deep Bits     = 1048577", "line 31: Deep Bits is not 64 to 1048576"},
      {35, "", "the added lines lack \"Deep Height\""},
      // Below MPFR's exponent range a nonzero text would read as 0.
      {34, "Deep Width    = 4e-99999999999", "line 34: Deep Width is not a number"},
      {32, "Deep Center X = 1e-99999999999", "line 32: Deep Center X is not a number"},
      // The doubles rounded from these would be infinite: a flat picture and
      // a file that cannot be written.
      {34, "Deep Width    = 4e500", "line 34: Deep Width is beyond the range of doubles"},
      {35, "Deep Height   = -3e309", "line 35: Deep Height is beyond the range of doubles"},
      {34, "Deep Width    = 1.8e308", "line 34: Deep Width is beyond the range of doubles"},
      {33, "Deep Center Y = 2e400", "line 33: Deep Center Y is beyond the range of doubles"},
      // Finer than the centre's precision can place: the reference orbit
      // would take memory and time without bound.
      {34, "Deep Width    = 1e-301031", "line 34: Deep Width is finer than 2^-1000000 (about 1e-301030)"},
      {35, "Deep Height   = -3e-5000000", "line 35: Deep Height is finer than 2^-1000000 (about 1e-301030)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> l = good;
    if (c.text[0])
      l[c.line - 1] = c.text;
    else
      l.erase(l.begin() + (c.line - 1));
    const ParamParse p = parse_param_text(join(l, 0, l.size()));
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.error, c.error);
  }
  // Just above the finest extent the file is read.
  std::vector<std::string> l = good;
  l[33] = "Deep Width    = 2e-301030";
  const ParamParse p = parse_param_text(join(l, 0, l.size()));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(format_scientific(p.values.deep.view.w, 3), "2.000e-301030");
}

TEST(DeepParamFile, OtherLinesAfterThirtyAreIgnoredAndAddedLinesMayBeLong) {
  FractalState s = view_at("0", "1.0000000000000000000000000000000000000000000000000000000000000000000001", "1e1000");
  ZoomBox b;
  start_zoom_box(b, 301, 199);
  zoom_box_corners(b, 331, s.WIDTH_BM, s.HEIGTH_BM);
  end_zoom_box(s, b, 331);
  accept_zoom(s);
  std::vector<std::string> l = lines_of(param_file_text(s));
  EXPECT_GT(l[32].size(), 1000u);  // the centre needs over a thousand digits
  l.insert(l.begin() + 30, "a note of the user's, no key of ours");
  l.insert(l.begin() + 31, "Comment = " + std::string(500, 'x'));
  const ParamParse p = parse_param_text(join(l, 0, l.size()));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_TRUE(p.values.deep.present);
  EXPECT_TRUE(p.values.deep.view.cy.same_value(s.deep.view.cy));
  // Over 199 characters within the 30 lines is still refused.
  EXPECT_EQ(overlong_line(param_file_text(s)), 0);
}

TEST(DeepParamFile, TheReaderReadsAFileBeyondThirtyLongLines) {
  const FractalState s = view_at("0", "1.0000000000000000000000000000000000000000000000000000000000000000000001", "1e3000");
  const TempDir tmp("kelvo-deep");
  const std::string path = tmp.file("deep_read.prx");
  std::string why;
  ASSERT_TRUE(write_param_file(path.c_str(), s, &why)) << why;
  const ParamRead r = read_param_values(path.c_str());
  ASSERT_EQ(r.status, ParamRead::Ok) << r.error;
  ASSERT_TRUE(r.values.deep.present);
  EXPECT_TRUE(r.values.deep.view.cy.same_value(s.deep.view.cy));
  EXPECT_EQ(r.values.deep.view.w, s.deep.view.w);
}

TEST(DeepDialog, ClosedWithoutEditingTheCentreKeepsItExactly) {
  for (int ret : {kDialogDraw, -1, 1}) {
    SCOPED_TRACE(ret);
    FractalState s = view_at(kX, kY, "1e40");
    const std::string digits = exact_decimal(s.deep.mid_x);
    const FractalState before = s;
    DialogFields f;
    update_gui_fields(s, f);
    // The field shows the whole centre.
    EXPECT_STREQ(f.the_Mid_X, kX);
    EXPECT_STREQ(f.the_Mid_Y, kY);
    std::strcpy(f.the_redStart, "12");  // only the palette was changed
    apply_dialog_fields(s, f, ret);
    EXPECT_EQ(s.nRedStart, 12);
    expect_same_deep_view(s, before);
    EXPECT_TRUE(s.deep.view.cx.same_value(before.deep.mid_x));

    // A centre with every digit of a zoom box at depth.
    ZoomBox b;
    start_zoom_box(b, 299, 211);
    zoom_box_corners(b, 319, s.WIDTH_BM, s.HEIGTH_BM);
    end_zoom_box(s, b, 319);
    accept_zoom(s);
    const FractalState zoomed = s;
    update_gui_fields(s, f);
    EXPECT_GT(std::strlen(f.the_Mid_X), 50u) << f.the_Mid_X;
    EXPECT_TRUE(read_decimal(f.the_Mid_X, s.deep.mid_x.prec()).same_value(s.deep.mid_x));
    apply_dialog_fields(s, f, ret);
    EXPECT_TRUE(s.deep.mid_x.same_value(zoomed.deep.mid_x));
    EXPECT_TRUE(s.deep.view.cx.same_value(zoomed.deep.mid_x));
    EXPECT_TRUE(s.deep.view.cy.same_value(zoomed.deep.mid_y));
  }
}

TEST(DeepDialog, ATypedCentreIsTakenAtThePrecisionTyped) {
  FractalState s = view_at(kX, kY, "1e40");
  DialogFields f;
  update_gui_fields(s, f);
  const char* typed = "-0.7436438870371587047521915061147740000000000000000000001";
  std::strcpy(f.the_Mid_X, typed);
  apply_dialog_fields(s, f, kDialogDraw);
  BigFloat want(1024);
  mpfr_set_str(want.get(), typed, 10, MPFR_RNDN);
  BigFloat diff(1024);
  mpfr_sub(diff.get(), s.deep.mid_x.get(), want.get(), MPFR_RNDN);
  EXPECT_LT(std::abs(diff.to_double()), 1e-57);
  EXPECT_TRUE(s.deep.view.cx.same_value(s.deep.mid_x));
  EXPECT_EQ(s.CRMID, std::strtod(typed, nullptr));
  // The other coordinate, not edited, stays exactly.
  EXPECT_TRUE(s.deep.mid_y.same_value(view_at(kX, kY, "1e40").deep.mid_y));
}

TEST(DeepDialog, ShallowCentresShowSixDecimalsAndAreKeptExactly) {
  FractalState s = startup_state();
  s.CRMID = 1.0 / 3;
  s.CIMID = -2.0 / 3;
  DialogFields f;
  update_gui_fields(s, f);
  EXPECT_STREQ(f.the_Mid_X, "0.333333");
  EXPECT_STREQ(f.the_Mid_Y, "-0.666667");
  apply_dialog_fields(s, f, -1);
  EXPECT_EQ(s.CRMID, 1.0 / 3);
  EXPECT_EQ(s.CIMID, -2.0 / 3);
  // Typed anew, the text is what counts, as atof reads it.
  std::strcpy(f.the_Mid_X, "0.25");
  std::strcpy(f.the_Mid_Y, "abc");
  apply_dialog_fields(s, f, -1);
  EXPECT_EQ(s.CRMID, 0.25);
  EXPECT_EQ(s.CIMID, 0.0);
  // Once six decimals no longer place the centre within half a pixel, the
  // field shows every digit.
  FractalState z = view_at("0.123456789", "0", "1e5");
  update_gui_fields(z, f);
  EXPECT_STREQ(f.the_Mid_Y, "0.000000");
  EXPECT_STREQ(f.the_Mid_X, "0.123456789");
}

TEST(DeepBatchOptions, CentreDigitsAndMagnificationsPastTheDoubleRange) {
  const FractalState s = view_at(kX, kY, "1e500");
  BigFloat want(256);
  mpfr_set_str(want.get(), kX, 10, MPFR_RNDN);
  BigFloat diff(256);
  mpfr_sub(diff.get(), s.deep.view.cx.get(), want.get(), MPFR_RNDN);
  EXPECT_LT(std::abs(diff.to_double()), 1e-35);
  EXPECT_EQ(format_scientific(s.deep.magnification), "1.000000e+500");
  EXPECT_EQ(s.CRMID, std::strtod(kX, nullptr));
  // The doubles: the centre rounded, the extents too small for a double.
  EXPECT_EQ(s.minx, std::strtod(kX, nullptr));
  EXPECT_EQ(s.minx, s.maxx);
  // A shallow magnification gives the doubles it always gave.
  const FractalState m = view_at("-0.75", "0.25", "4");
  FractalState d = startup_state();
  d.CRMID = -0.75;
  d.CIMID = 0.25;
  d.dMagnification = 4;
  adjust_coords(d);
  EXPECT_EQ(m.minx, d.minx);
  EXPECT_EQ(m.maxy, d.maxy);

  BatchOptions o;
  std::string error;
  const char* bad[] = {"kelvo-render", "--magnification", "-1e500", "-o", "a.pcx"};
  EXPECT_FALSE(parse_batch_args(5, bad, o, error));
  EXPECT_EQ(error, "--magnification: '-1e500' is not a magnification above 0");
}

TEST(DeepDialog, TheJuliaConstantIsKeptExactlyWhenNotEdited) {
  FractalState s = startup_state();
  s.jul = 1;
  s.jul_save = 1;
  s.c = ComplexValue{-0.743643887037158, 0.1318259042053119};
  DialogFields f;
  update_gui_fields(s, f);
  EXPECT_STREQ(f.the_Julia_X, "-0.743644");  // shown as always
  apply_dialog_fields(s, f, -1);
  EXPECT_EQ(s.c.re, -0.743643887037158);
  EXPECT_EQ(s.c.im, 0.1318259042053119);
  std::strcpy(f.the_Julia_Y, "0.25");
  apply_dialog_fields(s, f, kDialogDraw);
  EXPECT_EQ(s.c.re, -0.743643887037158);
  EXPECT_EQ(s.c.im, 0.25);
}

TEST(DeepParamFile, AViewThatIsNotFiniteGetsNoAddedLines) {
  // A left edge beyond the double range reads as -inf; the thin height
  // alone would ask for the added lines, which could not be read back.
  FractalState s = startup_state();
  s.minx = -INFINITY;
  s.miny = 1e-14;
  s.maxy = 2e-14;
  const std::string text = param_file_text(s);
  EXPECT_EQ(lines_of(text).size(), 30u);
  EXPECT_TRUE(parse_param_text(text).ok);
}

TEST(DeepParamFile, ACentreThatIsNotFiniteKeepsToItsThirtyLines) {
  FractalState s = view_at(kX, kY, "1e30");
  s.CIMID = -INFINITY;
  const std::string text = param_file_text(s);
  EXPECT_EQ(text.find("Deep Mid"), std::string::npos);
  EXPECT_NE(text.find("Deep Julia X"), std::string::npos);
  const ParamParse p = parse_param_text(text);
  ASSERT_TRUE(p.ok) << p.error;
  FractalState t = startup_state();
  apply_param_values(t, p.values);
  EXPECT_EQ(t.CIMID, -INFINITY);
  EXPECT_TRUE(t.deep.view.cx.same_value(s.deep.view.cx));
}

// The view at any depth: number formats, the threshold past double
// precision, and the zoom commands in high precision checked against an
// independent computation at 4096 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fractal/deep_state.h"
#include "explorer/core/history.h"
#include "explorer/core/navigation.h"
#include "explorer/core/status_text.h"
#include "deep_view_state.h"
#include "startup_state.h"

namespace {

BigFloat big(const char* text, mpfr_prec_t prec = 4096) {
  BigFloat b(prec);
  mpfr_set_str(b.get(), text, 10, MPFR_RNDN);
  return b;
}

// A view around (x, y) at magnification `mag`, built as the dialog or
// kelvo-render builds it: the exact centre, then adjust_coords.
FractalState deep_state(const char* x, const char* y, const char* mag) {
  return at_deep_view(screen_start_state(), x, y, mag);
}

}  // namespace

TEST(DeepNumbers, ScientificTextIsTheCLibrarysForDoublesAndGoesOnPastThem) {
  for (double v : {1.0, 1.5, -2.5e10, 123456.0, 1e-300, 1.7976931348623157e308, 4.9e-324, 0.0, 2.0 / 3}) {
    char want[64];
    std::snprintf(want, sizeof want, "%e", v);
    EXPECT_EQ(format_scientific(ScaledDouble::from_double(v)), want) << v;
  }
  ScaledDouble m;
  ASSERT_TRUE(parse_scaled("1e500", m));
  EXPECT_EQ(format_scientific(m), "1.000000e+500");
  ASSERT_TRUE(parse_scaled("-3.25e-1000", m));
  EXPECT_EQ(format_scientific(m), "-3.250000e-1000");
  EXPECT_EQ(format_scientific(reciprocal(m)), "-3.076923e+999");
  // 17 digits read back to the same 53 bits.
  EXPECT_EQ(format_scientific(m, 16), "-3.2499999999999999e-1000");
  ScaledDouble back;
  ASSERT_TRUE(parse_scaled(format_scientific(m, 16), back));
  EXPECT_EQ(back, m);
}

TEST(DeepNumbers, ExactDecimalReadsBackToTheSameValue) {
  const char* texts[] = {"-0.743643887037158704752191506114774",
                         "0.131825904205311970493132056385139",
                         "1e-500",
                         "123456789012345678901234567890.5",
                         "-7e40",
                         "0.1"};
  for (const char* t : texts)
    for (mpfr_prec_t prec : {64, 128, 320, 2048}) {
      const BigFloat v = big(t, prec);
      const std::string text = exact_decimal(v);
      BigFloat back(prec);
      char* end = nullptr;
      mpfr_strtofr(back.get(), text.c_str(), &end, 10, MPFR_RNDN);
      EXPECT_EQ(*end, '\0') << text;
      EXPECT_TRUE(back.same_value(v)) << t << " at " << prec << ": " << text;
    }
  EXPECT_EQ(exact_decimal(big("0.5", 64)), "0.5");
  EXPECT_EQ(exact_decimal(big("-1234.25", 64)), "-1234.25");
  EXPECT_EQ(exact_decimal(BigFloat()), "0");
}

TEST(DeepNumbers, TypedTextsAreReadAtThePrecisionOfTheirDigits) {
  struct {
    const char* text;
    int digits;
  } cases[] = {{"0.5", 1},       {"-0.000123", 3},   {"  +10.50e3xyz", 4}, {"0", 1},
               {"007.0010", 5},  {"abc", 1},         {"1234567890123456789012345678901234567890", 40}};
  for (const auto& c : cases) EXPECT_EQ(significant_digits(c.text), c.digits) << c.text;
  // 60 digits need 200 bits; the value comes back to within its last digit.
  const char* sixty = "0.123456789012345678901234567890123456789012345678901234567891";
  const BigFloat v = read_decimal(sixty);
  EXPECT_GE(v.prec(), 200);
  EXPECT_LT(distance_in(v, big(sixty), ScaledDouble::from_double(1e-60)), 1e-3);
  // As atof: leading blanks, the number up to the first other character, 0
  // for no number, and what strtod reads where MPFR reads otherwise.
  EXPECT_EQ(read_decimal("  2.5abc").to_double(), 2.5);
  EXPECT_EQ(read_decimal("abc").to_double(), 0.0);
  EXPECT_EQ(read_decimal("0x10").to_double(), 16.0);
  EXPECT_EQ(read_decimal("").to_double(), 0.0);
}

TEST(DeepThreshold, DoublesUntilThePixelSpacingNearsTheDoubleStep) {
  struct Case {
    const char *x, *y, *mag;
    int cols, rows;
    bool deep;
  } cases[] = {
      {"0", "0", "1", 320, 240, false},
      {"-0.75", "0.1", "1e10", 320, 240, false},
      // Spacing 4.67 / 1e11 / 319 = 1.5e-13 < 2^-42 = 2.3e-13 at |x| < 1.
      {"-0.75", "0.1", "1e11", 320, 240, true},
      {"-0.75", "0.1", "1e10", 2400, 1800, true},
      // Around 0 doubles keep their precision down to the floor of their range.
      {"0", "0", "1e16", 320, 240, false},
      {"0", "0", "1e280", 320, 240, false},
      {"0", "0", "1e300", 320, 240, true},
      {"1e-200", "0", "1e205", 320, 240, false},
      {"1e-200", "0", "1e215", 320, 240, true},
      {"-0.75", "0.1", "1e500", 320, 240, true},
  };
  for (const Case& c : cases) {
    FractalState s = deep_state(c.x, c.y, c.mag);
    EXPECT_EQ(view_needs_perturbation(s.deep.view, c.cols, c.rows), c.deep) << c.x << " " << c.mag << " " << c.cols;
  }
  // A view of no extent or beyond the doubles' range is left to the doubles.
  EXPECT_FALSE(view_needs_perturbation(rect_from_edges(0.5, 0.5, 0.1, 0.1), 320, 240));
  EXPECT_FALSE(view_needs_perturbation(rect_from_edges(-INFINITY, 1, 0, 1), 320, 240));
  EXPECT_FALSE(view_needs_perturbation(rect_from_edges(NAN, 1, 0, 1), 320, 240));
}

// Past two-double reach the test pattern (no orbit to perturb) goes to
// MPFR; the refusal's text names the formula for a view no route reaches.
TEST(DeepThreshold, AViewPastTwoDoublesGoesToMpfrForAFormulaWithoutPerturbation) {
  FractalState s = deep_state("-0.75", "0.1", "1e40");
  s.formula = 0;
  ASSERT_EQ(render_route(s), Route::Mpfr);
  s.formula = 5;
  EXPECT_EQ(render_route(s), Route::Perturbation);
  EXPECT_EQ(too_deep_text(s), "Too deep for formula 05: Magnif=1.000000e+40 needs more than doubles");
}

TEST(DeepZoom, ShallowZoomKeepsTheDoubleArithmetic) {
  FractalState s = screen_start_state();
  ZoomBox b;
  start_zoom_box(b, 301, 203);
  zoom_box_corners(b, 347, s.WIDTH_BM, s.HEIGTH_BM);
  end_zoom_box(s, b, 347);
  const double dr = (s.maxx - s.minx) / s.WIDTH_R, di = (s.maxy - s.miny) / s.HEIGTH_R;
  const double minx_new = s.minx + (static_cast<double>(b.x11) - s.LEFT) * dr;
  const double miny_new = s.miny + (static_cast<double>(b.y11) - s.TOP) * di;
  EXPECT_EQ(s.minx_new, minx_new);
  EXPECT_EQ(s.maxx_new, minx_new + (static_cast<double>(b.x22) - b.x11) * dr);
  EXPECT_EQ(s.miny_new, miny_new);
  EXPECT_EQ(s.CRMID, minx_new + std::abs(s.maxx_new - minx_new) / 2);
  // The high-precision box is the same box.
  double x0, x1, y0, y1;
  rect_edges(s.deep.pending, x0, x1, y0, y1);
  EXPECT_NEAR(x0, s.minx_new, 1e-15);
  EXPECT_NEAR(y1, s.maxy_new, 1e-15);
}

// Ten zoom boxes, each an eighth of the frame, from magnification 1e300: the
// last views lie past the double range. Each box is centred on its click,
// so the new centre is the plane point of the click; the oracle follows the
// same clicks at 4096 bits.
TEST(DeepZoom, TenBoxesAcceptedFollowTheClicksAndUndoRestoresExactly) {
  const char* cx0 = "-0.743643887037158704752191506114774";
  const char* cy0 = "0.131825904205311970493132056385139";
  FractalState s = deep_state(cx0, cy0, "1e300");
  // The oracle starts from the view the state holds, exactly.
  BigFloat ox = s.deep.view.cx.at_prec(4096), oy = s.deep.view.cy.at_prec(4096);
  BigFloat ow = s.deep.view.w.to_big(4096), oh = s.deep.view.h.to_big(4096);

  FractalState before_last;
  for (int k = 0; k < 10; ++k) {
    const int x00 = 300 + 7 * k - 20 * (k % 3), y00 = 240 - 5 * k + 9 * (k % 2);
    ZoomBox b;
    start_zoom_box(b, x00, y00);
    zoom_box_corners(b, x00 + 20, s.WIDTH_BM, s.HEIGTH_BM);  // 40 x 30 pixels
    end_zoom_box(s, b, x00 + 20);
    // Oracle: cx + (x00 - LEFT - W/2) w / W, the extents an eighth.
    auto step = [](BigFloat& c, BigFloat& ext, double px, double half) {
      BigFloat t = ext;
      mpfr_mul_d(t.get(), t.get(), px - half, MPFR_RNDN);
      mpfr_div_d(t.get(), t.get(), 2 * half, MPFR_RNDN);
      mpfr_add(c.get(), c.get(), t.get(), MPFR_RNDN);
      mpfr_div_ui(ext.get(), ext.get(), 8, MPFR_RNDN);
    };
    step(ox, ow, x00 - s.LEFT, s.WIDTH_R / 2.0);
    step(oy, oh, y00 - s.TOP, s.HEIGTH_R / 2.0);

    const ScaledDouble pixel = ScaledDouble::from_big(ow).times(1.0 / s.WIDTH_R);
    EXPECT_LT(distance_in(s.deep.mid_x, ox, pixel), 1e-9) << k;
    EXPECT_LT(distance_in(s.deep.mid_y, oy, pixel), 1e-9) << k;
    EXPECT_LT(distance_in(s.deep.pending.cx, ox, pixel), 1e-9) << k;
    EXPECT_EQ(s.deep.pending.w, ScaledDouble::from_big(ow)) << k;
    EXPECT_EQ(s.deep.pending.h, ScaledDouble::from_big(oh)) << k;
    // The doubles are the rounded centre.
    EXPECT_EQ(s.CRMID, s.deep.mid_x.to_double()) << k;
    if (k == 9) before_last = s;
    accept_zoom(s);
    EXPECT_TRUE(s.deep.view.cx.same_value(s.deep.pending.cx)) << k;
  }

  // The magnification 1e300 * 8^10 prints past the double range.
  refresh_status_values(s);
  const std::string line3 = status_texts(s)[2];
  EXPECT_EQ(line3.substr(0, line3.find(',')), "Magnif=1.073742e+309");
  EXPECT_TRUE(std::isinf(s.dMagnification));

  // U: back to the view before the last accept, to the last bit.
  undo_zoom(s);
  EXPECT_TRUE(s.deep.view.cx.same_value(before_last.deep.view.cx));
  EXPECT_TRUE(s.deep.view.cy.same_value(before_last.deep.view.cy));
  EXPECT_EQ(s.deep.view.w, before_last.deep.view.w);
  EXPECT_EQ(s.deep.view.h, before_last.deep.view.h);
  EXPECT_EQ(s.minx, before_last.minx);
  EXPECT_EQ(s.maxy, before_last.maxy);
}

TEST(DeepZoom, JuliaTakesTheExactBoxCentreAndResetDropsIt) {
  FractalState s = deep_state("-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", "1e40");
  ZoomBox b;
  start_zoom_box(b, 333, 222);
  zoom_box_corners(b, 353, s.WIDTH_BM, s.HEIGTH_BM);
  end_zoom_box(s, b, 353);
  const BigFloat mx = s.deep.mid_x, my = s.deep.mid_y;
  switch_julia(s);
  EXPECT_EQ(s.jul, 1);
  EXPECT_TRUE(s.deep.jul_x.same_value(mx));
  EXPECT_TRUE(s.deep.jul_y.same_value(my));
  EXPECT_EQ(s.CRMID_JUL, mx.to_double());
  // The full Julia view around 0.
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3);
  reset_view(s);
  EXPECT_EQ(mpfr_zero_p(s.deep.view.cx.get()) != 0, true);
  EXPECT_EQ(s.deep.magnification, ScaledDouble::from_double(1.0));
}

TEST(DeepZoom, DoublesWrittenDirectlyAreTakenUp) {
  // Code that knows only the doubles (a test, an older caller) still moves
  // the view: the high-precision parts follow the doubles they were given.
  FractalState s = deep_state("-0.75", "0.1", "1e20");
  s.minx = -2.5;
  s.maxx = 1.5;
  s.miny = -1.5;
  s.maxy = 1.5;
  sync_deep_view(s);
  EXPECT_EQ(s.deep.view.cx.to_double(), -0.5);
  EXPECT_EQ(s.deep.view.w.to_double(), 4.0);
  EXPECT_FALSE(state_needs_perturbation(s));
}

// With the history behind U and Y: ten boxes accepted from magnification
// 1e300, then ten U back to the start view and ten Y forward again, each
// view to the last bit although the deeper ones share their doubles.
TEST(DeepZoom, TenBoxesUndoneAndRedoneThroughTheHistoryRoundTrip) {
  FractalState s = deep_state("-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", "1e300");
  ViewHistory h;
  std::vector<FractalState> views = {s};
  for (int k = 0; k < 10; ++k) {
    const int x00 = 310 + 3 * k, y00 = 230 + 2 * k;
    ZoomBox b;
    start_zoom_box(b, x00, y00);
    zoom_box_corners(b, x00 + 20, s.WIDTH_BM, s.HEIGTH_BM);
    end_zoom_box(s, b, x00 + 20);
    const ViewSnapshot before = take_snapshot(s);
    accept_zoom(s);
    EXPECT_TRUE(h.record_if_changed(before, s)) << k;
    copy_view_to_pending(s);  // the render that follows
    views.push_back(s);
  }
  auto expect_view = [](const FractalState& got, const FractalState& want, int k) {
    EXPECT_TRUE(got.deep.view.cx.same_value(want.deep.view.cx)) << k;
    EXPECT_TRUE(got.deep.view.cy.same_value(want.deep.view.cy)) << k;
    EXPECT_EQ(got.deep.view.w, want.deep.view.w) << k;
    EXPECT_EQ(got.deep.view.h, want.deep.view.h) << k;
    EXPECT_EQ(got.minx, want.minx) << k;
    EXPECT_EQ(got.maxy, want.maxy) << k;
  };
  for (int k = 9; k >= 0; --k) {
    h.undo(s);
    copy_view_to_pending(s);
    expect_view(s, views[k], k);
  }
  for (int k = 1; k <= 10; ++k) {
    EXPECT_TRUE(h.redo(s)) << k;
    expect_view(s, views[k], k);
  }
}

TEST(DeepZoom, WheelKeepsThePointUnderThePointerAtDepth) {
  FractalState s = deep_state("-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", "1e200");
  const DeepRect before = s.deep.view;
  // The pixel under the pointer and its plane point at 4096 bits.
  const int mx = 250, my = 300;
  const int col = frame_column(s, mx), row = frame_row(s, my);
  const auto point = pixel_point;
  for (int notches : {3, -1, 7}) {
    SCOPED_TRACE(notches);
    const DeepRect old = s.deep.view;
    wheel_zoom(s, mx, my, notches);
    const ScaledDouble pixel = divide(s.deep.view.w, ScaledDouble::from_double(s.maxcol - 1.0));
    EXPECT_LT(distance_in(point(s.deep.view, col, s.maxcol, false), point(old, col, s.maxcol, false), pixel), 1e-9);
    EXPECT_LT(distance_in(point(s.deep.view, row, s.maxrow, true), point(old, row, s.maxrow, true), pixel), 1e-9);
    ScaledDouble w = old.w;
    w.e -= notches;
    EXPECT_EQ(s.deep.view.w, w);
    EXPECT_TRUE(s.deep.undo.cx.same_value(old.cx));
    EXPECT_TRUE(s.deep.mid_x.same_value(s.deep.view.cx));
  }
  EXPECT_FALSE(s.deep.view.cx.same_value(before.cx));
}

TEST(DeepStatus, CoordinatesNearZeroPastTheDoubleRangePrintTheirValue) {
  // Magnification 1e400 around (0, 1): Left and Right lie 2.3e-400 from 0.
  FractalState s = deep_state("0", "1", "1e400");
  refresh_status_values(s);
  const auto lines = status_texts(s);
  EXPECT_EQ(lines[0], "Left=-2.333333e-400, Top=1.000000e+00, xmid=0.000000e+00, ymid=1.000000e+00   ");
  EXPECT_EQ(lines[1], "Right=2.333333e-400, Bottom=1.000000e+00, Julia [J]=0, Invert [I]=0   ");
  EXPECT_EQ(lines[2].substr(0, 20), "Magnif=1.000000e+400");
  // The start-up view prints as it always did.
  FractalState t = screen_start_state();
  refresh_status_values(t);
  EXPECT_EQ(status_texts(t)[0], "Left=-2.333333e+00, Top=-1.750000e+00, xmid=0.000000e+00, ymid=0.000000e+00   ");
}

TEST(DeepStatus, AShallowCentreOfExactlyZeroPrintsZero) {
  // The wheel in and out again: the doubles' centre comes back to 0 while
  // the exact one is a rounding away from it; doubles hold this view.
  FractalState s = screen_start_state();
  wheel_zoom(s, 400, 300, 1);
  wheel_zoom(s, 400, 300, -1);
  refresh_status_values(s);
  char want[200];
  std::snprintf(want, sizeof want, "Left=%e, Top=%e, xmid=%e, ymid=%e   ", s.minx, s.miny, s.CRMID, s.CIMID);
  EXPECT_EQ(status_texts(s)[0], want);
}

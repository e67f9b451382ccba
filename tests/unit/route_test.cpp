// The route of every formula at every depth: doubles while they hold the
// view, perturbation where the formula has it, two-double down to a pixel
// spacing of 2^-95 (escape time) or 2^-75 (convergence) of the largest
// coordinate, else every pixel in MPFR.
#include <gtest/gtest.h>

#include <string>

#include "fractal/deep_state.h"
#include "formulas/formulas.h"
#include "deep_view_state.h"
#include "startup_state.h"

namespace {

bool power_map(int f) { return f == 1 || (f >= 10 && f <= 13); }
bool escape_time(int f) { return f == 3 || f == 4 || (f >= 14 && f <= 17); }

enum class Want { Doubles, Past, PastTwoDouble };

// Where the view lies: measured against its largest coordinate (`rel`:
// the power maps, whose perturbation holds a view near 0 as finely as
// doubles do, and formula 00, which has no orbit) or against at least 1
// (every other formula, whose orbits add the pixel's values to values of
// order 1), the two-double numbers reaching 2^-95 for the escape-time
// formulas (`esc`) and 2^-75 for the convergent ones (`conv`); past them
// perturbation, or for 00 and 05 (which have none) every pixel in MPFR.
struct DepthCase {
  const char *x, *y, *mag;
  int cols, rows;
  Want rel, esc, conv;
};

constexpr Want D = Want::Doubles, T = Want::Past, X = Want::PastTwoDouble;

// Spacing 4.67 / mag / (cols - 1) against the largest coordinate.
constexpr DepthCase kDepths[] = {
    {"-0.75", "0.1", "1e6", 320, 240, D, D, D},
    {"-0.75", "0.1", "1e10", 320, 240, D, D, D},      // 1.5e-12, 2^-39
    {"-0.75", "0.1", "1e11", 320, 240, T, T, T},      // 1.5e-13 < 2^-42
    {"-0.75", "0.1", "1e16", 320, 240, T, T, T},
    {"-0.75", "0.1", "1e20", 320, 240, T, T, T},      // 2^-72.5
    {"-0.75", "0.1", "1e21", 320, 240, T, T, X},      // 2^-75.9
    {"-0.75", "0.1", "1e25", 320, 240, T, T, X},      // 1.5e-27, about 2^-89
    {"-0.75", "0.1", "1e25", 2400, 1800, T, T, X},    // 2^-92
    {"-0.75", "0.1", "1e28", 320, 240, X, X, X},      // 2^-99
    {"-0.75", "0.1", "1e40", 320, 240, X, X, X},
    {"-0.75", "0.1", "1e500", 320, 240, X, X, X},
    {"1.5", "-3", "1e26", 320, 240, T, T, X},         // |y| < 4: 2^-90 of 2^2
    {"1.5", "-3", "1e28", 320, 240, X, X, X},
    // Near 0: against the coordinates, doubles reach as far as their range;
    // against 1, a spacing of 2^-42 is as deep as elsewhere.
    {"0", "0", "1e10", 320, 240, D, D, D},
    {"0", "0", "1e12", 320, 240, D, T, T},            // 1.5e-14, 2^-46
    {"0", "0", "1e26", 320, 240, D, T, X},            // 2^-92
    {"0", "0", "1e28", 320, 240, D, X, X},
    {"0", "0", "1e280", 320, 240, D, X, X},
    {"0", "0", "1e300", 320, 240, X, X, X},
    {"1e-200", "0", "1e205", 320, 240, D, X, X},
    {"1e-200", "0", "1e215", 320, 240, T, X, X},      // 2^-55 of the centre
    {"1e-200", "0", "1e230", 320, 240, X, X, X},
};

Route expected(int f, const DepthCase& d) {
  if (power_map(f)) return d.rel == Want::Doubles ? Route::Doubles : Route::Perturbation;
  const Want w = f == 0 ? d.rel : escape_time(f) ? d.esc : d.conv;
  if (w == Want::Doubles) return Route::Doubles;
  if (w == Want::Past) return Route::TwoDouble;
  return f == 0 ? Route::Mpfr : Route::Perturbation;
}

const char* name(Route r) { return route_name(r); }

}  // namespace

TEST(Route, EveryFormulaInEveryModeAtEveryDepth) {
  for (const DepthCase& d : kDepths) {
    FractalState s = at_deep_view(screen_state(d.cols, d.rows), d.x, d.y, d.mag);
    for (int f = 0; f < kFormulaCount; ++f)
      for (int jul : {0, 1})
        for (int inv : {0, 1})
          for (bool mpfr : {false, true}) {
            s.formula = f;
            s.jul = jul;
            s.bInvert = inv;
            s.deep_mpfr = mpfr;
            // Asked for MPFR, every view past doubles that some route
            // reaches is drawn in MPFR; the doubles' views stay as they are.
            Route want = expected(f, d);
            if (mpfr && want != Route::Doubles && want != Route::TooDeep) want = Route::Mpfr;
            EXPECT_STREQ(name(render_route(s)), name(want))
                << d.x << " " << d.y << " at " << d.mag << " on " << d.cols << "x" << d.rows << ", formula " << f
                << " jul " << jul << " inverted " << inv << (mpfr ? " in MPFR" : "");
          }
  }
}

TEST(Route, ViewsOfNoExtentOrNotFiniteStayWithTheDoubles) {
  for (const DeepRect& r : {rect_from_edges(0.5, 0.5, 0.1, 0.1), rect_from_edges(-INFINITY, 1, 0, 1),
                            rect_from_edges(NAN, 1, 0, 1)})
    for (int f : {1, 2, 27}) EXPECT_EQ(choose_route(r, 320, 240, f, 0, 0), Route::Doubles) << f;
}

TEST(Route, AnExtentFinerThanTheFinestIsRefusedForEveryFormula) {
  DeepRect r = rect_from_edges(-0.75, -0.75, 0.1, 0.1);
  r.w = ScaledDouble{0.5, -1000001};
  r.h = ScaledDouble{0.75, -1000001};
  for (int f : {0, 1, 2, 13, 35}) EXPECT_EQ(choose_route(r, 320, 240, f, 0, 0), Route::TooDeep) << f;
  EXPECT_EQ(choose_route(r, 320, 240, 99, 0, 0), Route::TooDeep);
}

TEST(Route, NamesAreWhatTheProgressLinesShow) {
  EXPECT_STREQ(route_name(Route::Doubles), "doubles");
  EXPECT_STREQ(route_name(Route::TwoDouble), "two-double");
  EXPECT_STREQ(route_name(Route::Perturbation), "perturbation");
  EXPECT_STREQ(route_name(Route::Mpfr), "MPFR");
  EXPECT_STREQ(route_name(Route::TooDeep), "too deep");
}

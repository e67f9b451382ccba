// The route of every formula at every depth: doubles while they hold the
// view, perturbation where the formula has it, two-double down to a pixel
// spacing of 2^-95 of the largest coordinate, else every pixel in MPFR.
#include <gtest/gtest.h>

#include <string>

#include "fractal/deep_state.h"
#include "formulas/formulas.h"
#include "deep_view_state.h"
#include "startup_state.h"

namespace {

bool perturbed(int f) { return f != 0 && f != 5; }

enum class Want { Doubles, Past, PastTwoDouble };

struct DepthCase {
  const char *x, *y, *mag;
  int cols, rows;
  Want want;
};

// Spacing 4.67 / mag / (cols - 1) against the largest coordinate.
constexpr DepthCase kDepths[] = {
    {"-0.75", "0.1", "1e6", 320, 240, Want::Doubles},
    {"-0.75", "0.1", "1e10", 320, 240, Want::Doubles},
    {"-0.75", "0.1", "1e11", 320, 240, Want::Past},      // 1.5e-13 < 2^-42
    {"-0.75", "0.1", "1e16", 320, 240, Want::Past},
    {"-0.75", "0.1", "1e25", 320, 240, Want::Past},      // 1.5e-27, about 2^-89
    {"-0.75", "0.1", "1e25", 2400, 1800, Want::Past},    // 2^-92
    {"-0.75", "0.1", "1e28", 320, 240, Want::PastTwoDouble},  // 2^-99
    {"-0.75", "0.1", "1e40", 320, 240, Want::PastTwoDouble},
    {"-0.75", "0.1", "1e500", 320, 240, Want::PastTwoDouble},
    {"1.5", "-3", "1e26", 320, 240, Want::Past},          // |y| < 4: 2^-90 of 2^2
    {"1.5", "-3", "1e28", 320, 240, Want::PastTwoDouble},
    // Near 0 both reach as far as the doubles' range, then neither.
    {"0", "0", "1e280", 320, 240, Want::Doubles},
    {"0", "0", "1e300", 320, 240, Want::PastTwoDouble},
    {"1e-200", "0", "1e205", 320, 240, Want::Doubles},
    {"1e-200", "0", "1e215", 320, 240, Want::Past},       // 2^-55 of the centre
    {"1e-200", "0", "1e230", 320, 240, Want::PastTwoDouble},
};

const char* name(Route r) { return route_name(r); }

}  // namespace

TEST(Route, EveryFormulaInEveryModeAtEveryDepth) {
  for (const DepthCase& d : kDepths) {
    FractalState s = at_deep_view(screen_state(d.cols, d.rows), d.x, d.y, d.mag);
    for (int f = 0; f < kFormulaCount; ++f)
      for (int jul : {0, 1})
        for (int inv : {0, 1}) {
          s.formula = f;
          s.jul = jul;
          s.bInvert = inv;
          Route want = Route::Doubles;
          if (d.want == Want::Past) want = perturbed(f) ? Route::Perturbation : Route::TwoDouble;
          if (d.want == Want::PastTwoDouble) want = perturbed(f) ? Route::Perturbation : Route::Mpfr;
          EXPECT_STREQ(name(render_route(s)), name(want))
              << d.x << " " << d.y << " at " << d.mag << " on " << d.cols << "x" << d.rows << ", formula " << f
              << " jul " << jul << " inverted " << inv;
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

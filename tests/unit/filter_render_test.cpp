// Every filter through the renderer's core: the default view rendered with
// each filter, and orbits full of infinities and not-a-number, checked for
// what must hold whatever the colours are.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/job.h"
#include "filters/filters.h"

namespace {

struct Picture {
  std::vector<unsigned char> index;  // row order
  std::vector<bool> background;      // the completion left the mark (0, -1)
};

enum class View { kDefault, kLattice, kLatticeInverted };

// The default view, or a 129 x 129 lattice over [-2, 2]^2 with the step
// 1/32, whose points include 0, -1 and the other small dyadic values exactly
// (so quotients by z and by 1 + z meet their zeros), also inverted.
FractalState make_view(View view, int formula, int filter) {
  FractalState s;
  set_start_values(s);
  if (view != View::kDefault) s.WIDTH_BM = s.HEIGTH_BM = 129;
  box_coordinates(s);
  if (view != View::kDefault) {
    s.minx = s.miny = -2;
    s.maxx = s.maxy = 2;
  }
  s.bInvert = view == View::kLatticeInverted ? 1 : 0;
  s.formula = formula;
  s.filter = filter;
  return s;
}

// Each pixel once in row order, noting where the background mark was set.
Picture plain_render(const FractalState& s) {
  const RenderJob job = make_render_job(s);
  Picture pic;
  Orbit o;
  ComplexValue c = s.c;
  for (int row = 0; row < s.maxrow; ++row) {
    for (int col = 0; col < s.maxcol; ++col) {
      const int v = compute_pixel(job, o, col, row, c);
      pic.index.push_back(static_cast<unsigned char>(v));
      pic.background.push_back(o.n_color == 0 && o.n_color_z == -1);
    }
  }
  return pic;
}

// The interlaced passes into a bitmap that starts as 255 everywhere, so a
// pixel that is never written shows.
std::vector<unsigned char> pass_render(FractalState s) {
  std::vector<unsigned char> pixels(static_cast<size_t>(s.maxcol) * s.maxrow, 255);
  std::vector<unsigned char*> lines(s.maxrow);
  for (int r = 0; r < s.maxrow; ++r) lines[r] = pixels.data() + static_cast<size_t>(r) * s.maxcol;
  render_complete(s, Raster{lines.data(), s.maxcol, s.maxrow});
  return pixels;
}

void check_filter_pictures(View view, int formula) {
  const Picture none = plain_render(make_view(view, formula, 0));
  for (int filter = 1; filter <= 26; ++filter) {
    SCOPED_TRACE(testing::Message() << "view " << static_cast<int>(view) << ", formula " << formula << ", filter "
                                    << filter);
    const FractalState s = make_view(view, formula, filter);
    const Picture pic = plain_render(s);
    const std::vector<unsigned char> passes = pass_render(s);
    size_t unwritten = 0, differ_from_pass = 0, zero_not_mark = 0, mark_not_zero = 0;
    for (size_t i = 0; i < pic.index.size(); ++i) {
      unwritten += passes[i] == 255;
      differ_from_pass += passes[i] != pic.index[i];
      zero_not_mark += pic.index[i] == 0 && !pic.background[i];
      mark_not_zero += pic.index[i] != 0 && pic.background[i];
    }
    EXPECT_EQ(unwritten, 0u);
    EXPECT_EQ(differ_from_pass, 0u);
    EXPECT_EQ(zero_not_mark, 0u);
    EXPECT_EQ(mark_not_zero, 0u);
    EXPECT_NE(pic.index, none.index) << "the filter leaves the plain count";
  }
}

TEST(FilterRender, DefaultViewOfFormula01WithEveryFilter) { check_filter_pictures(View::kDefault, 1); }

// Formulas whose orbits reach infinities and not-a-number on the lattice
// (04 divides by 1 + z, 21 and 23 start with a quotient by z, 24's Newton
// denominator vanishes at 0): every filter still gives a colour, and under
// UBSan every conversion on the way is checked.
TEST(FilterRender, NonFiniteFormulasWithEveryFilter) {
  for (int formula : {4, 21, 23, 24}) {
    check_filter_pictures(View::kLattice, formula);
    check_filter_pictures(View::kLatticeInverted, formula);
  }
}

// Orbits that run into infinities, not-a-number, 0 (0/0 angles) and huge
// values, fed to every filter's hook and completion with counts and limits
// at the ends of the int range. Under UBSan this checks every conversion and
// every int operation; the mark, when set, is always whole.
TEST(FilterRender, EveryFilterStaysDefinedOnNonFiniteOrbits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const std::vector<std::vector<ComplexValue>> orbits = {
      {{0, 0}, {0, 0}, {0, 0}},
      {{0.01, 0}, {0, 0.01}, {0, 0}, {inf, 0}, {nan, nan}},
      {{0.05, 0.05}, {inf, inf}, {-inf, inf}, {nan, 0}},
      {{1e300, -1e300}, {1e-300, 1e-300}, {-0.0, 0.0}, {0.02, -0.03}},
      {{nan, 0.01}, {0.01, nan}, {-inf, -0.0}},
  };
  const int maxits[] = {INT_MIN, -1, 0, 2, 3, 256, INT_MAX - 1, INT_MAX};
  const int finals[] = {INT_MIN, 0, 1, 3, 255, 256, 257, INT_MAX};
  const double factors[] = {1.0, -1.0, 1e300, 0.0};
  for (int filter = -1; filter <= 27; ++filter) {
    for (const auto& orbit : orbits) {
      for (int maxit : maxits) {
        for (int final_n : finals) {
          for (double factor : factors) {
            OrbitParams p;
            p.filter = filter;
            p.maxit = maxit;
            p.dFactor = factor;
            p.dFactor_2 = factor;
            p.m_lower = INT_MIN;
            p.m_upper = INT_MAX;
            Orbit o;
            o.c = orbit.front();
            reset_filter_state(o, p);
            int n = 3;
            for (const ComplexValue& z : orbit) {
              o.z = z;
              o.n_color = n++;
              Do_Filter(o, p);
            }
            o.n_color = final_n;
            Filter_Complete(o, p);
            // A negative n_color_z is only ever the whole mark.
            if (o.n_color_z < 0) {
              ASSERT_EQ(o.n_color, 0) << "filter " << filter;
              ASSERT_EQ(o.n_color_z, -1) << "filter " << filter;
            }
          }
        }
      }
    }
  }
}

}  // namespace

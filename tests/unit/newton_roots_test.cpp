// The Newton-method formulas (18 to 35) and the Nova-type maps checked against
// their polynomials, evaluated here independently in long double by Horner's
// rule: one step from the entry value, the roots that settled orbits reach,
// and the agreement of 28 and 30, which iterate the same polynomial.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "tests/unit/pixel_fixture.h"

namespace {

// Coefficients, highest power first, of a polynomial in z whose
// coefficients depend on c.
using Coeffs = std::vector<cld>;
using CoeffFn = std::function<Coeffs(cld c)>;

// deg and the non-zero terms {power, coefficient}.
Coeffs poly(int deg, std::initializer_list<std::pair<int, cld>> terms) {
  Coeffs a(deg + 1, cld(0));
  for (const auto& [k, v] : terms) a[deg - k] += v;
  return a;
}

cld horner(const Coeffs& a, cld z) {
  cld v = 0;
  for (const cld& k : a) v = v * z + k;
  return v;
}

Coeffs derivative(const Coeffs& a) {
  const int deg = static_cast<int>(a.size()) - 1;
  Coeffs d;
  for (int i = 0; i < deg; ++i) d.push_back(a[i] * static_cast<long double>(deg - i));
  return d;
}

// |N(z)| relative to the size of its terms (at least 1, for the roots at and
// near 0), so that the tolerance does not depend on where the root lies.
long double relative_residual(const Coeffs& a, cld z) {
  long double scale = 0, zk = 1;
  for (auto it = a.rbegin(); it != a.rend(); ++it, zk *= std::abs(z)) scale += std::abs(*it) * zk;
  const long double r = std::abs(horner(a, z));
  return r / std::max(scale, 1.0L);
}

using Member = ComplexValue Orbit::*;

struct NewtonFormula {
  int formula;
  std::function<cld(cld p, bool julia)> entry;
  CoeffFn n;
  Member old_z;                               // where the step keeps the old z
  std::vector<std::pair<Member, int>> powers;  // side variables holding z^k
};

const cld I1 = 1;

std::vector<NewtonFormula> newton_formulas() {
  auto frac = [](long double a, long double b) {  // z <- a p / b
    return [a, b](cld p, bool) { return a * p / b; };
  };
  const Member z1 = &Orbit::z1, z2 = &Orbit::z2, z3 = &Orbit::z3, z4 = &Orbit::z4, z5 = &Orbit::z5,
               z8 = &Orbit::z8, z12 = &Orbit::z12;
  return {
      {18, frac(-1, 3), [](cld c) { return poly(3, {{3, I1}, {2, c}, {1, -I1}, {0, c}}); }, z2, {{z1, 2}}},
      {19, frac(-1, 3), [](cld c) { return poly(3, {{3, I1}, {2, c}, {1, I1}, {0, c}}); }, z2, {}},
      {20, frac(1, 2), [](cld c) { return poly(4, {{4, I1}, {3, -c}, {1, -I1}, {0, -c}}); }, z2, {{z1, 2}}},
      {21, [](cld p, bool) { return cld(-1) / (3.0L * p); },
       [](cld c) { return poly(3, {{3, c}, {2, I1}, {1, I1}, {0, c}}); }, z2, {{z1, 2}}},
      {22, [](cld p, bool julia) { return julia ? p : cld(-0.5L); },
       [](cld c) { return poly(4, {{4, c}, {3, c}, {1, I1}, {0, c}}); }, z2, {{z1, 2}}},
      {23, [](cld p, bool) { return cld(-0.5L) / p; },
       [](cld c) { return poly(4, {{4, c}, {3, I1}, {1, I1}, {0, c}}); }, z2, {{z1, 2}}},
      {24, frac(-1, 3), [](cld c) { return poly(3, {{3, I1}, {2, c}, {0, c}}); }, z2, {{z1, 2}}},
      {25, frac(-1, 2), [](cld c) { return poly(4, {{4, I1}, {3, c}, {0, c}}); }, z2, {{z1, 2}}},
      {26, frac(-3, 5), [](cld c) { return poly(5, {{5, I1}, {4, c}, {0, c}}); }, z2, {{z1, 2}, {z4, 4}}},
      {27, frac(-5, 7), [](cld c) { return poly(7, {{7, I1}, {6, c}, {0, c}}); }, z1, {{z2, 2}, {z5, 5}}},
      {28, frac(-7, 9), [](cld c) { return poly(9, {{9, I1}, {8, c}, {0, c}}); }, z1,
       {{z2, 2}, {z4, 4}, {z5, 5}, {z8, 8}}},
      {29, frac(-11, 13), [](cld c) { return poly(13, {{13, I1}, {12, c}, {0, c}}); }, z1,
       {{z2, 2}, {z4, 4}, {z5, 5}, {z8, 8}}},
      {30, frac(-7, 9), [](cld c) { return poly(9, {{9, I1}, {8, c}, {0, c}}); }, z1,
       {{z2, 2}, {z3, 3}, {z4, 4}}},
      {31, frac(-3, 5), [](cld c) { return poly(5, {{5, I1}, {4, c}, {1, I1}, {0, c}}); }, z1, {{z2, 2}}},
      {32, frac(-2, 3), [](cld c) { return poly(6, {{6, I1}, {5, c}, {1, I1}, {0, c}}); }, z1,
       {{z2, 2}, {z4, 4}}},
      {33, frac(-5, 7), [](cld c) { return poly(7, {{7, I1}, {6, c}, {1, I1}, {0, c}}); }, z1,
       {{z2, 2}, {z4, 4}}},
      {34, frac(-7, 9), [](cld c) { return poly(9, {{9, I1}, {8, c}, {1, I1}, {0, c}}); }, z1,
       {{z2, 2}, {z4, 4}}},
      {35, frac(-11, 13), [](cld c) { return poly(13, {{13, I1}, {12, c}, {1, -I1}}); }, z1,
       {{z2, 2}, {z4, 4}, {z8, 8}, {z12, 12}}},
  };
}

// Fixed points of the Nova-type maps, as polynomials: for z = z - N/D + c
// that is N - c D = 0; for 05, z = (N/D - z) c, it is z (1 + c) D - c N = 0.
std::vector<std::pair<int, CoeffFn>> nova_fixed_points() {
  return {
      {2, [](cld c) { return poly(3, {{3, I1}, {2, -3.0L * c}, {0, -I1}}); }},
      {5, [](cld c) { return poly(3, {{3, 3.0L + 2.0L * c}, {1, -I1}, {0, c}}); }},
      {6, [](cld c) { return poly(3, {{3, I1}, {1, c - 1.0L}, {0, -c}}); }},
      {7, [](cld c) { return poly(3, {{3, I1}, {2, -3.0L * c}, {1, c - 1.0L}, {0, -c * c}}); }},
      {8, [](cld c) { return poly(4, {{4, I1}, {3, -4.0L * c}, {1, -I1}, {0, c}}); }},
      {9, [](cld c) { return poly(4, {{4, I1}, {3, -4.0L * c}, {1, c - 1.0L}}); }},
  };
}

long double dist(ComplexValue a, cld b) { return std::abs(to_cld(a) - b); }

TEST(NewtonFormulas, OneStepFromTheEntryValue) {
  const ComplexValue points[] = {{0.3, -0.7}, {-1.1, 0.4}, {0.05, 1.3}, {1.7, 0.9}};
  const ComplexValue julia{0.4, 0.3};
  for (const NewtonFormula& nf : newton_formulas()) {
    for (Mode mode : {Mode::Plane, Mode::Julia}) {
      for (const ComplexValue& p : points) {
        SCOPED_TRACE(testing::Message() << "formula " << nf.formula << (mode == Mode::Julia ? " Julia" : " plane")
                                        << " at (" << p.re << "," << p.im << ")");
        const bool jul = mode == Mode::Julia;
        const cld c = to_cld(jul ? julia : p);
        const cld z0 = nf.entry(to_cld(p), jul);
        const Coeffs n = nf.n(c);
        const cld step = -horner(n, z0) / horner(derivative(n), z0);
        const cld z1 = z0 + step;

        PixelSetup s;
        s.formula = nf.formula;
        s.mode = mode;
        s.julia = julia;
        s.maxit = 3;  // exactly one step
        const PixelRun r = run_pixel(s, p);
        ASSERT_EQ(r.o.n_color, 4);
        const long double scale = std::max({1.0L, std::abs(z0), std::abs(step)});
        EXPECT_LE(dist(r.o.z, z1), 1e-12L * scale);
        const ComplexValue kept = nf.formula >= 30 ? r.o.zd : r.o.z3;
        EXPECT_LE(dist(kept, step), 1e-12L * scale);
        EXPECT_NEAR(r.o.d, std::norm(step), 1e-11L * scale * scale);
        EXPECT_LE(dist(r.o.*nf.old_z, z0), 1e-15L * std::max(1.0L, std::abs(z0)));
        for (const auto& [member, k] : nf.powers) {
          const cld zk = std::pow(z0, k);
          EXPECT_LE(dist(r.o.*member, zk), 1e-13L * std::max(1.0L, std::abs(zk))) << "z^" << k;
        }
      }
    }
  }
}

struct Grid {
  int cols = 64, rows = 48;
  // The default view.
  ComplexValue at(int col, int row) const {
    FractalState s;
    set_start_values(s);
    return {s.minx + col * (s.maxx - s.minx) / (cols - 1), s.miny + row * (s.maxy - s.miny) / (rows - 1)};
  }
};

// Every orbit that settled (last squared step at or below 1e-20) ends on a
// root of the polynomial (a fixed point of the map, for the Nova types).
TEST(NewtonFormulas, SettledOrbitsEndOnRoots) {
  std::vector<std::pair<int, CoeffFn>> table = nova_fixed_points();
  for (const NewtonFormula& nf : newton_formulas()) table.emplace_back(nf.formula, nf.n);
  const Grid g;
  const ComplexValue julia{-0.75, 0.12};
  for (const auto& [formula, coeffs] : table) {
    // Newton's method converges quadratically onto a simple root; the Nova
    // maps settle linearly, so their last z lies farther from the fixed point.
    const long double tolerance = formula >= 18 ? 1e-12L : 1e-7L;
    for (Mode mode : {Mode::Plane, Mode::Julia}) {
      SCOPED_TRACE(testing::Message() << "formula " << formula << (mode == Mode::Julia ? " Julia" : " plane"));
      PixelSetup s;
      s.formula = formula;
      s.mode = mode;
      s.julia = julia;
      int settled = 0;
      long double worst = 0;
      for (int row = 0; row < g.rows; ++row) {
        for (int col = 0; col < g.cols; ++col) {
          const ComplexValue p = g.at(col, row);
          const PixelRun r = run_pixel(s, p);
          if (!(r.o.d <= 1e-20) || r.o.n_color > s.maxit) continue;
          ++settled;
          const cld c = to_cld(mode == Mode::Julia ? julia : p);
          worst = std::max(worst, relative_residual(coeffs(c), to_cld(r.o.z)));
        }
      }
      // Formula 05 settles on about a seventh of the plane, the others on
      // nearly all of it; a handful of points would make the check hollow.
      EXPECT_GE(settled, g.cols * g.rows / 10);
      EXPECT_LE(worst, tolerance);
    }
  }
}

TEST(NewtonFormulas, TwentyEightAndThirtyAgreeOnTheDefaultView) {
  FractalState st;
  set_start_values(st);
  box_coordinates(st);
  int total = 0, same = 0;
  Orbit o28, o30;
  ComplexValue c = st.c;
  st.formula = 28;
  const RenderJob j28 = make_render_job(st);
  st.formula = 30;
  const RenderJob j30 = make_render_job(st);
  for (int row = 0; row < st.maxrow; ++row) {
    for (int col = 0; col < st.maxcol; ++col) {
      compute_pixel(j28, o28, col, row, c);
      compute_pixel(j30, o30, col, row, c);
      ++total;
      same += o28.n_color == o30.n_color;
    }
  }
  EXPECT_GE(same, total * 99 / 100) << same << " of " << total;
}

}  // namespace

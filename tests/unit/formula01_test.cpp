// The iteration contract on formula 01, the complex helpers and the formula
// names.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "filters/filters.h"
#include "formulas/formulas.h"
#include "formulas/quadratic.h"

namespace {

Orbit orbit_at(ComplexValue point) {
  Orbit o;
  o.z = o.c = point;
  o.n_color = 2;
  return o;
}

OrbitParams params(int maxit, int filter = 0) {
  OrbitParams p;
  p.maxit = maxit;
  p.bailout = 4;
  p.filter = filter;
  return p;
}

struct HookCall {
  ComplexValue z;
  int n_color;
};

struct Formula01Case {
  const char* name;
  ComplexValue point;
  int maxit;
  int n_color;        // at exit
  ComplexValue z;     // at exit
  int hook_calls;
};

// Worked out from the rules: the count starts at 2 and is raised on every
// pass, the pass leaves when the old count is not below maxit or the squared
// modulus is not below the bailout.
const Formula01Case kFormula01Cases[] = {
    {"two", {2, 0}, 256, 3, {2, 0}, 0},            // 4 < 4 fails at the first pass
    {"one_and_a_half", {1.5, 0}, 256, 4, {3.75, 0}, 1},  // 2.25 passes, 3.75^2 fails
    {"zero", {0, 0}, 256, 257, {0, 0}, 254},      // never escapes: 254 steps
    {"minus_one", {-1, 0}, 256, 257, {-1, 0}, 254},  // -1, 0, -1, ...: even step count ends on -1
    {"zero_maxit_2", {0, 0}, 2, 3, {0, 0}, 0},
    {"one_and_a_half_maxit_2", {1.5, 0}, 2, 3, {1.5, 0}, 0},
    {"zero_maxit_3", {0, 0}, 3, 4, {0, 0}, 1},
    {"zero_maxit_0", {0, 0}, 0, 3, {0, 0}, 0},
    {"zero_maxit_negative", {0, 0}, -5, 3, {0, 0}, 0},
    {"i", {0, 1}, 10, 11, {0, -1}, 8},  // i, -1+i, -i, -1+i, -i, ...: 8 steps end on -i
};

}  // namespace

TEST(Formula01, CountsAndExitValue) {
  for (const Formula01Case& t : kFormula01Cases) {
    Orbit o = orbit_at(t.point);
    formula_function(1, false)(o, params(t.maxit));
    EXPECT_EQ(o.n_color, t.n_color) << t.name;
    EXPECT_EQ(o.z, t.z) << t.name;
  }
}

// The hook runs before the step: it sees the count j + 2 of step j and the
// value that step starts from, never the escaping value.
TEST(Formula01, HookCallsSeeTheCountAndTheValueBeforeTheStep) {
  for (const Formula01Case& t : kFormula01Cases) {
    Orbit o = orbit_at(t.point);
    std::vector<HookCall> calls;
    quadratic_loop(o, params(t.maxit, 1), [&](Orbit& h, const OrbitParams&) { calls.push_back({h.z, h.n_color}); });
    EXPECT_EQ(o.n_color, t.n_color) << t.name;
    ASSERT_EQ(static_cast<int>(calls.size()), t.hook_calls) << t.name;
    ComplexValue z = t.point;
    for (int j = 0; j < t.hook_calls; ++j) {
      EXPECT_EQ(calls[j].n_color, j + 3) << t.name << " call " << j;
      EXPECT_EQ(calls[j].z, z) << t.name << " call " << j;
      z = ComplexValue{z.re * z.re - z.im * z.im + t.point.re, z.im * z.re + z.im * z.re + t.point.im};
    }
  }
}

// With a filter the formula calls the hook; the hook changes only filter
// state, so the count and the exit value are those of the plain formula.
TEST(Formula01, FilteredFormulaGivesThePlainCountAndValue) {
  for (int filter = 1; filter < kFilterCount; ++filter)
    for (const Formula01Case& t : kFormula01Cases) {
      Orbit o = orbit_at(t.point);
      formula_function(1, true)(o, params(t.maxit, filter));
      EXPECT_EQ(o.n_color, t.n_color) << t.name << " filter " << filter;
      EXPECT_EQ(o.z, t.z) << t.name << " filter " << filter;
    }
}

TEST(Formula01, BailoutIsTheBoundOfTheSquaredModulus) {
  Orbit o = orbit_at({2, 0});
  OrbitParams p = params(256);
  p.bailout = 9;  // 4 < 9 passes, the step gives 6, 36 fails
  formula_function(1, false)(o, p);
  EXPECT_EQ(o.n_color, 4);
  EXPECT_EQ(o.z, (ComplexValue{6, 0}));
}

TEST(Formula01, NotANumberEndsTheOrbitAtTheNextPass) {
  Orbit o = orbit_at({0.5, 0});
  o.c = ComplexValue{NAN, 0};
  formula_function(1, false)(o, params(256));
  EXPECT_EQ(o.n_color, 4);  // 0.25 passes, the step gives NaN, which fails
  Orbit q = orbit_at({INFINITY, 0});
  formula_function(1, false)(q, params(256));
  EXPECT_EQ(q.n_color, 3);
}

// The count stops at the capped limit + 1, which is the largest int.
TEST(Formula01, CountNearTheLargestIntDoesNotOverflow) {
  Orbit o = orbit_at({0, 0});
  o.n_color = INT_MAX - 4;
  formula_function(1, false)(o, params(effective_maxit(INT_MAX)));
  EXPECT_EQ(o.n_color, INT_MAX);
}

TEST(Formulas, TableHoldsEveryNumberAndNothingElse) {
  for (int f = 0; f < kFormulaCount; ++f) {
    EXPECT_NE(formula_function(f, false), nullptr) << f;
    EXPECT_NE(formula_function(f, true), nullptr) << f;
  }
  for (const int f : {-1, 36, INT_MIN, INT_MAX}) {
    EXPECT_EQ(formula_function(f, false), nullptr) << f;
    EXPECT_EQ(formula_function(f, true), nullptr) << f;
  }
}

TEST(Formulas, Names) {
  const std::vector<std::string> expected = {
      "00.) Test Pattern",
      "01.) Mandel, z=z*z+c;",
      "02.) Nova, init: z=1; iterate: z=z-((z*z*z-1)/(3*z*z))+c;",
      "03.) Ushiki's Phoenix, z=z*z-.5*z+c; z=z*z-.5*z2+c; z2=z; z=z1",
      "04.) Kelvo, z=((z*z)/(1+z))+c",
      "05.) Newton variation, z=((z*z*z-z-1)/(3*z*z-1)-z)*c;",
      "06.) z=z-((z*z*z)+(c-1)*z-c)/(3*(z*z)+c-1);",
      "07.) Newton variation, z = z-((z*z*z)+(c-1)*z-c)/(3*(z*z)+c-1);",
      "08.) Nova variant, init: z=1; iterate: z=z-((z*z*z*z-z)/(4*z*z*z-1)+c;",
      "09.) Nova variant, init: z=1; iterate: z=z-((z*z*z*z-z)/(4*z*z*z-z)+c;",
      "10.) z=z*z*z+c;",
      "11.) z=z*z*z*z+c;",
      "12.) z=z*z*z*z*z+c;",
      "13.) z=z*z*z*z*z*z+c;",
      "14.) z1=z*z+c; z=z*z+c*z2; z2=z;",
      "15.) Phoenix II,  z1=z; z=z*z   +   real(c) + imag(c)*z2; z2=z1;",
      "16.) Phoenix III, z1=z; z=z*z*z +   real(c) + imag(c)*z2; z2=z1;",
      "17.) Phoenix IV,  z1=z; z=z*z*z +.5*real(c) + imag(c)*z2; z2=z1;",
      "18.) z=-z/3; iterate: z=z-(z*z*z+z*z*c-z+c)/(3*z*z+2*c*z-1);",
      "19.) z=-z/3; iterate: z=z-(z*z*z+z*z*c+z+c)/(3*z*z+2*c*z+1);",
      "20.) z= z/2; iterate: z=z-(z^4-(z^3)*c-z-c)/(4*(z^3)-3*(z^2)*c-1)",
      "21.) z=-1/(3*z); iterate: z=z-((z^3)*c+z^2+z+c)/(3*(z^2)*c+2*z+1)",
      "22.) z=-.5; iterate: z=z-((z^4)c+(z^3)*c+z+c)/(4*(z^3)*c+3*z*z*c+1)",
      "23.) z=-.5/z; iterate: z=z-((z^4)*c+(z^3)+z+c)/(4*(z^3)*c+3*z*z+1)",
      "24.) z=-z/3;  iterate: z=z-((z^3)+z*z*c +c)/(3*z*z+2*z*c)",
      "25.) z=-z/2;  iterate: z=z-((z^4)+(z^3)*c+c)/(4*(z^3)+3*z*z*c)",
      "26.) 5th order Newton Mset",
      "27.) 7th order Newton Mset",
      "28.) 9th order Newton Mset",
      "29.) 13th order Newton Mset",
      "30.) 8th order Newton Mset",
      "31.) Newton Diamond",
      "32.) Newton Pentagon",
      "33.) Newton Hexagon",
      "34.) Newton Octagon",
      "35.) 9th order Newton Flower",
  };
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFormulaCount));
  for (int f = 0; f < kFormulaCount; ++f) EXPECT_EQ(formula_strings[f], expected[f]) << f;
}

TEST(ComplexArithmetic, TextbookProductAndQuotient) {
  const ComplexValue a{1.5, -2}, b{-0.5, 4};
  EXPECT_EQ(a * b, (ComplexValue{1.5 * -0.5 - (-2) * 4, 1.5 * 4 + (-2) * -0.5}));
  EXPECT_EQ(a + b, (ComplexValue{1, 2}));
  EXPECT_EQ(a - b, (ComplexValue{2, -6}));
  const ComplexValue q = ComplexValue{3, 4} / ComplexValue{0, 2};  // (3 + 4i) / 2i = 2 - 1.5i
  EXPECT_EQ(q, (ComplexValue{2, -1.5}));
  const ComplexValue r = reciprocal({0, 0});
  EXPECT_TRUE(std::isnan(r.re) && std::isnan(r.im));
  EXPECT_EQ(reciprocal({0.5, -0.5}), (ComplexValue{1, 1}));
}

TEST(ComplexHelpers, SumsOfSquares) {
  Orbit o;
  o.z = {3, -4};
  o.z1 = {1, 2};
  o.z3 = {-0.5, 0.5};
  o.zd = {0, -3};
  EXPECT_EQ(o.sum_sqrs_z(), 25);
  EXPECT_EQ(o.sum_sqrs_z1(), 5);
  EXPECT_EQ(o.sum_sqrs_z3(), 0.5);
  EXPECT_EQ(o.sum_sqrs_zd(), 9);
}

TEST(ComplexHelpers, LogCosSineAgainstTheStandardLibrary) {
  for (const std::complex<double> w : {std::complex<double>(0.7, -1.3), std::complex<double>(-2.5, 0.25),
                                       std::complex<double>(0.1, 3.0)}) {
    Orbit o;
    o.z = {w.real(), w.imag()};
    o.z4 = {w.real(), w.imag()};
    const std::complex<double> l = std::log(w), co = std::cos(w), si = std::sin(w);
    EXPECT_NEAR(clog(o).re, l.real(), 1e-12);
    EXPECT_NEAR(clog(o).im, l.imag(), 1e-12);
    EXPECT_NEAR(ccos(o).re, co.real(), 1e-12 * std::abs(co));
    EXPECT_NEAR(ccos(o).im, co.imag(), 1e-12 * std::abs(co));
    EXPECT_NEAR(csin(o).re, si.real(), 1e-12 * std::abs(si));
    EXPECT_NEAR(csin(o).im, si.imag(), 1e-12 * std::abs(si));
    EXPECT_NEAR(real_csin_z4(o), si.real(), 1e-12 * std::abs(si));
    EXPECT_NEAR(imag_csin_z4(o), si.imag(), 1e-12 * std::abs(si));
  }
}

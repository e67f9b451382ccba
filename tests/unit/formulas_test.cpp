// Formulas 00 to 35 on single points: counts, exit values and side effects
// worked out by hand from the maps, and the quarter turn of 03, 15, 16, 17.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "tests/unit/pixel_fixture.h"

namespace {

constexpr ComplexValue kOrigin{0, 0};

// Compares both parts. With tol 0 the match is exact, which suits results that are binary
// fractions; a tolerance is passed for results such as -3/17, which a double can only round. Exact
// comparison takes 0.0 and -0.0 as equal, which the turned values need (turning {0.5, 0} gives re
// = -0.0), and it fails for not-a-number.
void expect_value(ComplexValue got, ComplexValue want, const char* name, double tol = 0) {
  if (tol == 0) {
    EXPECT_EQ(got.re, want.re) << name << ".re";
    EXPECT_EQ(got.im, want.im) << name << ".im";
  } else {
    EXPECT_NEAR(got.re, want.re, tol) << name << ".re";
    EXPECT_NEAR(got.im, want.im, tol) << name << ".im";
  }
}

// False for infinities as well as not-a-number, so a row that uses it need not say which of the
// two a division by zero leaves.
bool finite(ComplexValue v) { return std::isfinite(v.re) && std::isfinite(v.im); }

struct EdgeCase {
  const char* what;
  int formula;
  Mode mode;
  ComplexValue point;
  ComplexValue julia;
  // An orbit that nothing stops sooner ends with the count at maxit + 1, so 3 leaves room for one
  // step and 4 for two.
  int maxit;
  // The count is 3 before the first step and grows by one per step: 4 after one, 6 after three.
  // Formula 00 gives its pattern value instead, 64 (|re c| + |im c|) cut to a whole number.
  int n_color;
  // Looks at the orbit the pixel leaves behind. A nullptr makes it empty, and the loop then checks
  // the count alone.
  std::function<void(const Orbit&)> check;
};

TEST(Formulas, EdgeCases) {
  const EdgeCase cases[] = {
      {"00 diamonds at (0.5,-0.25)", 0, Mode::Plane, {0.5, -0.25}, {}, 256, 48,
       [](const Orbit& o) {
         // The count of this row is 64 * (0.5 + 0.25) = 48. Both totals are 1/64, which a double
         // holds exactly.
         EXPECT_EQ(o.xtot, 0.015625);
         EXPECT_EQ(o.ytot, 0.015625);
         expect_value(o.z, {0.5, -0.25}, "z");
       }},
      {"00 at (-0.01,0.01) truncates 1.28", 0, Mode::Plane, {-0.01, 0.01}, {}, 256, 1, nullptr},
      {"00 at 0", 0, Mode::Plane, kOrigin, {}, 256, 0, nullptr},
      {"00 at (-0.5,0.75)", 0, Mode::Plane, {-0.5, 0.75}, {}, 256, 80, nullptr},
      {"00 at (-0.25,-0.125)", 0, Mode::Plane, {-0.25, -0.125}, {}, 256, 24, nullptr},
      {"00 ignores maxit", 0, Mode::Plane, {0.5, -0.25}, {}, 2, 48, nullptr},
      {"00 in Julia mode reads c, not z", 0, Mode::Julia, {1, 1}, {0.25, -0.25}, 256, 32,
       [](const Orbit& o) { expect_value(o.z, {1, 1}, "z"); }},

      {"02 at c=0 stays at 1", 2, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) {
         // The step lands where it began, so d is 0 and the orbit ends at once with 4 instead of
         // running on to 257.
         expect_value(o.z, {1, 0}, "z");
         EXPECT_EQ(o.d, 0.0);
       }},
      {"02 one step at 0.5", 2, Mode::Plane, {0.5, 0}, {}, 3, 4,
       [](const Orbit& o) {
         // The orbit goes from 1 to 1.5: z1 and z2 keep the value before the step, z3 the move of
         // 0.5, and d the square of that move, 0.25.
         expect_value(o.z, {1.5, 0}, "z");
         expect_value(o.z1, {1, 0}, "z1");
         expect_value(o.z2, {1, 0}, "z2");
         expect_value(o.z3, {0.5, 0}, "z3");
         EXPECT_EQ(o.d, 0.25);
       }},
      {"03 one step at 0.5", 3, Mode::Plane, {0.5, 0}, {}, 3, 4,
       [](const Orbit& o) {
         expect_value(o.c, {0, 0.5}, "c");
         expect_value(o.z, {0, 0.375}, "z");
         expect_value(o.z1, {0, 0.375}, "z1");
         expect_value(o.z2, {-0.25, 0.25}, "z2");
       }},
      {"04 at -1 divides by zero", 4, Mode::Plane, {-1, 0}, {}, 256, 4,
       [](const Orbit& o) { EXPECT_FALSE(finite(o.z)); }},
      {"04 at 1 escapes after three steps", 4, Mode::Plane, {1, 0}, {}, 256, 6, nullptr},
      {"05 one step at 1", 5, Mode::Plane, {1, 0}, {}, 3, 4,
       [](const Orbit& o) {
         // From 1 to -1.5: the move is -2.5 and its square is 6.25.
         expect_value(o.z, {-1.5, 0}, "z");
         expect_value(o.z3, {-2.5, 0}, "z3");
         EXPECT_EQ(o.d, 6.25);
       }},
      {"06 at 0 stays at 0", 6, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) {
         expect_value(o.z, kOrigin, "z");
         EXPECT_EQ(o.d, 0.0);
       }},
      {"06 one step at 2", 6, Mode::Plane, {2, 0}, {}, 3, 4,
       [](const Orbit& o) {
         // In the plane 06 starts at 0, so arriving at 2 is a move of 2 and d is 4.
         expect_value(o.z, {2, 0}, "z");
         EXPECT_EQ(o.d, 4.0);
       }},
      {"07 one step at 2 adds c", 7, Mode::Plane, {2, 0}, {}, 3, 4,
       [](const Orbit& o) {
         expect_value(o.z, {4, 0}, "z");
         expect_value(o.z2, kOrigin, "z2");
         EXPECT_EQ(o.d, 16.0);
       }},
      {"08 one step from i (Julia, c=0)", 8, Mode::Julia, {0, 1}, kOrigin, 3, 4,
       [](const Orbit& o) {
         expect_value(o.z, {-3.0 / 17, 12.0 / 17}, "z", 1e-15);
         expect_value(o.z1, {0, -1}, "z1");
       }},
      {"09 one step from i (Julia, c=0)", 9, Mode::Julia, {0, 1}, kOrigin, 3, 4,
       [](const Orbit& o) { expect_value(o.z, {-0.2, 0.8}, "z", 1e-15); }},
      {"10 at 1 escapes at 4", 10, Mode::Plane, {1, 0}, {}, 256, 4,
       [](const Orbit& o) { expect_value(o.z, {2, 0}, "z"); }},
      {"10 one step: z^3 + c", 10, Mode::Plane, {0.5, 0.5}, {}, 3, 4,
       [](const Orbit& o) { expect_value(o.z, {0.25, 0.75}, "z"); }},
      {"11 one step: z^4 + c", 11, Mode::Plane, {0.5, 0.5}, {}, 3, 4,
       [](const Orbit& o) { expect_value(o.z, {0.25, 0.5}, "z"); }},
      {"12 one step: z^5 + c", 12, Mode::Plane, {0.5, 0.5}, {}, 3, 4,
       [](const Orbit& o) { expect_value(o.z, {0.375, 0.375}, "z"); }},
      {"13 one step: z^6 + c", 13, Mode::Plane, {0.5, 0.5}, {}, 3, 4,
       [](const Orbit& o) { expect_value(o.z, {0.5, 0.375}, "z"); }},
      {"14 at 0 never leaves", 14, Mode::Plane, kOrigin, {}, 50, 51, nullptr},
      {"14 two steps at 0.5", 14, Mode::Plane, {0.5, 0}, {}, 4, 5,
       [](const Orbit& o) {
         expect_value(o.z, {0.9375, 0}, "z");
         expect_value(o.z1, {1.0625, 0}, "z1");
         expect_value(o.z2, {1.0625, 0}, "z2");
       }},
      {"15 two steps, Julia", 15, Mode::Julia, {0.5, 0}, {0.5, 0.25}, 4, 5,
       [](const Orbit& o) {
         // c is the Julia constant (0.5, 0.25) after the quarter turn, and z starts at 0.5i with 0
         // as the value before it. The expected numbers fit z^2 + re c + im c * previous: first
         // -0.25 - 0.25 = -0.5, then 0.25 - 0.25 + 0.5 * 0.5i = 0.25i.
         expect_value(o.c, {-0.25, 0.5}, "c");
         expect_value(o.z, {0, 0.25}, "z");
         // Both hold the value before the last step, here the result of the first one.
         expect_value(o.z1, {-0.5, 0}, "z1");
         expect_value(o.z2, {-0.5, 0}, "z2");
       }},
      {"15 Julia c=0 inside", 15, Mode::Julia, {0.5, 0.5}, kOrigin, 256, 257, nullptr},
      {"15 Julia c=0 outside", 15, Mode::Julia, {2, 0}, kOrigin, 256, 3, nullptr},
      {"16 two steps, Julia", 16, Mode::Julia, {0.5, 0}, {0.5, 0.25}, 4, 5,
       [](const Orbit& o) {
         // The numbers fit the scheme of 15 with a cube in place of the square: (0.5i)^3 - 0.25
         // gives (-0.25, -0.125), seen in z1. The cube of that is (-0.00390625, -0.021484375), and
         // adding -0.25 + 0.25i gives z.
         expect_value(o.z, {-0.25390625, 0.228515625}, "z");
         expect_value(o.z1, {-0.25, -0.125}, "z1");
         expect_value(o.z2, {-0.25, -0.125}, "z2");
       }},
      {"17 one step, plane", 17, Mode::Plane, {0.5, 0.25}, {}, 3, 4,
       [](const Orbit& o) {
         expect_value(o.c, {-0.25, 0.5}, "c");
         expect_value(o.z, {0.15625, 0.296875}, "z");
         // In the plane 17 turns c but not z: after one step these two still show the start value,
         // which is the point itself.
         expect_value(o.z1, {0.5, 0.25}, "z1");
         expect_value(o.z2, {0.5, 0.25}, "z2");
       }},

      {"18 at 0", 18, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) {
         expect_value(o.z, kOrigin, "z");
         EXPECT_EQ(o.d, 0.0);
       }},
      {"19 at 0", 19, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"20 at 0", 20, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) { EXPECT_EQ(o.d, 0.0); }},
      {"21 at 0: entry 0/0", 21, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"22 at 0, one step", 22, Mode::Plane, kOrigin, {}, 3, 4,
       [](const Orbit& o) {
         // z is back at 0 after this step, yet d is 0.25, so the orbit does not count as settled.
         // The next row has room for more steps and ends at 5, when d reaches 0.
         expect_value(o.z, kOrigin, "z");
         EXPECT_EQ(o.d, 0.25);
       }},
      {"22 at 0 settles on the second step", 22, Mode::Plane, kOrigin, {}, 256, 5,
       [](const Orbit& o) {
         expect_value(o.z, kOrigin, "z");
         EXPECT_EQ(o.d, 0.0);
       }},
      {"23 at 0: entry -0.5/0", 23, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"24 at 0: 0/0", 24, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) { EXPECT_FALSE(finite(o.z)); }},
      {"25 at 0: 0/0", 25, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"26 at 0: 0/0", 26, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"27 at 0: 0/0", 27, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"28 at 0: 0/0", 28, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"29 at 0: 0/0", 29, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"30 at 0: 0/0", 30, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) { EXPECT_TRUE(std::isnan(o.d)); }},
      {"31 at 0", 31, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) {
         expect_value(o.zd, kOrigin, "zd");
         EXPECT_EQ(o.d, 0.0);
       }},
      {"32 at 0", 32, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"33 at 0", 33, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"34 at 0", 34, Mode::Plane, kOrigin, {}, 256, 4, nullptr},
      {"35 at 0", 35, Mode::Plane, kOrigin, {}, 256, 4,
       [](const Orbit& o) {
         expect_value(o.z, kOrigin, "z");
         EXPECT_EQ(o.d, 0.0);
       }},
  };
  for (const EdgeCase& e : cases) {
    SCOPED_TRACE(e.what);
    // A fresh setup for each row, so that nothing set for one row reaches the next; fields not
    // named below keep the fixture's defaults.
    PixelSetup s;
    s.formula = e.formula;
    s.mode = e.mode;
    s.julia = e.julia;
    s.maxit = e.maxit;
    const PixelRun r = run_pixel(s, e.point);
    EXPECT_EQ(r.o.n_color, e.n_color);
    if (e.check) e.check(r.o);
  }
}

// x * i, worked out by hand: (-im, re).
ComplexValue turned(ComplexValue x) { return {-x.im, x.re}; }

// No step is taken here, so the orbit shows what the entry of each formula set up. c is turned in
// the plane and in a fresh Julia frame, but a carried c is used as it stands. For p = (0.5, 0.25)
// the turned value is (-0.25, 0.5).
TEST(Formulas, QuarterTurnByJuliaColumn) {
  // Three unrelated values, so that a formula taking c or z from the wrong one of them shows up.
  const ComplexValue p{0.5, 0.25}, julia{-0.75, 0.125}, carried{0.3, -0.6};
  struct Column {
    Mode mode;
    ComplexValue c_phoenix, z_phoenix;  // 03, 15, 16
    // 17 differs from the other three only in the plane, where its z starts at p unturned.
    ComplexValue c_17, z_17;
  };
  const Column columns[] = {
      {Mode::Plane, turned(p), turned(p), turned(p), p},
      {Mode::Julia, turned(julia), turned(p), turned(julia), turned(p)},
      {Mode::JuliaCarried, carried, turned(p), carried, turned(p)},
  };
  for (const Column& col : columns) {
    for (int f : {3, 15, 16, 17}) {
      SCOPED_TRACE(testing::Message() << "formula " << f << " mode " << static_cast<int>(col.mode));
      PixelSetup s;
      s.formula = f;
      s.mode = col.mode;
      s.julia = julia;
      s.carried = carried;
      s.maxit = 2;  // entry only, no step
      const PixelRun r = run_pixel(s, p);
      const bool is17 = f == 17;
      expect_value(r.o.c1, {0, 1}, "c1");
      expect_value(r.o.c, is17 ? col.c_17 : col.c_phoenix, "c");
      expect_value(r.o.z, is17 ? col.z_17 : col.z_phoenix, "z");
      // The value before the start is 0 for 03, 15 and 16, while 17 begins with its own start
      // value there.
      expect_value(r.o.z2, is17 ? r.o.z : kOrigin, "z2");
      // The turned c is what the program-wide c holds afterwards.
      expect_value(r.c_after, r.o.c, "c after the pixel");
    }
  }
}

// In a Julia frame with jul_save set the carried c is already turned: pixel
// after pixel it must stay as it is.
TEST(Formulas, CarriedCIsNotTurnedAgain) {
  for (int f : {3, 15, 16, 17}) {
    SCOPED_TRACE(f);
    PixelSetup s;
    s.formula = f;
    s.mode = Mode::JuliaCarried;
    const RenderJob job = point_job(s, {0.1, 0.2});
    Orbit o;
    ComplexValue c{-0.4, 0.55};
    for (int i = 0; i < 5; ++i) compute_pixel(job, o, 0, 0, c);
    expect_value(c, {-0.4, 0.55}, "c");
  }
}

// The start value each Nova-type formula begins from. In Julia mode 02, 07,
// 08 and 09 keep the pixel's value (so the picture is not one flat colour),
// as 06 does; 05 keeps it in both modes.
TEST(Formulas, NovaStartValues) {
  // Neither part is 0 or 1, so the pixel's value cannot be mistaken for one of the fixed start
  // values.
  const ComplexValue p{0.3, -0.7};
  struct Start {
    int formula;
    ComplexValue plane;
  };
  // Only the plane start is listed, because in Julia mode all six must start from p.
  const Start starts[] = {{2, {1, 0}}, {5, p}, {6, kOrigin}, {7, kOrigin}, {8, {1, 0}}, {9, {1, 0}}};
  for (const Start& st : starts) {
    SCOPED_TRACE(st.formula);
    PixelSetup s;
    s.formula = st.formula;
    s.maxit = 2;
    s.julia = {0.4, 0.3};
    PixelRun r = run_pixel(s, p);
    expect_value(r.o.z, st.plane, "plane z");
    // d is 1 before any step. A start of 0 would look like an orbit that has already settled.
    EXPECT_EQ(r.o.d, 1.0);
    s.mode = Mode::Julia;
    r = run_pixel(s, p);
    expect_value(r.o.z, p, "Julia z");
    EXPECT_EQ(r.o.d, 1.0);
  }
}

// Without a step the count is maxit + 1 = 3, in both modes. Formula 00 is left out because it does
// not iterate and ignores maxit.
TEST(Formulas, MaxitTwoMakesNoStep) {
  for (int f = 1; f < kFormulaCount; ++f) {
    for (Mode m : {Mode::Plane, Mode::Julia}) {
      SCOPED_TRACE(testing::Message() << "formula " << f);
      PixelSetup s;
      s.formula = f;
      s.mode = m;
      s.julia = {0.2, 0.1};
      s.maxit = 2;
      EXPECT_EQ(run_pixel(s, {0.3, 0.4}).o.n_color, 3);
    }
  }
}

// Truncating 64 (|re c| + |im c|) is undefined in C++ beyond the int range
// and for not-a-number; the pattern gives those points the undefined colour.
TEST(Formulas, TestPatternOutsideTheIntRange) {
  PixelSetup s;
  s.formula = 0;
  // 64 * 1e10 is 6.4e11, far above the int limit of 2147483647.
  EXPECT_EQ(run_pixel(s, {1e10, 0}).o.n_color, kUndefinedColour);
  // Each part alone gives 1.92e9, which fits; their sum, 3.84e9, does not. The range test
  // therefore has to look at the sum.
  EXPECT_EQ(run_pixel(s, {-3e7, -3e7}).o.n_color, kUndefinedColour);
  // 64 * 3.2e7 = 2.048e9 is just inside the range, so it must come through unchanged and not as
  // the undefined colour.
  EXPECT_EQ(run_pixel(s, {-1.6e7, -1.6e7}).o.n_color, 2048000000);
  s.bInvert = 1;  // 1/0 is 0/0 in the textbook quotient
  EXPECT_EQ(run_pixel(s, {0, 0}).o.n_color, kUndefinedColour);
}

// -1 and 36 lie just outside the valid numbers at either end. Both builds must answer null for
// them, and a pixel must still come through: the count it entered with, 2, stays and becomes the
// colour.
TEST(Formulas, UnknownNumbersLeaveTheCountAtTwo) {
  for (int f : {-1, 36, 1000}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(formula_function(f, false), nullptr);
    EXPECT_EQ(formula_function(f, true), nullptr);
    PixelSetup s;
    s.formula = f;
    const PixelRun r = run_pixel(s, {0.3, 0.4});
    EXPECT_EQ(r.o.n_color, 2);
    EXPECT_EQ(r.colour, 2);
  }
}

// These orbits end when d shows that they have settled. The count at bailout 4 is the reference;
// an escape test would tend to stop sooner at 1 and later at 1000000, so equal counts show that
// bailout plays no part.
TEST(Formulas, ConvergenceFormulasIgnoreBailout) {
  const int convergent[] = {2, 5, 6, 7, 8, 9, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
  for (int f : convergent) {
    SCOPED_TRACE(f);
    for (int i = 0; i < 40; ++i) {
      // Forty points on a line from (-2, 1.5) to (1.9, -1.425).
      const ComplexValue p{-2.0 + 0.1 * i, 1.5 - 0.075 * i};
      PixelSetup s;
      s.formula = f;
      s.bailout = 4;
      const int n4 = run_pixel(s, p).o.n_color;
      s.bailout = 1;
      const int n1 = run_pixel(s, p).o.n_color;
      s.bailout = 1000000;
      EXPECT_EQ(run_pixel(s, p).o.n_color, n4);
      EXPECT_EQ(n1, n4);
    }
  }
}

// A blank or one-colour picture at the default view is a broken formula
// (00 in Julia mode excepted: its pattern depends on c alone).
TEST(Formulas, EveryFormulaDrawsAPicture) {
  for (int f = 0; f < kFormulaCount; ++f) {
    for (int jul : {0, 1}) {
      if (f == 0 && jul == 1) continue;
      SCOPED_TRACE(testing::Message() << "formula " << f << " jul " << jul);
      FractalState st;
      set_start_values(st);
      st.formula = f;
      st.jul = jul;
      st.CRMID_JUL = -0.75;
      st.CIMID_JUL = 0.12;
      st.maxcol = 80;
      st.maxrow = 60;
      // The job is made from st, so the fields have to be set before this call.
      const RenderJob job = make_render_job(st);
      Orbit o;
      // One c for the whole frame: a pixel can write it and the next one gets it back, so it is
      // declared outside the loops.
      ComplexValue c = st.c;
      std::set<int> colours;
      for (int row = 0; row < st.maxrow; ++row)
        for (int col = 0; col < st.maxcol; ++col) colours.insert(compute_pixel(job, o, col, row, c));
      EXPECT_GE(colours.size(), 8u);
    }
  }
}

}  // namespace

namespace {

// Equal by value, or both not-a-number, which plain == would report as a difference. It also takes
// 0.0 and -0.0 as equal.
bool same_bits(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }

// The hook changes nothing a formula reads, so the filtered build of every
// formula makes the same orbit as the plain one.
TEST(Formulas, FilteredBuildMakesTheSameOrbit) {
  for (int f = 0; f < kFormulaCount; ++f) {
    // Starts at 1 because filter 0 means no filter.
    for (int filter = 1; filter < kFilterCount; ++filter) {
      SCOPED_TRACE(testing::Message() << "formula " << f << " filter " << filter);
      OrbitParams plain, hooked;
      hooked.filter = filter;
      int differing = 0;
      for (int i = 0; i < 30; ++i) {
        const ComplexValue p{-2.2 + 0.15 * i, 1.6 - 0.11 * i};
        Orbit a, b;
        // The formulas are called directly below, without compute_pixel, so the test has to set
        // the start point and the entry count of 2 itself.
        a.z = a.c = b.z = b.c = p;
        a.n_color = b.n_color = 2;
        // Must come before the hooked call, which works on the filter's state in b.
        reset_filter_state(b, hooked);
        formula_function(f, false)(a, plain);
        formula_function(f, true)(b, hooked);
        // Adds at most one per point, however many of the three values differ, so a failure
        // reports the number of bad points out of 30.
        differing += a.n_color != b.n_color || !same_bits(a.z.re, b.z.re) || !same_bits(a.z.im, b.z.im);
      }
      EXPECT_EQ(differing, 0);
    }
  }
}

}  // namespace

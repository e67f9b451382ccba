// Nova and Newton-variation maps (02, 05 to 09) in the convergence loop: the
// colour is how fast the orbit settles.
//
// In Julia mode formulas 02, 07, 08 and 09 keep the pixel's start value, as
// 06 does: with c the same for every pixel, a fixed start value would give
// every pixel the same orbit and the picture one colour.
#include "formulas/formula_impl.h"
#include "formulas/loops.h"

namespace {

constexpr ComplexValue kZero{0, 0};
constexpr ComplexValue kOne{1, 0};
constexpr ComplexValue kThree{3, 0};
constexpr ComplexValue kFour{4, 0};

// Stores the step and its squared length after a new z; z2 holds the old z.
template <class S>
inline void settle(S& s, ComplexValue nz) {
  s.z = nz;
  s.z3 = nz - s.z2;
  s.d = s.sum_sqrs_z3();
}

inline void plane_start(Orbit& o, const OrbitParams& p, ComplexValue start) {
  if (p.jul == 0) o.z = start;
  o.d = 1.0;
}

// z = z - (z^3 - 1) / (3 z^2) + c
template <bool Filtered>
void formula_02(Orbit& o, const OrbitParams& p) {
  plane_start(o, p, kOne);
  const ComplexValue c = o.c;
  convergence_loop<Filtered>(o, p, [c](auto& s) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue n = z * s.z1 - kOne;
    const ComplexValue d = kThree * s.z1;
    settle(s, z - n / d + c);
  });
}

// z = ((z^3 - z - 1) / (3 z^2 - 1) - z) * c; the start value is always kept.
template <bool Filtered>
void formula_05(Orbit& o, const OrbitParams& p) {
  o.d = 1.0;
  const ComplexValue c = o.c;
  convergence_loop<Filtered>(o, p, [c](auto& s) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue n = z * s.z1 - z - kOne;
    const ComplexValue d = kThree * s.z1 - kOne;
    settle(s, (n / d - z) * c);
  });
}

// Newton's step for z^3 + (c - 1) z - c.
template <bool Filtered>
void formula_06(Orbit& o, const OrbitParams& p) {
  plane_start(o, p, kZero);
  const ComplexValue c = o.c;
  const ComplexValue cm1 = c - kOne;
  convergence_loop<Filtered>(o, p, [c, cm1](auto& s) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue n = z * s.z1 + cm1 * z - c;
    const ComplexValue d = kThree * s.z1 + c - kOne;
    settle(s, z - n / d);
  });
}

// The step of 06 plus c; z*z is not kept.
template <bool Filtered>
void formula_07(Orbit& o, const OrbitParams& p) {
  plane_start(o, p, kZero);
  const ComplexValue c = o.c;
  const ComplexValue cm1 = c - kOne;
  convergence_loop<Filtered>(o, p, [c, cm1](auto& s) {
    const ComplexValue z = s.z;
    s.z2 = z;
    const ComplexValue zz = z * z;
    const ComplexValue n = zz * z + cm1 * z - c;
    const ComplexValue d = kThree * zz + c - kOne;
    settle(s, z - n / d + c);
  });
}

// z = z - (z^4 - z) / (4 z^3 - 1) + c (08), or over 4 z^3 - z (09).
template <bool MinusZ>
struct NovaQuartic {
  template <bool Filtered>
  static void run(Orbit& o, const OrbitParams& p) {
    plane_start(o, p, kOne);
    const ComplexValue c = o.c;
    convergence_loop<Filtered>(o, p, [c](auto& s) {
      const ComplexValue z = s.z;
      s.z2 = z;
      s.z1 = (z * z) * z;
      const ComplexValue n = z * s.z1 - z;
      const ComplexValue d = kFour * s.z1 - (MinusZ ? z : kOne);
      settle(s, z - n / d + c);
    });
  }
};

template <bool F> void formula_08(Orbit& o, const OrbitParams& p) { NovaQuartic<false>::run<F>(o, p); }
template <bool F> void formula_09(Orbit& o, const OrbitParams& p) { NovaQuartic<true>::run<F>(o, p); }

}  // namespace

KELVO_DEFINE_FORMULA(02, formula_02)
KELVO_DEFINE_FORMULA(05, formula_05)
KELVO_DEFINE_FORMULA(06, formula_06)
KELVO_DEFINE_FORMULA(07, formula_07)
KELVO_DEFINE_FORMULA(08, formula_08)
KELVO_DEFINE_FORMULA(09, formula_09)

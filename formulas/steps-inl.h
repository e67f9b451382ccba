// The step of every iterating formula, written once for any number type.
//
// P is the number policy: P::C is the complex type (ComplexValue for the
// scalar loops, a pair of vectors for the lanes) with the textbook +, -, *
// and /, and P::k(v) makes a constant of that type. S holds the orbit's
// variables as the loops keep them (z, z1 ... zd, d, sum_sqrs_z3(),
// sum_sqrs_zd()). k holds the per-pixel constants (formula_defs.h): k[0] is
// c unless the formula's definition says otherwise.
//
// The same IEEE operations in the same order whatever the type, so a pixel
// is the same whichever path computed it. A real constant is a full complex
// product with (k, 0), as in the scalar code: 0 * inf is not a number there
// too.
//
// This file has no include guard of its own: the vector lanes include it
// once per instruction set inside that set's namespace (Highway's
// foreach_target), the scalar formulas once in a namespace of their own.
// It includes nothing; orbit/complex.h and the policy come first.

#if defined(KELVO_FORMULAS_STEPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KELVO_FORMULAS_STEPS_INL_H_
#undef KELVO_FORMULAS_STEPS_INL_H_
#else
#define KELVO_FORMULAS_STEPS_INL_H_
#endif

namespace steps {

inline constexpr ComplexValue K1{1, 0}, K2{2, 0}, K3{3, 0}, K4{4, 0}, K5{5, 0}, K6{6, 0}, K7{7, 0},
    K8{8, 0}, K9{9, 0}, K12{12, 0}, K13{13, 0}, kHalf{0.5, 0};

// z = z*z + c, as (re*re - im*im + re(c), im*re + im*re + im(c)).
struct Step01 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z;
    s.z = C{z.re * z.re - z.im * z.im + k[0].re, z.im * z.re + z.im * z.re + k[0].im};
  }
};

// t = z*z - 0.5 z + c; z = t*t - 0.5 z2 + c; z1 = z; z2 = t.
struct Step03 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0], half = P::k(kHalf);
    const C t = z * z - half * z + c;
    const C nz = t * t - half * s.z2 + c;
    s.z = nz;
    s.z1 = nz;
    s.z2 = t;
  }
};

// z = z*z / (1 + z) + c; z = -1 divides by zero and leaves at the next pass.
struct Step04 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z;
    s.z = (z * z) / (P::k(K1) + z) + k[0];
  }
};

// z = z^N + c, the power built upward from z*z one factor of z at a time.
template <int N>
struct StepPower {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z;
    C w = z * z;
    for (int i = 2; i < N; ++i) w = w * z;
    s.z = w + k[0];
  }
};
using Step10 = StepPower<3>;
using Step11 = StepPower<4>;
using Step12 = StepPower<5>;
using Step13 = StepPower<6>;

// z1 = z*z + c; z = z*z + c*z2; z2 = z1.
struct Step14 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    const C zz = z * z;
    s.z1 = zz + c;
    s.z = zz + c * s.z2;
    s.z2 = s.z1;
  }
};

// new z = z^Power + k[0] + k[1]*z2 with k[0] = (re(c) or 0.5 re(c), 0) and
// k[1] = (im(c), 0); z1 and z2 keep the old z.
template <int Power>
struct StepPhoenix {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z;
    C w = z * z;
    if constexpr (Power == 3) w = w * z;
    const C nz = w + k[0] + k[1] * s.z2;
    s.z1 = z;
    s.z2 = z;
    s.z = nz;
  }
};
using Step15 = StepPhoenix<2>;
using Step16 = StepPhoenix<3>;
using Step17 = StepPhoenix<3>;

// The convergence steps store the step (new z - old z) and its squared
// length after the new z: in z3 for formulas 02 to 29, in zd for 30 to 35.
template <class S, class C>
inline void step_in_z3(S& s, const C& old, const C& nz) {
  s.z = nz;
  s.z3 = nz - old;
  s.d = s.sum_sqrs_z3();
}
template <class S, class C>
inline void step_in_zd(S& s, const C& old, const C& nz) {
  s.z = nz;
  s.zd = nz - old;
  s.d = s.sum_sqrs_zd();
}

// z = z - (z^3 - 1) / (3 z^2) + c
struct Step02 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const C n = z * s.z1 - P::k(K1);
    const C d = P::k(K3) * s.z1;
    step_in_z3(s, z, z - n / d + k[0]);
  }
};

// z = ((z^3 - z - 1) / (3 z^2 - 1) - z) * c
struct Step05 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, one = P::k(K1);
    s.z2 = z;
    s.z1 = z * z;
    const C n = z * s.z1 - z - one;
    const C d = P::k(K3) * s.z1 - one;
    step_in_z3(s, z, (n / d - z) * k[0]);
  }
};

// Newton's step for z^3 + (c - 1) z - c; k[1] = c - 1.
struct Step06 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0], cm1 = k[1];
    s.z2 = z;
    s.z1 = z * z;
    const C n = z * s.z1 + cm1 * z - c;
    const C d = P::k(K3) * s.z1 + c - P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// The step of 06 plus c; z*z is not kept.
struct Step07 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0], cm1 = k[1];
    s.z2 = z;
    const C zz = z * z;
    const C n = zz * z + cm1 * z - c;
    const C d = P::k(K3) * zz + c - P::k(K1);
    step_in_z3(s, z, z - n / d + c);
  }
};

// z = z - (z^4 - z) / (4 z^3 - 1) + c (08), or over 4 z^3 - z (09).
template <bool MinusZ>
struct StepNovaQuartic {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z;
    s.z2 = z;
    s.z1 = (z * z) * z;
    const C n = z * s.z1 - z;
    const C d = P::k(K4) * s.z1 - (MinusZ ? z : P::k(K1));
    step_in_z3(s, z, z - n / d + k[0]);
  }
};
using Step08 = StepNovaQuartic<false>;
using Step09 = StepNovaQuartic<true>;

// Newton's method, z = z - N(z)/N'(z); a coefficient times a power is a
// full complex product with (k, 0), a term with c that product times c.

// z^3 + z^2 c - z + c
struct Step18 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z;
    const C n = z3 + s.z1 * c - z + c;
    const C d = P::k(K3) * s.z1 + (P::k(K2) * z) * c - P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// z^3 + c z^2 + z + c
struct Step19 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    const C z2 = z * z;
    const C n = z2 * z + z2 * c + z + c;
    const C d = P::k(K3) * z2 + (P::k(K2) * z) * c + P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 - z^3 c - z - c
struct Step20 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const C n = z4 - z3 * c - z - c;
    const C d = P::k(K4) * z3 - (P::k(K3) * s.z1) * c - P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// z^3 c + z^2 + z + c
struct Step21 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z;
    const C n = z3 * c + s.z1 + z + c;
    const C d = (P::k(K3) * s.z1) * c + P::k(K2) * z + P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 c + z^3 c + z + c
struct Step22 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const C n = z4 * c + z3 * c + z + c;
    const C d = (P::k(K4) * z3) * c + (P::k(K3) * s.z1) * c + P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 c + z^3 + z + c
struct Step23 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const C n = z4 * c + z3 + z + c;
    const C d = (P::k(K4) * z3) * c + P::k(K3) * s.z1 + P::k(K1);
    step_in_z3(s, z, z - n / d);
  }
};

// z^3 + z^2 c + c
struct Step24 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z;
    const C n = z3 + s.z1 * c + c;
    const C d = P::k(K3) * s.z1 + (P::k(K2) * z) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 + z^3 c + c
struct Step25 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    const C z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const C n = z4 + z3 * c + c;
    const C d = P::k(K4) * z3 + (P::k(K3) * s.z1) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^5 + z^4 c + c
struct Step26 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z2 = z;
    s.z1 = z * z;
    s.z4 = s.z1 * s.z1;
    const C z3 = s.z1 * z, z5 = s.z4 * z;
    const C n = z5 + s.z4 * c + c;
    const C d = P::k(K5) * s.z4 + (P::k(K4) * z3) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^7 + z^6 c + c
struct Step27 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z5 = (s.z2 * s.z2) * z;
    const C z6 = s.z5 * z, z7 = z6 * z;
    const C n = z7 + z6 * c + c;
    const C d = P::k(K7) * z6 + (P::k(K6) * s.z5) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^9 + z^8 c + c
struct Step28 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    s.z5 = (s.z2 * s.z2) * z;
    s.z8 = s.z4 * s.z4;
    const C z7 = s.z5 * s.z2, z9 = s.z8 * z;
    const C n = z9 + s.z8 * c + c;
    const C d = P::k(K9) * s.z8 + (P::k(K8) * z7) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^13 + z^12 c + c; z5 is kept although N does not use it.
struct Step29 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    s.z5 = (s.z2 * s.z2) * z;
    s.z8 = s.z4 * s.z4;
    const C z12 = s.z8 * s.z4, z13 = z12 * z, z11 = (s.z8 * s.z2) * z;
    const C n = z13 + z12 * c + c;
    const C d = P::k(K13) * z12 + (P::k(K12) * z11) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// The polynomial of 28 with other powers; z3 holds z^3 here, the step is zd.
struct Step30 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z3 = s.z2 * z;
    s.z4 = s.z2 * s.z2;
    const C z8 = s.z4 * s.z4, z9 = z8 * z, z7 = s.z4 * s.z3;
    const C n = z9 + z8 * c + c;
    const C d = P::k(K9) * z8 + (P::k(K8) * z7) * c;
    step_in_zd(s, z, z - n / d);
  }
};

// z^5 + z^4 c + z + c
struct Step31 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    const C z3 = s.z2 * z, z4 = s.z2 * s.z2, z5 = z4 * z;
    const C n = z5 + z4 * c + z + c;
    const C d = P::k(K5) * z4 + (P::k(K4) * z3) * c + P::k(K1);
    step_in_zd(s, z, z - n / d);
  }
};

// z^6 + z^5 c + z + c
struct Step32 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    const C z5 = s.z4 * z, z6 = z5 * z;
    const C n = z6 + z5 * c + z + c;
    const C d = P::k(K6) * z5 + (P::k(K5) * s.z4) * c + P::k(K1);
    step_in_zd(s, z, z - n / d);
  }
};

// z^7 + z^6 c + z + c
struct Step33 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    const C z5 = s.z4 * z, z6 = z5 * z, z7 = z6 * z;
    const C n = z7 + z6 * c + z + c;
    const C d = P::k(K7) * z6 + (P::k(K6) * z5) * c + P::k(K1);
    step_in_zd(s, z, z - n / d);
  }
};

// z^9 + z^8 c + z + c
struct Step34 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    const C z8 = s.z4 * s.z4, z9 = z8 * z, z7 = (s.z4 * s.z2) * z;
    const C n = z9 + z8 * c + z + c;
    const C d = P::k(K9) * z8 + (P::k(K8) * z7) * c + P::k(K1);
    step_in_zd(s, z, z - n / d);
  }
};

// z^13 + z^12 c - z
struct Step35 {
  template <class P, class S>
  static void step(S& s, const typename P::C* k) {
    using C = typename P::C;
    const C z = s.z, c = k[0];
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    s.z8 = s.z4 * s.z4;
    s.z12 = s.z8 * s.z4;
    const C z13 = s.z12 * z, z11 = (s.z8 * s.z2) * z;
    const C n = z13 + s.z12 * c - z;
    const C d = P::k(K13) * s.z12 + (P::k(K12) * z11) * c - P::k(K1);
    step_in_zd(s, z, z - n / d);
  }
};

}  // namespace steps

#endif  // KELVO_FORMULAS_STEPS_INL_H_ toggle

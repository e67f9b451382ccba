// Newton's method for the polynomials N(z) of formulas 18 to 35: each step
// is z = z - N(z)/N'(z), in the convergence loop. The powers are repeated
// products of the old z; a coefficient times a power is a full complex
// product with (k, 0), and a term with c is that product times c.
#include "formulas/formula_impl.h"
#include "formulas/loops.h"

namespace {

constexpr ComplexValue K1{1, 0}, K2{2, 0}, K3{3, 0}, K4{4, 0}, K5{5, 0}, K6{6, 0}, K7{7, 0},
    K8{8, 0}, K9{9, 0}, K11{11, 0}, K12{12, 0}, K13{13, 0};
constexpr ComplexValue Km1{-1, 0}, Km_half{-0.5, 0}, Km11{-11, 0};

// Formulas 18 to 29 keep the step in z3, 30 to 35 in zd.
template <class S>
inline void step_in_z3(S& s, ComplexValue old, ComplexValue nz) {
  s.z = nz;
  s.z3 = nz - old;
  s.d = s.sum_sqrs_z3();
}
template <class S>
inline void step_in_zd(S& s, ComplexValue old, ComplexValue nz) {
  s.z = nz;
  s.zd = nz - old;
  s.d = s.sum_sqrs_zd();
}

// F has entry(Orbit&, const OrbitParams&), which replaces the start value,
// and step(vars, c) on the loop's variables.
template <class F, bool Filtered>
void newton(Orbit& o, const OrbitParams& p) {
  F::entry(o, p);
  o.d = 1.0;
  const ComplexValue c = o.c;
  convergence_loop<Filtered>(o, p, [c](auto& s) { F::step(s, c); });
}

// z^3 + z^2 c - z + c
struct F18 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -o.z / K3; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z;
    const ComplexValue n = z3 + s.z1 * c - z + c;
    const ComplexValue d = K3 * s.z1 + (K2 * z) * c - K1;
    step_in_z3(s, z, z - n / d);
  }
};

// z^3 + c z^2 + z + c
struct F19 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -o.z / K3; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    const ComplexValue z2 = z * z;
    const ComplexValue n = z2 * z + z2 * c + z + c;
    const ComplexValue d = K3 * z2 + (K2 * z) * c + K1;
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 - z^3 c - z - c
struct F20 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = o.z / K2; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const ComplexValue n = z4 - z3 * c - z - c;
    const ComplexValue d = K4 * z3 - (K3 * s.z1) * c - K1;
    step_in_z3(s, z, z - n / d);
  }
};

// z^3 c + z^2 + z + c
struct F21 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = Km1 / (K3 * o.z); }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z;
    const ComplexValue n = z3 * c + s.z1 + z + c;
    const ComplexValue d = (K3 * s.z1) * c + K2 * z + K1;
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 c + z^3 c + z + c; the Julia start value is kept.
struct F22 {
  static void entry(Orbit& o, const OrbitParams& p) {
    if (p.jul == 0) o.z = Km_half;
  }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const ComplexValue n = z4 * c + z3 * c + z + c;
    const ComplexValue d = (K4 * z3) * c + (K3 * s.z1) * c + K1;
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 c + z^3 + z + c
struct F23 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = Km_half / o.z; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const ComplexValue n = z4 * c + z3 + z + c;
    const ComplexValue d = (K4 * z3) * c + K3 * s.z1 + K1;
    step_in_z3(s, z, z - n / d);
  }
};

// z^3 + z^2 c + c
struct F24 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -o.z / K3; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z;
    const ComplexValue n = z3 + s.z1 * c + c;
    const ComplexValue d = K3 * s.z1 + (K2 * z) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^4 + z^3 c + c
struct F25 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -o.z / K2; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    const ComplexValue z3 = s.z1 * z, z4 = s.z1 * s.z1;
    const ComplexValue n = z4 + z3 * c + c;
    const ComplexValue d = K4 * z3 + (K3 * s.z1) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^5 + z^4 c + c
struct F26 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K3 * o.z) / K5; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z2 = z;
    s.z1 = z * z;
    s.z4 = s.z1 * s.z1;
    const ComplexValue z3 = s.z1 * z, z5 = s.z4 * z;
    const ComplexValue n = z5 + s.z4 * c + c;
    const ComplexValue d = K5 * s.z4 + (K4 * z3) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^7 + z^6 c + c
struct F27 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K5 * o.z) / K7; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z5 = (s.z2 * s.z2) * z;
    const ComplexValue z6 = s.z5 * z, z7 = z6 * z;
    const ComplexValue n = z7 + z6 * c + c;
    const ComplexValue d = K7 * z6 + (K6 * s.z5) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^9 + z^8 c + c
struct F28 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K7 * o.z) / K9; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    s.z5 = (s.z2 * s.z2) * z;
    s.z8 = s.z4 * s.z4;
    const ComplexValue z7 = s.z5 * s.z2, z9 = s.z8 * z;
    const ComplexValue n = z9 + s.z8 * c + c;
    const ComplexValue d = K9 * s.z8 + (K8 * z7) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// z^13 + z^12 c + c; z5 is kept although N does not use it.
struct F29 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K11 * o.z) / K13; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    s.z5 = (s.z2 * s.z2) * z;
    s.z8 = s.z4 * s.z4;
    const ComplexValue z12 = s.z8 * s.z4, z13 = z12 * z, z11 = (s.z8 * s.z2) * z;
    const ComplexValue n = z13 + z12 * c + c;
    const ComplexValue d = K13 * z12 + (K12 * z11) * c;
    step_in_z3(s, z, z - n / d);
  }
};

// The polynomial of 28 with other powers; z3 holds z^3 here, the step is zd.
struct F30 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K7 * o.z) / K9; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z3 = s.z2 * z;
    s.z4 = s.z2 * s.z2;
    const ComplexValue z8 = s.z4 * s.z4, z9 = z8 * z, z7 = s.z4 * s.z3;
    const ComplexValue n = z9 + z8 * c + c;
    const ComplexValue d = K9 * z8 + (K8 * z7) * c;
    step_in_zd(s, z, z - n / d);
  }
};

// z^5 + z^4 c + z + c
struct F31 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K3 * o.z) / K5; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    const ComplexValue z3 = s.z2 * z, z4 = s.z2 * s.z2, z5 = z4 * z;
    const ComplexValue n = z5 + z4 * c + z + c;
    const ComplexValue d = K5 * z4 + (K4 * z3) * c + K1;
    step_in_zd(s, z, z - n / d);
  }
};

// z^6 + z^5 c + z + c
struct F32 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K2 * o.z) / K3; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    const ComplexValue z5 = s.z4 * z, z6 = z5 * z;
    const ComplexValue n = z6 + z5 * c + z + c;
    const ComplexValue d = K6 * z5 + (K5 * s.z4) * c + K1;
    step_in_zd(s, z, z - n / d);
  }
};

// z^7 + z^6 c + z + c
struct F33 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K5 * o.z) / K7; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    const ComplexValue z5 = s.z4 * z, z6 = z5 * z, z7 = z6 * z;
    const ComplexValue n = z7 + z6 * c + z + c;
    const ComplexValue d = K7 * z6 + (K6 * z5) * c + K1;
    step_in_zd(s, z, z - n / d);
  }
};

// z^9 + z^8 c + z + c
struct F34 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = -(K7 * o.z) / K9; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    const ComplexValue z8 = s.z4 * s.z4, z9 = z8 * z, z7 = (s.z4 * s.z2) * z;
    const ComplexValue n = z9 + z8 * c + z + c;
    const ComplexValue d = K9 * z8 + (K8 * z7) * c + K1;
    step_in_zd(s, z, z - n / d);
  }
};

// z^13 + z^12 c - z
struct F35 {
  static void entry(Orbit& o, const OrbitParams&) { o.z = (Km11 * o.z) / K13; }
  template <class S>
  static void step(S& s, ComplexValue c) {
    const ComplexValue z = s.z;
    s.z1 = z;
    s.z2 = z * z;
    s.z4 = s.z2 * s.z2;
    s.z8 = s.z4 * s.z4;
    s.z12 = s.z8 * s.z4;
    const ComplexValue z13 = s.z12 * z, z11 = (s.z8 * s.z2) * z;
    const ComplexValue n = z13 + s.z12 * c - z;
    const ComplexValue d = K13 * s.z12 + (K12 * z11) * c - K1;
    step_in_zd(s, z, z - n / d);
  }
};

#define KELVO_NEWTON(NN)                                                                    \
  template <bool Filtered>                                                                  \
  void formula_##NN(Orbit& o, const OrbitParams& p) {                                       \
    newton<F##NN, Filtered>(o, p);                                                          \
  }
KELVO_NEWTON(18) KELVO_NEWTON(19) KELVO_NEWTON(20) KELVO_NEWTON(21) KELVO_NEWTON(22)
KELVO_NEWTON(23) KELVO_NEWTON(24) KELVO_NEWTON(25) KELVO_NEWTON(26) KELVO_NEWTON(27)
KELVO_NEWTON(28) KELVO_NEWTON(29) KELVO_NEWTON(30) KELVO_NEWTON(31) KELVO_NEWTON(32)
KELVO_NEWTON(33) KELVO_NEWTON(34) KELVO_NEWTON(35)
#undef KELVO_NEWTON

}  // namespace

KELVO_DEFINE_FORMULA(18, formula_18)
KELVO_DEFINE_FORMULA(19, formula_19)
KELVO_DEFINE_FORMULA(20, formula_20)
KELVO_DEFINE_FORMULA(21, formula_21)
KELVO_DEFINE_FORMULA(22, formula_22)
KELVO_DEFINE_FORMULA(23, formula_23)
KELVO_DEFINE_FORMULA(24, formula_24)
KELVO_DEFINE_FORMULA(25, formula_25)
KELVO_DEFINE_FORMULA(26, formula_26)
KELVO_DEFINE_FORMULA(27, formula_27)
KELVO_DEFINE_FORMULA(28, formula_28)
KELVO_DEFINE_FORMULA(29, formula_29)
KELVO_DEFINE_FORMULA(30, formula_30)
KELVO_DEFINE_FORMULA(31, formula_31)
KELVO_DEFINE_FORMULA(32, formula_32)
KELVO_DEFINE_FORMULA(33, formula_33)
KELVO_DEFINE_FORMULA(34, formula_34)
KELVO_DEFINE_FORMULA(35, formula_35)

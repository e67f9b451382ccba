// Escape-time maps on z alone: formula 04, the powers 10 to 13, and the
// two-term recurrence 14.
#include "formulas/formula_impl.h"
#include "formulas/loops.h"

namespace {

constexpr ComplexValue kOne{1, 0};

// z = z*z / (1 + z) + c; z = -1 divides by zero and leaves at the next pass.
template <bool Filtered>
void formula_04(Orbit& o, const OrbitParams& p) {
  const ComplexValue c = o.c;
  escape_loop<Filtered>(o, p, [c](auto& s) {
    const ComplexValue z = s.z;
    s.z = (z * z) / (kOne + z) + c;
  });
}

// z = z^N + c, the power built upward from z*z one factor of z at a time.
template <int N>
struct Power {
  template <bool Filtered>
  static void run(Orbit& o, const OrbitParams& p) {
    const ComplexValue c = o.c;
    escape_loop<Filtered>(o, p, [c](auto& s) {
      const ComplexValue z = s.z;
      ComplexValue w = z * z;
      for (int k = 2; k < N; ++k) w = w * z;
      s.z = w + c;
    });
  }
};

template <bool Filtered>
void formula_14(Orbit& o, const OrbitParams& p) {
  const ComplexValue c = o.c;
  o.z2 = kOne;
  escape_loop<Filtered>(o, p, [c](auto& s) {
    const ComplexValue z = s.z;
    const ComplexValue zz = z * z;
    s.z1 = zz + c;
    s.z = zz + c * s.z2;
    s.z2 = s.z1;
  });
}

template <bool F> void formula_10(Orbit& o, const OrbitParams& p) { Power<3>::run<F>(o, p); }
template <bool F> void formula_11(Orbit& o, const OrbitParams& p) { Power<4>::run<F>(o, p); }
template <bool F> void formula_12(Orbit& o, const OrbitParams& p) { Power<5>::run<F>(o, p); }
template <bool F> void formula_13(Orbit& o, const OrbitParams& p) { Power<6>::run<F>(o, p); }

}  // namespace

KELVO_DEFINE_FORMULA(04, formula_04)
KELVO_DEFINE_FORMULA(10, formula_10)
KELVO_DEFINE_FORMULA(11, formula_11)
KELVO_DEFINE_FORMULA(12, formula_12)
KELVO_DEFINE_FORMULA(13, formula_13)
KELVO_DEFINE_FORMULA(14, formula_14)

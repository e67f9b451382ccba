#include "engine/deep/deep_pair.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <memory>
#include <thread>
#include <type_traits>

#include "engine/deep/deep_render.h"
#include "engine/deep/mp_complex.h"
#include "engine/deep/pair_lanes.h"
#include "engine/deep/reference.h"
#include "engine/deep/thread_scratch.h"
#include "filters/filters.h"
#include "formulas/scalar_steps.h"

namespace deep {

namespace {

constexpr long kCheckBits = 32;
constexpr int kMaxAttempts = 6;
constexpr int64_t kToleranceBits = 20;
constexpr double kDownToExtended = 0x1p-850;
constexpr int64_t kUpToDouble = -800;
constexpr int kAbortEvery = 4096;
// The unit offset of the derivative estimate: so small that the terms of
// second order vanish beside the linear ones.
constexpr int64_t kProbeExponent = -20000;

template <class V>
V lift(ComplexValue v) {
  if constexpr (std::is_same_v<V, ComplexValue>)
    return v;
  else
    return FloatExpComplex::from(v);
}
inline ComplexValue quotient(ComplexValue a, ComplexValue b) { return a / b; }
inline FloatExpComplex quotient(const FloatExpComplex& a, const FloatExpComplex& b) { return a * reciprocal(b); }
inline ComplexValue rounded(ComplexValue v) { return v; }
inline ComplexValue rounded(const FloatExpComplex& v) { return v.to_complex(); }

// The per-pixel offsets of the step's constants.
template <class V>
struct PixelK {
  V dc, dk0, dk1;
};

inline ComplexValue times_i(ComplexValue v) { return {-v.im, v.re}; }
inline FloatExpComplex times_i(const FloatExpComplex& v) { return {-v.im, v.re, v.e}; }

// The offsets a pixel starts with, from its offset `off` in the iterated
// variable: the entry's quarter turns are exact, so they apply to the
// offsets as they do to the values.
struct Start {
  FloatExpComplex dz, dz2;
  PixelK<FloatExpComplex> k;
};

inline double modulus(ComplexValue v) { return std::sqrt(sum_sqrs(v)); }
constexpr ComplexValue kZeroC{0, 0}, kOneC{1, 0};

// A one-step map with its radius (0: none).
PairMap one_step(ComplexValue a11, ComplexValue a12, ComplexValue a21, ComplexValue a22, ComplexValue b11,
                 ComplexValue b12, ComplexValue b21, ComplexValue b22, double r) {
  PairMap m{a11, a12, a21, a22, b11, b12, b21, b22, 0};
  m.r2 = r > 0 && std::isfinite(r) ? r * r : 0;
  return m;
}

// ---- The formulas ----
//
// linear(): the step's map without its terms of second order, valid while
// they stay below eps of the kept ones for every offset inside the radius.

// t = z^2 - z/2 + c; z' = t^2 - z2/2 + c; z2' = t. a = 2Z - 1/2, b = 2T.
struct Pair03 {
  using Defs = formula_defs::F03;
  using Step = scalar_steps::steps::Step03;
  static constexpr bool kCritical = false;
  static constexpr bool kConverging = false;
  // The reference's step in MPFR, rounded as Step03 rounds it on MpC with
  // a third of its products: z*z's two equal cross products make twice
  // one, half z (z2) is exact, and a square is a correctly rounded product.
  static void mp_step(MpOrbit& s, const MpC* k) {
    MpReal re, im, t, h;
    const auto square_less_half = [&](const MpC& z, const MpC& w) {
      mpfr_sqr(re.get(), z.re.get(), MPFR_RNDN);
      mpfr_sqr(t.get(), z.im.get(), MPFR_RNDN);
      mpfr_sub(re.get(), re.get(), t.get(), MPFR_RNDN);
      mpfr_mul(im.get(), z.re.get(), z.im.get(), MPFR_RNDN);
      mpfr_mul_2ui(im.get(), im.get(), 1, MPFR_RNDN);
      mpfr_div_2ui(h.get(), w.re.get(), 1, MPFR_RNDN);
      mpfr_sub(re.get(), re.get(), h.get(), MPFR_RNDN);
      mpfr_div_2ui(h.get(), w.im.get(), 1, MPFR_RNDN);
      mpfr_sub(im.get(), im.get(), h.get(), MPFR_RNDN);
      mpfr_add(re.get(), re.get(), k[0].re.get(), MPFR_RNDN);
      mpfr_add(im.get(), im.get(), k[0].im.get(), MPFR_RNDN);
    };
    square_less_half(s.z, s.z);
    const MpC tz(re, im);
    square_less_half(tz, s.z2);
    mpfr_set(s.z.re.get(), re.get(), MPFR_RNDN);
    mpfr_set(s.z.im.get(), im.get(), MPFR_RNDN);
    s.z1 = s.z;
    s.z2 = tz;
  }
  // From the entry's Z (before the step) and the z2 after it.
  static void coefficients(const MpOrbit& after, PairEntry& e) {
    const ComplexValue z = e.hi, t = after.z2.to_complex();
    e.a = ComplexValue{2 * z.re - 0.5, 2 * z.im};
    e.b = ComplexValue{2 * t.re, 2 * t.im};
  }
  template <class V>
  static void step(const PairEntry& e, V& dz, V& dz2, const PixelK<V>& k) {
    const V dt = dz * (lift<V>(e.a) + dz) + k.dc;
    // -dz2/2 as a real scaling (the complex product by (-1/2, 0) adds only
    // products by 0 to it).
    V half2;
    if constexpr (std::is_same_v<V, ComplexValue>)
      half2 = ComplexValue{-0.5 * dz2.re, -0.5 * dz2.im};
    else
      half2 = scaled(dz2, -0.5);
    const V nz = dt * (lift<V>(e.b) + dt) + half2 + k.dc;
    dz2 = dt;
    dz = nz;
  }
  static Start start(bool julia, const FloatExpComplex& off) {
    const FloatExpComplex t = times_i(off);
    return {t, FloatExpComplex(), {julia ? FloatExpComplex() : t, {}, {}}};
  }
  // dt = a dz + dc (dropped dz^2: |dz| <= eps |a|), dz' = b dt - dz2/2 + dc
  // (dropped dt^2: |dt| <= eps |b|).
  static PairMap linear(const PairEntry& e, ComplexValue, double eps, double dc_max) {
    const double ma = modulus(e.a), mb = modulus(e.b);
    const double r = ma > 0 ? std::min(eps * ma, (eps * mb - dc_max) / ma) : 0;
    return one_step(e.b * e.a, ComplexValue{-0.5, 0}, e.a, kZeroC, e.b + kOneC, kZeroC, kOneC, kZeroC, r);
  }
};

// z' = z^2 / (1 + z) + c: W = 1 + Z, A = Z (Z + 2) / W.
struct Pair04 {
  using Defs = formula_defs::F04;
  using Step = scalar_steps::steps::Step04;
  // The plane's orbit from the critical point 0 (0, C, ...), pixels from
  // index 1; Julia frames rebase onto it.
  static constexpr bool kCritical = true;
  static constexpr ComplexValue kCriticalPoint{0, 0};
  static constexpr int kPlaneIndex = 1;
  static constexpr bool kConverging = false;
  static void coefficients(const MpOrbit& before, const MpOrbit&, PairEntry& e) {
    const MpC w = before.z + MpC(ComplexValue{1, 0});
    const MpC a = before.z * (before.z + MpC(ComplexValue{2, 0})) / w;
    e.a = a.to_complex();
    e.b = w.to_complex();
  }
  template <class V>
  static void step(const PairEntry& e, V& dz, V&, const PixelK<V>& k) {
    dz = quotient(dz * (lift<V>(e.a) + dz), lift<V>(e.b) + dz) + k.dc;
  }
  static Start start(bool julia, const FloatExpComplex& off) {
    return {off, FloatExpComplex(), {julia ? FloatExpComplex() : off, {}, {}}};
  }
  // dz' = (A / W) dz + dc; dropped dz^2 (W - A) / (W (W + dz)), below eps of
  // the kept term while |dz| <= |W| / 2 and |dz| <= eps |A| |W| / (2 |W - A|).
  static PairMap linear(const PairEntry& e, ComplexValue, double eps, double) {
    const double mw = modulus(e.b), mwa = modulus(e.b - e.a);
    const double r = mwa > 0 ? std::min(mw / 2, eps * modulus(e.a) * mw / (2 * mwa)) : mw / 2;
    return one_step(e.a / e.b, kZeroC, kZeroC, kZeroC, kOneC, kZeroC, kZeroC, kZeroC, r);
  }
};

// zz = z^2; z' = zz + c z2; z2' = zz + c. a = 2Z.
struct Pair14 {
  using Defs = formula_defs::F14;
  using Step = scalar_steps::steps::Step14;
  static constexpr bool kCritical = false;
  static constexpr bool kConverging = false;
  static void coefficients(const MpOrbit& before, const MpOrbit&, PairEntry& e) {
    const ComplexValue z = before.z.to_complex();
    e.a = ComplexValue{2 * z.re, 2 * z.im};
  }
  // k (the plan's constant): C.
  template <class V>
  static void step(const PairEntry& e, V& dz, V& dz2, const PixelK<V>& k, ComplexValue c) {
    const V dzz = dz * (lift<V>(e.a) + dz);
    const V nz = dzz + lift<V>(c) * dz2 + k.dc * (lift<V>(e.z2) + dz2);
    dz2 = dzz + k.dc;
    dz = nz;
  }
  static Start start(bool julia, const FloatExpComplex& off) {
    return {off, FloatExpComplex(), {julia ? FloatExpComplex() : off, {}, {}}};
  }
  // dz' = a dz + C dz2 + Z2 dc, dz2' = a dz + dc; dropped dz^2 (|dz| <=
  // eps |a|) and dc dz2 (|dc| <= eps |C|).
  static PairMap linear(const PairEntry& e, ComplexValue c, double eps, double dc_max) {
    const double r = dc_max <= eps * modulus(c) ? eps * modulus(e.a) : 0;
    return one_step(e.a, c, e.a, kZeroC, e.z2, kZeroC, kOneC, kZeroC, r);
  }
};

// z' = z^P + k0 + k1 z2, z2' = z, with k0 = (re c or re c / 2, 0) and
// k1 = (im c, 0) of the turned c. P = 2: a = 2Z; P = 3: a = 3Z^2, b = 3Z.
template <int P, bool Half, class D, class S>
struct PairPhoenix {
  using Defs = D;
  using Step = S;
  static constexpr bool kCritical = false;
  static constexpr bool kConverging = false;
  static void coefficients(const MpOrbit& before, const MpOrbit&, PairEntry& e) {
    const ComplexValue z = before.z.to_complex();
    if constexpr (P == 2) {
      e.a = ComplexValue{2 * z.re, 2 * z.im};
    } else {
      const MpC zz = before.z * before.z;
      const ComplexValue q = zz.to_complex();
      e.a = ComplexValue{3 * q.re, 3 * q.im};
      e.b = ComplexValue{3 * z.re, 3 * z.im};
    }
  }
  // k1: the plan's constant.
  template <class V>
  static void step(const PairEntry& e, V& dz, V& dz2, const PixelK<V>& k, ComplexValue k1) {
    V poly;
    if constexpr (P == 2)
      poly = dz * (lift<V>(e.a) + dz);
    else
      poly = dz * (lift<V>(e.a) + dz * (lift<V>(e.b) + dz));
    const V nz = poly + k.dk0 + lift<V>(k1) * dz2 + k.dk1 * (lift<V>(e.z2) + dz2);
    dz2 = dz;
    dz = nz;
  }
  static Start start(bool julia, const FloatExpComplex& off) {
    Start s;
    // In Julia mode every Phoenix map turns z; in the plane 17 does not.
    s.dz = julia || !Half ? times_i(off) : off;
    s.dz2 = Half ? s.dz : FloatExpComplex();
    if (!julia) {
      const FloatExpComplex t = times_i(off);
      s.k.dc = t;
      s.k.dk0 = FloatExpComplex(Half ? 0.5 * t.re : t.re, 0, t.e);
      s.k.dk1 = FloatExpComplex(t.im, 0, t.e);
    }
    return s;
  }
  // dz' = a dz + k1 dz2 + dk0 + Z2 dk1, dz2' = dz; dropped the powers of dz
  // (P = 2: dz^2, |dz| <= eps |a|; P = 3: b dz^2 + dz^3, |dz| <= |b| and
  // |dz| <= eps |a| / (2 |b|)) and dk1 dz2 (|dc| <= eps |k1|).
  static PairMap linear(const PairEntry& e, ComplexValue k1, double eps, double dc_max) {
    double r = 0;
    if (dc_max <= eps * modulus(k1)) {
      if constexpr (P == 2) {
        r = eps * modulus(e.a);
      } else {
        const double mb = modulus(e.b);
        r = mb > 0 ? std::min(mb, eps * modulus(e.a) / (2 * mb)) : 0;
      }
    }
    return one_step(e.a, k1, kOneC, kZeroC, kOneC, e.z2, kZeroC, kZeroC, r);
  }
};

// Nova: z' = z - (z^3 - 1) / (3 z^2) + c = 2z/3 + 1/(3 z^2) + c.
// a = 2Z, b = 3Z^2, s = Z' - Z.
struct Nova02 {
  using Defs = formula_defs::F02;
  using Step = scalar_steps::steps::Step02;
  // Every pixel of the plane starts at the critical point 1.
  static constexpr bool kCritical = true;
  static constexpr ComplexValue kCriticalPoint{1, 0};
  static constexpr int kPlaneIndex = 0;
  static constexpr bool kConverging = true;
  static void coefficients(const MpOrbit& before, const MpOrbit& after, PairEntry& e) {
    const ComplexValue z = before.z.to_complex();
    e.a = ComplexValue{2 * z.re, 2 * z.im};
    e.b = (MpC(ComplexValue{3, 0}) * before.z * before.z).to_complex();
    e.s = after.z3.to_complex();
  }
  template <class V>
  static void step(const PairEntry& e, V& dz, V&, const PixelK<V>& k) {
    const ComplexValue d = rounded(dz);
    const ComplexValue z{e.hi.re + (e.lo.re + d.re), e.hi.im + (e.lo.im + d.im)};
    const V third = lift<V>(ComplexValue{2.0 / 3.0, 0}) * dz;
    dz = third + (-quotient(dz * (lift<V>(e.a) + dz), lift<V>(e.b * (z * z)))) + k.dc;
  }
  static Start start(bool julia, const FloatExpComplex& off) {
    if (julia) return {off, FloatExpComplex(), {}};
    return {FloatExpComplex(), FloatExpComplex(), {off, {}, {}}};
  }
};

// 05: z' = (N / D - z) c = -c u / v, u = 2z^3 + 1, v = 3z^2 - 1 (N = z^3
// - z - 1, D = 3z^2 - 1). With uV - Uv = dz h,
//   h = 6 z^2 Z^2 - 2 (z^2 + z Z + Z^2) - 3 (z + Z),
// and c = C + dc, the offset's step
//   dz' = -C dz h / (v V) - dc u / v,
// in which nothing cancels. a = U, b = V, s = Z' - Z; the plane starts at
// the pixel itself.
struct Nova05 {
  using Defs = formula_defs::F05;
  using Step = scalar_steps::steps::Step05;
  static constexpr bool kCritical = false;
  static constexpr bool kConverging = true;
  static constexpr bool kNewton = true;
  static void coefficients(const MpOrbit& before, const MpOrbit& after, PairEntry& e) {
    const MpC& z = before.z;
    const MpC z2 = z * z;
    e.a = (MpC(ComplexValue{2, 0}) * z2 * z + MpC(ComplexValue{1, 0})).to_complex();
    e.b = (MpC(ComplexValue{3, 0}) * z2 - MpC(ComplexValue{1, 0})).to_complex();
    e.s = after.z3.to_complex();
  }
  template <class V>
  static void step(const PairEntry& e, V& dz, V&, const PixelK<V>& k, ComplexValue c) {
    const ComplexValue d = rounded(dz);
    const ComplexValue Z = e.hi;
    const ComplexValue z{e.hi.re + (e.lo.re + d.re), e.hi.im + (e.lo.im + d.im)};
    const ComplexValue z2 = z * z, zZ = z * Z, Z2 = Z * Z;
    const ComplexValue h = ComplexValue{6, 0} * (z2 * Z2) - ComplexValue{2, 0} * (z2 + zZ + Z2) -
                           ComplexValue{3, 0} * (z + Z);
    const ComplexValue u = ComplexValue{2, 0} * (z2 * z) + ComplexValue{1, 0};
    const ComplexValue v = ComplexValue{3, 0} * z2 - ComplexValue{1, 0};
    const V carried = quotient(lift<V>(c * h) * dz, lift<V>(v * e.b));
    dz = -(carried + k.dc * lift<V>(u / v));
  }
  static Start start(bool julia, const FloatExpComplex& off, ComplexValue) {
    Start s;
    s.dz = off;
    if (!julia) s.k.dc = off;
    return s;
  }
};

// Newton's method for N(z, c) = P(z) + c Q(z) with small integer
// coefficients: z' = z - N / N'. With z = Z + dz, c = C + dc,
//   dN  = dz (DP + C DQ) + dc Q(z),   dN' = dz (DP' + C DQ') + dc Q'(z),
// (the same for a denominator D of its own in place of N'),
// DP = (P(z) - P(Z)) / dz = sum p_k h_k, h_k = sum_{j<k} z^j Z^(k-1-j)
// (h_k = Z^(k-1) + z h_(k-1)), and the offset's step
//   dz' - dz = -(dN N'(Z) - N(Z) dN') / (N'(Z) (N'(Z) + dN')),
// in which nothing cancels. a = N(Z, C), b = N'(Z, C), s = Z' - Z.
template <int... K>
struct Coefs {
  static constexpr int v[] = {K...};
  static constexpr int degree = static_cast<int>(sizeof...(K)) - 1;
};

// The start value the entry makes of the point w: factor * w, factor / w,
// or (in the plane) a constant.
enum class NewtonStart { Scale, Reciprocal, PlaneConstant };

// No denominator of its own: N' (Newton's method).
struct Derivative {};

// The Nova maps 06 to 09 have the same shape, z' = z - N / D (+ c), with D
// given (PD + c QD) where it is not N'.
template <class D, class S, class PC, class QC, int Num, int Den, NewtonStart Kind, bool InZd,
          bool PlusC = false, class PDC = Derivative, class QDC = Derivative>
struct Newton {
  using Defs = D;
  using Step = S;
  static constexpr bool kCritical = false;
  static constexpr bool kConverging = true;
  static constexpr bool kNewton = true;
  static constexpr int kDeg = PC::degree > QC::degree ? PC::degree : QC::degree;

  static int p(int k) { return k <= PC::degree ? PC::v[k] : 0; }
  static int q(int k) { return k <= QC::degree ? QC::v[k] : 0; }
  // The denominator's coefficients.
  static int pd(int k) {
    if constexpr (std::is_same_v<PDC, Derivative>)
      return (k + 1) * p(k + 1);
    else
      return k <= PDC::degree ? PDC::v[k] : 0;
  }
  static int qd(int k) {
    if constexpr (std::is_same_v<QDC, Derivative>)
      return (k + 1) * q(k + 1);
    else
      return k <= QDC::degree ? QDC::v[k] : 0;
  }

  static void coefficients(const MpOrbit& before, const MpOrbit& after, PairEntry& e) {
    // Horner in MPFR: N and N' at (Z, C).
    const MpC& z = before.z;
    const MpC& c = before.c;
    MpC n(ComplexValue{0, 0}), d(ComplexValue{0, 0});
    for (int k = kDeg; k >= 0; --k) {
      n = n * z + MpC(ComplexValue{static_cast<double>(p(k)), 0}) +
          c * MpC(ComplexValue{static_cast<double>(q(k)), 0});
      d = d * z + MpC(ComplexValue{static_cast<double>(pd(k)), 0}) +
          c * MpC(ComplexValue{static_cast<double>(qd(k)), 0});
    }
    e.a = n.to_complex();
    e.b = d.to_complex();
    e.s = (InZd ? after.zd : after.z3).to_complex();
  }
  template <class V>
  static void step(const PairEntry& e, V& dz, V&, const PixelK<V>& k, ComplexValue c) {
    const ComplexValue d = rounded(dz);
    const ComplexValue Z = e.hi;
    const ComplexValue z{e.hi.re + (e.lo.re + d.re), e.hi.im + (e.lo.im + d.im)};
    ComplexValue h{0, 0}, zp{1, 0}, dp{0, 0}, dq{0, 0}, dp1{0, 0}, dq1{0, 0};
    for (int j = 1; j <= kDeg; ++j) {
      h = zp + z * h;
      zp = zp * Z;
      dp = dp + ComplexValue{p(j) * h.re, p(j) * h.im};
      dq = dq + ComplexValue{q(j) * h.re, q(j) * h.im};
      dp1 = dp1 + ComplexValue{pd(j) * h.re, pd(j) * h.im};
      dq1 = dq1 + ComplexValue{qd(j) * h.re, qd(j) * h.im};
    }
    // Q(z) and QD(z) from z itself.
    ComplexValue qz{0, 0}, q1z{0, 0};
    for (int j = kDeg; j >= 0; --j) {
      qz = qz * z + ComplexValue{static_cast<double>(q(j)), 0};
      q1z = q1z * z + ComplexValue{static_cast<double>(qd(j)), 0};
    }
    const V dn = lift<V>(dp + c * dq) * dz + k.dc * lift<V>(qz);
    const V dn1 = lift<V>(dp1 + c * dq1) * dz + k.dc * lift<V>(q1z);
    const V num = dn * lift<V>(e.b) + (-(lift<V>(e.a) * dn1));
    dz = dz + (-quotient(num, lift<V>(e.b) * (lift<V>(e.b) + dn1)));
    if constexpr (PlusC) dz = dz + k.dc;
  }
  // w: the reference's point (its start before the entry).
  static Start start(bool julia, const FloatExpComplex& off, ComplexValue w) {
    Start s;
    const double f = static_cast<double>(Num) / Den;
    if (Kind == NewtonStart::Scale) {
      s.dz = scaled(off, f);
    } else if (Kind == NewtonStart::Reciprocal) {
      // f / (w + dw) - f / w = -f dw / (w (w + dw))
      const FloatExpComplex W = FloatExpComplex::from(w);
      s.dz = -scaled(off * reciprocal(W * (W + off)), f);
    } else {
      s.dz = julia ? off : FloatExpComplex();
    }
    if (!julia) s.k.dc = off;
    return s;
  }
};

// The Nova maps of Newton's shape: 06, N = z^3 - z + c (z - 1) over N';
// 07, the same + c; 08, z^4 - z over N', + c; 09, z^4 - z over 4 z^3 - z,
// + c. Their plane starts at 0 (06, 07) or 1 (08, 09).
using Newton06 = Newton<formula_defs::F06, scalar_steps::steps::Step06, Coefs<0, -1, 0, 1>, Coefs<-1, 1>, 0, 1,
                        NewtonStart::PlaneConstant, false>;
using Newton07 = Newton<formula_defs::F07, scalar_steps::steps::Step07, Coefs<0, -1, 0, 1>, Coefs<-1, 1>, 0, 1,
                        NewtonStart::PlaneConstant, false, true>;
using Newton08 = Newton<formula_defs::F08, scalar_steps::steps::Step08, Coefs<0, -1, 0, 0, 1>, Coefs<0>, 0, 1,
                        NewtonStart::PlaneConstant, false, true>;
using Newton09 = Newton<formula_defs::F09, scalar_steps::steps::Step09, Coefs<0, -1, 0, 0, 1>, Coefs<0>, 0, 1,
                        NewtonStart::PlaneConstant, false, true, Coefs<0, -1, 0, 4>, Coefs<0>>;

// The Newton formulas: N = P + c Q (coefficients from z^0 up), the start
// value's factor and kind, and where the step is kept (z3, or zd).
using Newton18 = Newton<formula_defs::F18, scalar_steps::steps::Step18, Coefs<0,-1,0,1>, Coefs<1,0,1>, -1, 3,
                         NewtonStart::Scale, false>;
using Newton19 = Newton<formula_defs::F19, scalar_steps::steps::Step19, Coefs<0,1,0,1>, Coefs<1,0,1>, -1, 3,
                         NewtonStart::Scale, false>;
using Newton20 = Newton<formula_defs::F20, scalar_steps::steps::Step20, Coefs<0,-1,0,0,1>, Coefs<-1,0,0,-1>, 1, 2,
                         NewtonStart::Scale, false>;
using Newton21 = Newton<formula_defs::F21, scalar_steps::steps::Step21, Coefs<0,1,1>, Coefs<1,0,0,1>, -1, 3,
                         NewtonStart::Reciprocal, false>;
using Newton22 = Newton<formula_defs::F22, scalar_steps::steps::Step22, Coefs<0,1>, Coefs<1,0,0,1,1>, 0, 1,
                         NewtonStart::PlaneConstant, false>;
using Newton23 = Newton<formula_defs::F23, scalar_steps::steps::Step23, Coefs<0,1,0,1>, Coefs<1,0,0,0,1>, -1, 2,
                         NewtonStart::Reciprocal, false>;
using Newton24 = Newton<formula_defs::F24, scalar_steps::steps::Step24, Coefs<0,0,0,1>, Coefs<1,0,1>, -1, 3,
                         NewtonStart::Scale, false>;
using Newton25 = Newton<formula_defs::F25, scalar_steps::steps::Step25, Coefs<0,0,0,0,1>, Coefs<1,0,0,1>, -1, 2,
                         NewtonStart::Scale, false>;
using Newton26 = Newton<formula_defs::F26, scalar_steps::steps::Step26, Coefs<0,0,0,0,0,1>, Coefs<1,0,0,0,1>, -3, 5,
                         NewtonStart::Scale, false>;
using Newton27 = Newton<formula_defs::F27, scalar_steps::steps::Step27, Coefs<0,0,0,0,0,0,0,1>, Coefs<1,0,0,0,0,0,1>, -5, 7,
                         NewtonStart::Scale, false>;
using Newton28 = Newton<formula_defs::F28, scalar_steps::steps::Step28, Coefs<0,0,0,0,0,0,0,0,0,1>, Coefs<1,0,0,0,0,0,0,0,1>, -7, 9,
                         NewtonStart::Scale, false>;
using Newton29 = Newton<formula_defs::F29, scalar_steps::steps::Step29, Coefs<0,0,0,0,0,0,0,0,0,0,0,0,0,1>, Coefs<1,0,0,0,0,0,0,0,0,0,0,0,1>, -11, 13,
                         NewtonStart::Scale, false>;
using Newton30 = Newton<formula_defs::F30, scalar_steps::steps::Step30, Coefs<0,0,0,0,0,0,0,0,0,1>, Coefs<1,0,0,0,0,0,0,0,1>, -7, 9,
                         NewtonStart::Scale, true>;
using Newton31 = Newton<formula_defs::F31, scalar_steps::steps::Step31, Coefs<0,1,0,0,0,1>, Coefs<1,0,0,0,1>, -3, 5,
                         NewtonStart::Scale, true>;
using Newton32 = Newton<formula_defs::F32, scalar_steps::steps::Step32, Coefs<0,1,0,0,0,0,1>, Coefs<1,0,0,0,0,1>, -2, 3,
                         NewtonStart::Scale, true>;
using Newton33 = Newton<formula_defs::F33, scalar_steps::steps::Step33, Coefs<0,1,0,0,0,0,0,1>, Coefs<1,0,0,0,0,0,1>, -5, 7,
                         NewtonStart::Scale, true>;
using Newton34 = Newton<formula_defs::F34, scalar_steps::steps::Step34, Coefs<0,1,0,0,0,0,0,0,0,1>, Coefs<1,0,0,0,0,0,0,0,1>, -7, 9,
                         NewtonStart::Scale, true>;
using Newton35 = Newton<formula_defs::F35, scalar_steps::steps::Step35, Coefs<0,-1,0,0,0,0,0,0,0,0,0,0,0,1>, Coefs<0,0,0,0,0,0,0,0,0,0,0,0,1>, -11, 13,
                         NewtonStart::Scale, true>;

using Pair15 = PairPhoenix<2, false, formula_defs::F15, scalar_steps::steps::Step15>;
using Pair16 = PairPhoenix<3, false, formula_defs::F16, scalar_steps::steps::Step16>;
using Pair17 = PairPhoenix<3, true, formula_defs::F17, scalar_steps::steps::Step17>;

// The step of any of them, with the plan's constant where it takes one.
template <class T, class V>
inline void pair_step(const PairEntry& e, V& dz, V& dz2, const PixelK<V>& k, ComplexValue c) {
  if constexpr (std::is_same_v<T, Pair03> || std::is_same_v<T, Pair04> || std::is_same_v<T, Nova02>)
    T::step(e, dz, dz2, k);
  else
    T::step(e, dz, dz2, k, c);
}

// The offsets a pixel starts with; w: the reference's point.
template <class T>
Start start_of(bool julia, const FloatExpComplex& off, ComplexValue w) {
  if constexpr (requires { T::kNewton; })
    return T::start(julia, off, w);
  else
    return T::start(julia, off);
}

template <class Fn>
bool with_pair(int formula, Fn&& fn) {
  switch (formula) {
    case 2: fn(Nova02{}); return true;
    case 3: fn(Pair03{}); return true;
    case 4: fn(Pair04{}); return true;
    case 5: fn(Nova05{}); return true;
    case 14: fn(Pair14{}); return true;
    case 15: fn(Pair15{}); return true;
    case 16: fn(Pair16{}); return true;
    case 17: fn(Pair17{}); return true;
    case 6: fn(Newton06{}); return true;
    case 7: fn(Newton07{}); return true;
    case 8: fn(Newton08{}); return true;
    case 9: fn(Newton09{}); return true;
    case 18: fn(Newton18{}); return true;
    case 19: fn(Newton19{}); return true;
    case 20: fn(Newton20{}); return true;
    case 21: fn(Newton21{}); return true;
    case 22: fn(Newton22{}); return true;
    case 23: fn(Newton23{}); return true;
    case 24: fn(Newton24{}); return true;
    case 25: fn(Newton25{}); return true;
    case 26: fn(Newton26{}); return true;
    case 27: fn(Newton27{}); return true;
    case 28: fn(Newton28{}); return true;
    case 29: fn(Newton29{}); return true;
    case 30: fn(Newton30{}); return true;
    case 31: fn(Newton31{}); return true;
    case 32: fn(Newton32{}); return true;
    case 33: fn(Newton33{}); return true;
    case 34: fn(Newton34{}); return true;
    case 35: fn(Newton35{}); return true;
    default: return false;
  }
}

// ---- The reference orbit ----

struct PairRequest {
  bool from_critical = false;  // from the map's critical point (before the entry)
  ComplexValue critical{0, 0};
  Mpfr start_x, start_y;     // else from this point
  Mpfr c_x, c_y;
  OrbitParams op;            // jul and jul_save decide the entry's turns
  bool julia = false;        // pixels differ in the start value
  int max_entries = 2;
  FloatExp scale = FloatExp::from_double(1);
  bool extended = false;
  const std::atomic<bool>* abort = nullptr;
  long max_bits = 0;  // the precision's cap (0: none but the attempts')
};

template <class T>
MpOrbit start_state(const PairRequest& req, long prec) {
  MpPrecision scope(prec);
  MpOrbit m;
  m.z = req.from_critical ? MpC(req.critical) : MpC(MpReal(req.start_x.get()), MpReal(req.start_y.get()));
  m.c = MpC(MpReal(req.c_x.get()), MpReal(req.c_y.get()));
  T::Defs::entry(m, req.op);
  return m;
}

// The loop's test fails before the step from this value.
template <class T>
bool ends(const MpOrbit& m, double bail, const OrbitParams& op) {
  if constexpr (T::kConverging)
    return !(op.minsize < m.d && m.d < op.maxsize);
  else
    return !(sum_sqrs(m.z.to_complex()) < bail);
}

FloatExp max_part(const MpC& a, const MpC& b, Mpfr& t, Mpfr& u) {
  mpfr_sub(t.get(), a.re.get(), b.re.get(), MPFR_RNDN);
  mpfr_sub(u.get(), a.im.get(), b.im.get(), MPFR_RNDN);
  mpfr_abs(t.get(), t.get(), MPFR_RNDN);
  mpfr_abs(u.get(), u.get(), MPFR_RNDN);
  mpfr_max(t.get(), t.get(), u.get(), MPFR_RNDN);
  return to_floatexp(t.get());
}

void push_value(const MpOrbit& b, bool extended, PairReference& out, Mpfr& rest) {
  PairEntry e;
  e.hi = b.z.to_complex();
  mpfr_sub_d(rest.get(), b.z.re.get(), e.hi.re, MPFR_RNDN);
  e.lo.re = mpfr_get_d(rest.get(), MPFR_RNDN);
  mpfr_sub_d(rest.get(), b.z.im.get(), e.hi.im, MPFR_RNDN);
  e.lo.im = mpfr_get_d(rest.get(), MPFR_RNDN);
  e.z2 = b.z2.to_complex();
  out.e.push_back(e);
  if (extended) out.zx.push_back(FloatExpComplex::from(to_floatexp(b.z.re.get()), to_floatexp(b.z.im.get())));
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until ready() holds: the values come every few microseconds, so
// a short spin, then the processor is given up between looks.
template <class Ready>
void wait_until(Ready ready) {
  for (int k = 0; !ready(); ++k) {
    if (k < 256)
      spin_pause();
    else
      std::this_thread::yield();
  }
}

// The orbit at the coarser precision, made on a thread of its own while the
// caller makes the finer one, and compared there with the finer one's
// values as the caller hands them over, so that the caller's thread, on
// which every pixel waits, only makes its orbit.
struct CoarseCheck {
  struct Slot {
    MpC z, z2;
    bool out = false;  // the loop's test fails before the step from here
  };
  static constexpr int kRing = 128;
  std::vector<Slot> ring;  // at the finer precision
  std::atomic<int> handed{0};   // the finer values in the ring so far
  std::atomic<int> checked{0};  // of them, those compared (their slots free)
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  long suggested_extra = 0;  // set before failed
  std::thread worker;

  explicit CoarseCheck(long fine) {
    MpPrecision s(fine);
    ring.resize(kRing);
  }
  // The caller's value n (every earlier one handed over): false when the
  // check has failed.
  bool hand(int n, const MpOrbit& b, bool out) {
    wait_until([&] { return n - checked.load(std::memory_order_acquire) < kRing || failed.load(); });
    if (failed.load(std::memory_order_acquire)) return false;
    Slot& slot = ring[static_cast<size_t>(n % kRing)];
    slot.z = b.z;
    slot.z2 = b.z2;
    slot.out = out;
    handed.store(n + 1, std::memory_order_release);
    return true;
  }
  // Every value handed over compared: whether they all agreed.
  bool agreed() {
    const int n = handed.load();
    wait_until([&] { return checked.load(std::memory_order_acquire) >= n || failed.load(); });
    return !failed.load(std::memory_order_acquire);
  }

  // The values from `a` on, until `count` are made or one is out; each
  // compared with the finer value of its index within a millionth of the
  // pixel offset grown by the orbit's derivative, which a probe pixel's
  // offsets follow on the finer orbit's coefficients (entries[n - 1] is
  // complete once value n is handed over).
  template <class T, class K>
  void start(MpOrbit a, K k, long prec, int count, const PairRequest& req, double bail,
             const PairEntry* entries, Start probe, ComplexValue k_const) {
    worker = std::thread([this, a = std::move(a), k = std::move(k), prec, count, &req, bail, entries, probe,
                          k_const]() mutable {
      MpPrecision s(prec);
      // The differences rounded once to the double's 53 bits, as the exact
      // ones are rounded when read (they are exact at the finer precision
      // wherever the orbits come near each other).
      Mpfr t(53), u(53);
      FloatExpComplex dz = probe.dz, dz2 = probe.dz2;
      if (req.from_critical) dz = dz2 = FloatExpComplex();  // every pixel starts there
      for (int n = 0; n < count; ++n) {
        const bool out = ends<T>(a, bail, req.op);
        wait_until([&] { return handed.load(std::memory_order_acquire) > n || stop.load(); });
        if (stop.load()) return;
        if (n > 0) pair_step<T>(entries[n - 1], dz, dz2, probe.k, k_const);
        FloatExp grow = FloatExp(std::sqrt(dz.re * dz.re + dz.im * dz.im), dz.e - kProbeExponent);
        const FloatExp g2 = FloatExp(std::sqrt(dz2.re * dz2.re + dz2.im * dz2.im), dz2.e - kProbeExponent);
        if (grow < g2) grow = g2;
        if (grow < FloatExp::from_double(1) || !std::isfinite(grow.m)) grow = FloatExp::from_double(1);
        const FloatExp tol = req.scale * grow * FloatExp(1, -kToleranceBits);
        const Slot& f = ring[static_cast<size_t>(n % kRing)];
        FloatExp d = max_part(a.z, f.z, t, u);
        const FloatExp d2 = max_part(a.z2, f.z2, t, u);
        if (d < d2) d = d2;
        if (tol < d || out != f.out) {
          const int64_t over = d.m == 0 ? 0 : d.e - tol.e;
          suggested_extra = static_cast<long>(std::max<int64_t>(kCheckBits, over + 16));
          failed.store(true, std::memory_order_release);
          return;
        }
        checked.store(n + 1, std::memory_order_release);
        if (out || n + 1 == count) return;
        if constexpr (requires { T::mp_step(a, k.k); })
          T::mp_step(a, k.k);
        else
          T::Step::template step<MpNum>(a, k.k);
      }
    });
  }
  ~CoarseCheck() {
    if (!worker.joinable()) return;
    stop.store(true);
    worker.join();
  }
};

// Iterates at prec + 32 and keeps that orbit; with `check` also at prec,
// stopping where the two disagree by more than a millionth of the pixel
// offset grown by the orbit's derivative.
template <class T>
bool iterate_pair(const PairRequest& req, long prec, bool check, ComplexValue k_const, PairReference& out,
                  long& suggested_extra) {
  out = PairReference{};
  const long fine = prec + kCheckBits;
  out.precision = fine;
  suggested_extra = 0;
  MpOrbit a = start_state<T>(req, prec), b = start_state<T>(req, fine);
  decltype(T::Defs::consts(a)) ka = [&] {
    MpPrecision s(prec);
    return T::Defs::consts(a);
  }();
  decltype(T::Defs::consts(b)) kb = [&] {
    MpPrecision s(fine);
    return T::Defs::consts(b);
  }();
  // Z less its rounding to double is exact at the finer precision: rounded
  // once, as the double that keeps it is.
  Mpfr rest(53);
  // Every entry's place is kept from the start: the check reads the
  // entries made so far while more are added.
  out.e.reserve(static_cast<size_t>(req.max_entries));
  const double bail = static_cast<double>(req.op.bailout);
  std::optional<CoarseCheck> coarse;
  if (check) {
    // The derivative by the pixel offset, as the offsets of a probe pixel.
    const Start probe = start_of<T>(req.julia, FloatExpComplex(1, 0, kProbeExponent),
                                    ComplexValue{mpfr_get_d(req.start_x.get(), MPFR_RNDN),
                                                 mpfr_get_d(req.start_y.get(), MPFR_RNDN)});
    coarse.emplace(fine);
    coarse->start<T>(std::move(a), std::move(ka), prec, req.max_entries, req, bail, out.e.data(), probe,
                     k_const);
  }
  const auto failed = [&] {
    suggested_extra = coarse->suggested_extra;
    return false;
  };
  for (int n = 0; n < req.max_entries; ++n) {
    push_value(b, req.extended, out, rest);
    const bool last = ends<T>(b, bail, req.op);
    if (check && !coarse->hand(n, b, last)) return failed();
    if (last) {
      out.escaped = true;
      break;
    }
    if (n + 1 == req.max_entries) break;
    // A step in MPFR costs microseconds to milliseconds: the flag is cheap.
    if ((n & 15) == 15 && req.abort && req.abort->load(std::memory_order_relaxed)) {
      out.aborted = true;
      return false;
    }
    {
      MpPrecision s(fine);
      if constexpr (requires { T::mp_step(b, kb.k); }) {
        T::mp_step(b, kb.k);
        T::coefficients(b, out.e.back());
      } else {
        const MpOrbit before = b;
        T::Step::template step<MpNum>(b, kb.k);
        T::coefficients(before, b, out.e.back());
      }
    }
  }
  if (check && !coarse->agreed()) return failed();
  out.converged = check;
  return true;
}

template <class T>
PairReference build_pair_reference(const PairRequest& req, ComplexValue k_const) {
  // As for z^p + c: bits for the pixel spacing and a margin; the points'
  // own bits beyond them move the orbit far less than a pixel, and the
  // check at two precisions asks for more where the orbit needs them.
  long prec = initial_precision(req.scale);
  PairReference out;
  int attempt = 1;
  for (; attempt <= kMaxAttempts && !(req.max_bits > 0 && prec > req.max_bits); ++attempt) {
    long extra = 0;
    if (iterate_pair<T>(req, prec, true, k_const, out, extra)) {
      out.attempts = attempt;
      return out;
    }
    if (out.aborted) return out;
    prec += extra;
  }
  // No two precisions agreed: the finest orbit tried, marked as such.
  if (req.max_bits > 0) prec = std::min(prec, req.max_bits);
  long extra = 0;
  iterate_pair<T>(req, prec, false, k_const, out, extra);
  out.attempts = attempt - 1;
  return out;
}

// ---- Skipping ----

inline double frobenius(ComplexValue a, ComplexValue b, ComplexValue c, ComplexValue d) {
  return std::sqrt(sum_sqrs(a) + sum_sqrs(b) + sum_sqrs(c) + sum_sqrs(d));
}

// y after x.
PairMap merged(const PairMap& x, const PairMap& y) {
  PairMap m;
  m.a11 = y.a11 * x.a11 + y.a12 * x.a21;
  m.a12 = y.a11 * x.a12 + y.a12 * x.a22;
  m.a21 = y.a21 * x.a11 + y.a22 * x.a21;
  m.a22 = y.a21 * x.a12 + y.a22 * x.a22;
  m.b11 = y.a11 * x.b11 + y.a12 * x.b21 + y.b11;
  m.b12 = y.a11 * x.b12 + y.a12 * x.b22 + y.b12;
  m.b21 = y.a21 * x.b11 + y.a22 * x.b21 + y.b21;
  m.b22 = y.a21 * x.b12 + y.a22 * x.b22 + y.b22;
  return m;
}

template <class T>
PairSkips build_skips(const PairReference& ref, ComplexValue k, const PairSkipping& opt, int bailout) {
  PairSkips t;
  const int n = ref.size();
  if (n < 3) return t;
  // |u| of the pixel's constants: both at most |dc|.
  const double u_max = std::sqrt(2.0) * opt.dc_max;
  const double bail = static_cast<double>(bailout) * (1 - 0x1p-30);
  std::vector<PairMap> prev(static_cast<size_t>(n - 1));
  for (int m = 0; m + 1 < n; ++m)
    prev[static_cast<size_t>(m)] = T::linear(ref.e[static_cast<size_t>(m)], k, opt.eps, opt.dc_max);
  t.levels.emplace_back();
  for (int j = 1; (1 << j) <= n - 1; ++j) {
    const int len = 1 << j;
    const int count = (n - 1) / len;
    std::vector<PairMap> cur(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const PairMap& x = prev[static_cast<size_t>(2 * i)];
      const PairMap& y = prev[static_cast<size_t>(2 * i + 1)];
      PairMap m = merged(x, y);
      const double rx = std::sqrt(x.r2), ry = std::sqrt(y.r2);
      const double ax = frobenius(x.a11, x.a12, x.a21, x.a22), bx = frobenius(x.b11, x.b12, x.b21, x.b22);
      double r = ax > 0 ? std::min(rx, (ry - bx * u_max) / ax) : rx;
      if (ry - bx * u_max <= 0) r = 0;
      // Every escape test jumped over passes: at the middle value the offset
      // lies inside y's radius.
      const double zm = modulus(ref.e[static_cast<size_t>(i * len + len / 2)].hi);
      if (!((zm + ry) * (zm + ry) < bail)) r = 0;
      const double fin = frobenius(m.a11, m.a12, m.a21, m.a22) + frobenius(m.b11, m.b12, m.b21, m.b22);
      m.r2 = r > 0 && std::isfinite(r) && std::isfinite(fin) ? r * r : 0;
      t.max_r2 = std::max(t.max_r2, m.r2);
      cur[static_cast<size_t>(i)] = m;
    }
    t.levels.push_back(cur);
    prev.swap(cur);
  }
  return t;
}

// Each value's largest radius of the maps from it: at or above it no skip
// from there holds (the vector lanes read it).
void note_radii(const PairSkips& t, PairReference& ref) {
  for (int m = 0; m < ref.size(); ++m) {
    double r2 = 0;
    for (int j = 1; j < static_cast<int>(t.levels.size()) && (m & ((1 << j) - 1)) == 0; ++j) {
      const std::vector<PairMap>& lv = t.levels[static_cast<size_t>(j)];
      if (static_cast<size_t>(m >> j) < lv.size()) r2 = std::max(r2, lv[static_cast<size_t>(m >> j)].r2);
    }
    ref.e[static_cast<size_t>(m)].s = ComplexValue{r2, 0};
  }
}

template <class V>
inline void apply_map(const PairMap& m, V& dz, V& dz2, const PixelK<V>& u0u1, bool phoenix) {
  const V u0 = phoenix ? u0u1.dk0 : u0u1.dc, u1 = phoenix ? u0u1.dk1 : V();
  const V nz = lift<V>(m.a11) * dz + lift<V>(m.a12) * dz2 + lift<V>(m.b11) * u0 + lift<V>(m.b12) * u1;
  const V nz2 = lift<V>(m.a21) * dz + lift<V>(m.a22) * dz2 + lift<V>(m.b21) * u0 + lift<V>(m.b22) * u1;
  dz = nz;
  dz2 = nz2;
}

template <class T>
constexpr bool kPhoenix = !std::is_same_v<T, Pair03> && !std::is_same_v<T, Pair04> &&
                          !std::is_same_v<T, Pair14> && !std::is_same_v<T, Nova02>;

// The plan's constant: c (14) or (im c, 0) (15 to 17) as the entry leaves it.
template <class T>
ComplexValue plan_constant(const PairRequest& req) {
  const MpOrbit m = start_state<T>(req, 64 + std::max<long>(mpfr_get_prec(req.c_x.get()), 64));
  MpPrecision s(mpfr_get_prec(m.c.re.get()));
  const auto k = T::Defs::consts(m);
  if constexpr (std::is_same_v<T, Pair14> || requires { T::kNewton; })
    return k.k[0].to_complex();
  else if constexpr (std::is_same_v<T, Pair03> || std::is_same_v<T, Pair04> || std::is_same_v<T, Nova02>)
    return ComplexValue{0, 0};
  else
    return k.k[1].to_complex();
}

// ---- The walk ----

struct PairRun {
  const PairReference* ref;
  int idx, n;
  ComplexValue z;
  ComplexValue dz, dz2;
  FloatExpComplex dzx, dz2x;
  PixelK<ComplexValue> k;
  PixelK<FloatExpComplex> kx;
  bool ext;
  double d;         // converging maps: |step|^2, as the loop tests it
  ComplexValue z3;  // and the step
};

enum class PairEnd { Done, Switch, Aborted, Lanes };

// Plain passes in a row (no skip can hold for them) before a walk of 03
// hands its pixel to the vector lanes (which give it back only where a
// skip may hold).
constexpr int kHandoff = 1;

inline bool tiny(ComplexValue v) { return std::fabs(v.re) < kDownToExtended && std::fabs(v.im) < kDownToExtended; }
inline bool is_zero(ComplexValue v) { return v.re == 0 && v.im == 0; }
inline bool above_extended(const FloatExpComplex& v) { return !v.is_zero() && v.e > kUpToDouble; }

template <class T, class V>
PairEnd pair_walk(const PairPlan& plan, const OrbitParams& p, PairRun& r, Orbit& o, PairHookFn hook, void* ctx,
                  bool filtered, DeepCounts& counts, const std::atomic<bool>* abort, bool skip,
                  bool handoff = false) {
  constexpr bool kExt = !std::is_same_v<V, ComplexValue>;
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  const PairReference* ref = r.ref;
  const PairReference* rb = &plan.target();
  const PairEntry s0 = rb->e[0];
  int idx = r.idx, n = r.n, last = ref->size() - 1;
  ComplexValue z = r.z;
  double dd = r.d;
  ComplexValue z3 = r.z3;
  V dz, dz2;
  const PixelK<V>* k;
  if constexpr (kExt) {
    dz = r.dzx;
    dz2 = r.dz2x;
    k = &r.kx;
  } else {
    dz = r.dz;
    dz2 = r.dz2;
    k = &r.k;
  }
  PairEnd end = PairEnd::Done;
  int passes = 0, plain = 0;
  for (;;) {
    const int kk = n;
    n = kk + 1;
    if (!(kk < maxit)) break;
    if constexpr (T::kConverging) {
      if (!(p.minsize < dd && dd < p.maxsize)) break;
    } else {
      if (!(sum_sqrs(z) < bail)) break;
    }
    const PairEntry& e = ref->e[static_cast<size_t>(idx)];
    bool rebase = idx == last;
    V to, to2;
    if constexpr (kExt) {
      // Far below the double range the pixel is nearer its reference than
      // the start unless both come near 0 together (04).
      if (!rebase && T::kCritical && !T::kConverging && sum_sqrs(z) < 0x1p-900 && !rb->zx.empty() && ref == rb) {
        to = ref->zx[static_cast<size_t>(idx)] + dz;
        rebase = to.norm() < dz.norm();
        to2 = dz2;
      } else if (rebase) {
        to = FloatExpComplex::from((e.hi - s0.hi) + (e.lo - s0.lo)) + dz;
        to2 = FloatExpComplex::from(e.z2 - s0.z2) + dz2;
      }
    } else if (ref != rb || idx != 0) {
      // Z - Z0 from both parts, so a pixel near the start keeps its offset
      // to about 106 bits of Z.
      to = ((e.hi - s0.hi) + (e.lo - s0.lo)) + dz;
      to2 = (e.z2 - s0.z2) + dz2;
      rebase = rebase || sum_sqrs(to) + sum_sqrs(to2) < sum_sqrs(dz) + sum_sqrs(dz2);
    }
    if constexpr (!kExt && std::is_same_v<T, Pair03>) {
      if (handoff) {
        // Offsets above every map: the lanes make these passes as this walk
        // would (the pass is theirs to make from its start).
        const double size = rebase ? sum_sqrs(to) + sum_sqrs(to2) : sum_sqrs(dz) + sum_sqrs(dz2);
        const double below = skip ? (rebase ? rb->e[0] : e).s.re : 0;
        if (!(size < below)) {
          if (++plain >= kHandoff) {
            n = kk;
            end = PairEnd::Lanes;
            break;
          }
        } else {
          plain = 0;
        }
      }
    }
    if (rebase) {
      dz = to;
      dz2 = to2;
      ref = rb;
      idx = 0;
      last = ref->size() - 1;
      counts.rebases++;
    }
    bool skipped = false;
    if constexpr (!T::kConverging) {
      if (skip) {
        // The longest map valid for these offsets; it stands for the passes
        // kk .. kk + l - 1, whose counter and escape tests all pass.
        int l = 0;
        double size = 0;  // far below the double range: inside every map that holds at all
        if constexpr (!kExt) size = sum_sqrs(dz) + sum_sqrs(dz2);
        if (const PairMap* m = plan.skips_of(ref).find(idx, size, maxit - kk, l)) {
          apply_map(*m, dz, dz2, *k, kPhoenix<T>);
          idx += l;
          n += l - 1;
          counts.skipped += l - 1;
          passes += l - 1;
          skipped = true;
        }
      }
    }
    if (!skipped) {
      const PairEntry& from = ref->e[static_cast<size_t>(idx)];
      const V before = dz;
      pair_step<T>(from, dz, dz2, *k, plan.k);
      if constexpr (T::kConverging) {
        // The pixel's step: the reference's and the offset's.
        const ComplexValue ds = rounded(dz + (-before));
        z3 = ComplexValue{from.s.re + ds.re, from.s.im + ds.im};
        dd = sum_sqrs(z3);
      }
      ++idx;
    }
    const PairEntry& next = ref->e[static_cast<size_t>(idx)];
    const ComplexValue d = rounded(dz);
    z = ComplexValue{next.hi.re + (next.lo.re + d.re), next.hi.im + (next.lo.im + d.im)};
    if (hook || filtered) {
      o.z = z;
      o.n_color = n;
      if (hook)
        hook(o, p, ctx);
      else
        Do_Filter(o, p);
    }
    if constexpr (kExt) {
      if (above_extended(dz) || above_extended(dz2)) {
        end = PairEnd::Switch;
        break;
      }
    } else {
      if (plan.extended && tiny(dz) && tiny(dz2) && !(is_zero(dz) && is_zero(dz2))) {
        end = PairEnd::Switch;
        break;
      }
    }
    if (++passes == kAbortEvery) {
      passes = 0;
      if (abort && abort->load(std::memory_order_relaxed)) {
        end = PairEnd::Aborted;
        break;
      }
    }
  }
  r.ref = ref;
  r.idx = idx;
  r.n = n;
  r.z = z;
  r.d = dd;
  r.z3 = z3;
  if constexpr (kExt) {
    r.dzx = dz;
    r.dz2x = dz2;
    if (end == PairEnd::Switch) {
      r.dz = dz.to_complex();
      r.dz2 = dz2.to_complex();
      r.ext = false;
    }
  } else {
    r.dz = dz;
    r.dz2 = dz2;
    if (end == PairEnd::Switch) {
      r.dzx = FloatExpComplex::from(dz);
      r.dz2x = FloatExpComplex::from(dz2);
      r.ext = true;
    }
  }
  return end;
}

// The pixel's walk before its first pass, with o set up by the renderer.
template <class T>
PairRun begin_pair(const DeepJob& job, const PairPlan& plan, Orbit& o, const FloatExpComplex& off) {
  const OrbitParams& p = job.op;
  T::Defs::entry(o, p);
  const Start s = start_of<T>(p.jul != 0, off, plan.point);
  PairRun r;
  r.ref = &plan.main;
  r.idx = plan.start_index;
  r.n = o.n_color;
  r.z = o.z;
  r.d = o.d;
  r.z3 = o.z3;
  r.dzx = s.dz;
  r.dz2x = s.dz2;
  r.kx = s.k;
  r.dz = s.dz.to_complex();
  r.dz2 = s.dz2.to_complex();
  r.k = PixelK<ComplexValue>{s.k.dc.to_complex(), s.k.dk0.to_complex(), s.k.dk1.to_complex()};
  const bool big = above_extended(s.dz) || above_extended(s.dz2);
  r.ext = plan.extended && !big && !(s.dz.is_zero() && s.dz2.is_zero());
  return r;
}

template <class T>
void end_pair(Orbit& o, const PairRun& r, DeepCounts& counts) {
  o.z = r.z;
  o.n_color = r.n;
  if constexpr (T::kConverging) {
    o.z3 = r.z3;
    o.d = r.d;
  }
  counts.steps += r.n - 3;
}

// The walk from where the pixel stands until it ends, is aborted or (with
// handoff) goes to the lanes.
template <class T>
PairEnd advance_pair(const DeepJob& job, const PairPlan& plan, PairRun& r, Orbit& o, PairHookFn hook, void* ctx,
                     bool filtered, DeepCounts& counts, const std::atomic<bool>* abort, bool skip, bool handoff) {
  const OrbitParams& p = job.op;
  for (;;) {
    const PairEnd end =
        r.ext ? pair_walk<T, FloatExpComplex>(plan, p, r, o, hook, ctx, filtered, counts, abort, skip)
              : pair_walk<T, ComplexValue>(plan, p, r, o, hook, ctx, filtered, counts, abort, skip, handoff);
    if (end != PairEnd::Switch) return end;
  }
}

template <class T>
bool run_pair(const DeepJob& job, const PairPlan& plan, Orbit& o, const FloatExpComplex& off, PairHookFn hook,
              void* ctx, DeepCounts& counts, const std::atomic<bool>* abort, bool skip) {
  PairRun r = begin_pair<T>(job, plan, o, off);
  skip = skip && plan.skip && !hook;
  // A skipping walk's filter reads nothing per step.
  const bool filtered = job.op.filter != 0 && !skip;
  if (advance_pair<T>(job, plan, r, o, hook, ctx, filtered, counts, abort, skip, false) == PairEnd::Aborted)
    return false;
  end_pair<T>(o, r, counts);
  return true;
}

// ---- Batches of 03 on the vector lanes ----

struct PairBatch {
  const DeepJob* job;
  const PairPlan* plan;
  Orbit* orbits;
  const FloatExpComplex* offs;
  bool* finished;
  int count;
  DeepCounts* counts;
  const std::atomic<bool>* abort;
  bool skip;
  std::vector<PairRun>& runs;  // count or more
  std::vector<int>& again;     // given back by the lanes, to go on here
  int next = 0;
  int done = 0;
  bool stopped = false;

  void finish(int s) {
    end_pair<Pair03>(orbits[s], runs[static_cast<size_t>(s)], *counts);
    finished[s] = true;
    ++done;
  }
};

bool take_pair(void* ctx, PairLaneWalk& w) {
  PairBatch& b = *static_cast<PairBatch*>(ctx);
  for (;;) {
    if (b.stopped) return false;
    if (b.abort && b.abort->load(std::memory_order_relaxed)) {
      b.stopped = true;
      return false;
    }
    int s;
    if (!b.again.empty()) {
      s = b.again.back();
      b.again.pop_back();
    } else if (b.next < b.count) {
      s = b.next++;
      b.runs[static_cast<size_t>(s)] = begin_pair<Pair03>(*b.job, *b.plan, b.orbits[s], b.offs[s]);
    } else {
      return false;
    }
    PairRun& r = b.runs[static_cast<size_t>(s)];
    const PairEnd end = advance_pair<Pair03>(*b.job, *b.plan, r, b.orbits[s], nullptr, nullptr, false, *b.counts,
                                             b.abort, b.skip, true);
    if (end == PairEnd::Done) {
      b.finish(s);
    } else if (end == PairEnd::Aborted) {
      b.stopped = true;
      return false;
    } else {
      w.dz_re = r.dz.re;
      w.dz_im = r.dz.im;
      w.dz2_re = r.dz2.re;
      w.dz2_im = r.dz2.im;
      w.dc_re = r.k.dc.re;
      w.dc_im = r.k.dc.im;
      w.z_re = r.z.re;
      w.z_im = r.z.im;
      w.at = r.idx;
      w.n = r.n;
      w.rebases = 0;
      w.slot = s;
      return true;
    }
  }
}

void give_pair(void* ctx, const PairLaneWalk& w, LaneExit why) {
  PairBatch& b = *static_cast<PairBatch*>(ctx);
  PairRun& r = b.runs[static_cast<size_t>(w.slot)];
  b.counts->lane_passes += w.n - r.n;
  b.counts->rebases += w.rebases;
  r.dz = ComplexValue{w.dz_re, w.dz_im};
  r.dz2 = ComplexValue{w.dz2_re, w.dz2_im};
  r.z = ComplexValue{w.z_re, w.z_im};
  r.idx = static_cast<int>(w.at);
  r.n = static_cast<int>(w.n);
  r.ref = &b.plan->main;
  switch (why) {
    case LaneExit::Done: b.finish(w.slot); break;
    case LaneExit::Back: b.again.push_back(w.slot); break;
    case LaneExit::Switch:
      r.dzx = FloatExpComplex::from(r.dz);
      r.dz2x = FloatExpComplex::from(r.dz2);
      r.ext = true;
      b.again.push_back(w.slot);
      break;
    case LaneExit::Aborted: b.stopped = true; break;
  }
}

}  // namespace

bool pair_lanes_cover(const DeepJob& job, const PairPlan& plan) {
  return job.formula == 3 && !plan.own_rebase && plan.main.size() >= 2;
}

int run_pair_batch(const DeepJob& job, const PairPlan& plan, Orbit* orbits, const FloatExpComplex* offs, int count,
                   bool* finished, DeepCounts& counts, const std::atomic<bool>* abort) {
  static_assert(sizeof(PairEntry) == kPairStride * sizeof(double), "the lanes' stride");
  // The walks stay with the thread from batch to batch (as the orbits do).
  struct Walks {
    std::vector<PairRun> runs;
    std::vector<int> again;
  };
  Walks& w = thread_scratch<Walks>();
  if (w.runs.size() < static_cast<size_t>(count)) w.runs.resize(static_cast<size_t>(count));
  w.again.clear();
  PairBatch b{&job, &plan, orbits, offs, finished, count, &counts, abort, plan.skip, w.runs, w.again};
  for (int i = 0; i < count; ++i) finished[i] = false;
  PairLaneJob j;
  j.table = reinterpret_cast<const double*>(plan.main.e.data());
  j.last = plan.main.size() - 1;
  j.below_max = plan.skip ? plan.main_skips.max_r2 : 0;
  j.bailout = static_cast<double>(job.op.bailout);
  j.maxit = job.op.maxit;
  j.may_switch = plan.extended;
  j.switch_below = kDownToExtended;
  j.abort = abort;
  j.take = &take_pair;
  j.give = &give_pair;
  j.ctx = &b;
  run_pair_lanes_03(j);
  return b.done;
}

bool pair_covers(int formula) {
  return (formula >= 2 && formula <= 9) || (formula >= 14 && formula <= 35);
}

std::shared_ptr<const PairPlan> build_pair_plan(const DeepJob& job, const Mpfr& px, const Mpfr& py, FloatExp spacing,
                                                bool extended, const std::atomic<bool>* abort,
                                                PairSkipping skipping, long max_bits) {
  auto plan = std::make_shared<PairPlan>();
  PairPlan& pl = *plan;
  pl.extended = extended;
  pl.point = ComplexValue{mpfr_get_d(px.get(), MPFR_RNDN), mpfr_get_d(py.get(), MPFR_RNDN)};
  const bool julia = job.op.jul != 0;
  PairRequest req;
  req.op = job.op;
  req.julia = julia;
  req.max_entries = std::min(kMaxReferenceEntries, std::max(2, job.op.maxit + 1));
  req.scale = spacing;
  req.extended = extended;
  req.abort = abort;
  req.max_bits = max_bits;
  req.start_x = px;
  req.start_y = py;
  if (!julia) {
    req.c_x = px;
    req.c_y = py;
  } else if (job.julia_exact) {
    req.c_x = job.julia_x;
    req.c_y = job.julia_y;
  } else {
    req.c_x = Mpfr::from_double(job.julia.re, 64);
    req.c_y = Mpfr::from_double(job.julia.im, 64);
  }
  with_pair(job.formula, [&](auto t) {
    using T = decltype(t);
    pl.k = plan_constant<T>(req);
    if constexpr (T::kCritical) {
      req.critical = T::kCriticalPoint;
      if (!julia) {
        req.from_critical = true;
        pl.main = build_pair_reference<T>(req, pl.k);
        pl.start_index = T::kPlaneIndex;
      } else {
        pl.main = build_pair_reference<T>(req, pl.k);
        pl.start_index = 0;
        // The orbit of the critical point, to rebase onto.
        PairRequest cr = req;
        cr.from_critical = true;
        pl.rebase = build_pair_reference<T>(cr, pl.k);
        pl.own_rebase = true;
      }
    } else {
      pl.main = build_pair_reference<T>(req, pl.k);
      pl.start_index = 0;
    }
    if constexpr (!T::kConverging) {
      if (skipping.on && !pl.main.aborted) {
        pl.skip = true;
        pl.main_skips = build_skips<T>(pl.main, pl.k, skipping, job.op.bailout);
        if (pl.own_rebase) pl.rebase_skips = build_skips<T>(pl.rebase, pl.k, skipping, job.op.bailout);
        note_radii(pl.main_skips, pl.main);
        if (pl.own_rebase) note_radii(pl.rebase_skips, pl.rebase);
      }
    }
  });
  return plan;
}

bool run_pair_pixel(const DeepJob& job, const PairPlan& plan, Orbit& o, FloatExpComplex off, PairHookFn hook,
                    void* ctx, DeepCounts& counts, const std::atomic<bool>* abort, bool skip) {
  bool done = false;
  with_pair(job.formula,
            [&](auto t) { done = run_pair<decltype(t)>(job, plan, o, off, hook, ctx, counts, abort, skip); });
  return done;
}

}  // namespace deep

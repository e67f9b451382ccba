#include "engine/deep/reference.h"

#include <algorithm>

namespace deep {

namespace {

constexpr long kMarginBits = 88;
constexpr long kCheckBits = 32;
constexpr int kMaxAttempts = 6;
// Agreement asked of the two orbits: a millionth of the pixel offset.
constexpr int64_t kToleranceBits = 20;

// z <- z^p + c at the precision of the operands, with scratch t0..t3.
struct MpComplex {
  Mpfr re, im, t0, t1, t2, t3;
  explicit MpComplex(long prec) : re(prec), im(prec), t0(prec), t1(prec), t2(prec), t3(prec) {}

  void step(int p, mpfr_srcptr cx, mpfr_srcptr cy) {
    // w = z*z
    mpfr_sqr(t0.get(), re.get(), MPFR_RNDN);
    mpfr_sqr(t1.get(), im.get(), MPFR_RNDN);
    mpfr_mul(t2.get(), re.get(), im.get(), MPFR_RNDN);
    mpfr_sub(t0.get(), t0.get(), t1.get(), MPFR_RNDN);  // re(w)
    mpfr_mul_2ui(t2.get(), t2.get(), 1, MPFR_RNDN);    // im(w)
    for (int k = 2; k < p; ++k) {
      // w = w*z
      mpfr_mul(t1.get(), t0.get(), re.get(), MPFR_RNDN);
      mpfr_mul(t3.get(), t2.get(), im.get(), MPFR_RNDN);
      mpfr_sub(t1.get(), t1.get(), t3.get(), MPFR_RNDN);
      mpfr_mul(t3.get(), t0.get(), im.get(), MPFR_RNDN);
      mpfr_mul(t0.get(), t2.get(), re.get(), MPFR_RNDN);
      mpfr_add(t2.get(), t0.get(), t3.get(), MPFR_RNDN);
      mpfr_swap(t0.get(), t1.get());
    }
    mpfr_add(re.get(), t0.get(), cx, MPFR_RNDN);
    mpfr_add(im.get(), t2.get(), cy, MPFR_RNDN);
  }
};

ComplexValue cpow(ComplexValue z, int n) {
  ComplexValue w{1, 0};
  for (int k = 0; k < n; ++k) w = w * z;
  return w;
}

FloatExpComplex cpow(const FloatExpComplex& z, int n) {
  FloatExpComplex w(1, 0, 0);
  for (int k = 0; k < n; ++k) w = w * z;
  return w;
}

double binomial(int n, int k) {
  double r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

void add_coefficients(ReferenceOrbit& out, bool extended) {
  const int p = out.power;
  const int n = out.size();
  out.coef.resize(static_cast<size_t>(n) * (p - 1));
  if (extended) {
    out.coefx.resize(static_cast<size_t>(n) * (p - 1));
  }
  out.packed.resize(static_cast<size_t>(n) * (p + 1));
  for (int i = 0; i < n; ++i) {
    out.packed[static_cast<size_t>(i) * (p + 1)] = out.hi[i];
    out.packed[static_cast<size_t>(i) * (p + 1) + 1] = out.lo[i];
    const ComplexValue z = out.hi[i];
    for (int k = 1; k < p; ++k) {
      const double b = binomial(p, k);
      const ComplexValue zp = cpow(z, p - k);
      out.coef[static_cast<size_t>(i) * (p - 1) + (k - 1)] = ComplexValue{b * zp.re, b * zp.im};
      out.packed[static_cast<size_t>(i) * (p + 1) + 1 + k] = ComplexValue{b * zp.re, b * zp.im};
      if (extended) out.coefx[static_cast<size_t>(i) * (p - 1) + (k - 1)] = scaled(cpow(out.zx[i], p - k), b);
    }
  }
}

// Iterates at prec + 32 and stores that orbit; with `check`, also at prec,
// stopping at the first step where the two disagree.
bool iterate(const ReferenceRequest& req, long prec, bool check, ReferenceOrbit& out, long& suggested_extra) {
  out = ReferenceOrbit{};
  out.power = req.power;
  out.precision = prec + kCheckBits;
  suggested_extra = 0;
  const long fine_prec = prec + kCheckBits;
  MpComplex a(prec), b(fine_prec);
  Mpfr ax(prec), ay(prec), bx(fine_prec), by(fine_prec), diff(fine_prec), rest(fine_prec);
  mpfr_set(ax.get(), req.c_x.get(), MPFR_RNDN);
  mpfr_set(ay.get(), req.c_y.get(), MPFR_RNDN);
  mpfr_set(bx.get(), req.c_x.get(), MPFR_RNDN);
  mpfr_set(by.get(), req.c_y.get(), MPFR_RNDN);
  if (req.start_at_zero) {
    mpfr_set_zero(a.re.get(), 1);
    mpfr_set_zero(a.im.get(), 1);
    mpfr_set_zero(b.re.get(), 1);
    mpfr_set_zero(b.im.get(), 1);
  } else {
    mpfr_set(a.re.get(), req.start_x.get(), MPFR_RNDN);
    mpfr_set(a.im.get(), req.start_y.get(), MPFR_RNDN);
    mpfr_set(b.re.get(), req.start_x.get(), MPFR_RNDN);
    mpfr_set(b.im.get(), req.start_y.get(), MPFR_RNDN);
  }
  const size_t reserve = static_cast<size_t>(std::min(req.max_entries, 1 << 22));
  out.hi.reserve(reserve);
  out.lo.reserve(reserve);
  if (req.extended) out.zx.reserve(reserve);

  // Derivative of Z_n by the offset (c in the parameter plane, Z_0 in a
  // Julia frame), in doubles with extended exponents.
  FloatExpComplex deriv = req.parameter ? FloatExpComplex() : FloatExpComplex(1, 0, 0);
  const double bail = static_cast<double>(req.bailout);
  bool agree = true;
  for (int n = 0; n < req.max_entries; ++n) {
    const ComplexValue h{mpfr_get_d(b.re.get(), MPFR_RNDN), mpfr_get_d(b.im.get(), MPFR_RNDN)};
    mpfr_sub_d(rest.get(), b.re.get(), h.re, MPFR_RNDN);
    const double lre = mpfr_get_d(rest.get(), MPFR_RNDN);
    mpfr_sub_d(rest.get(), b.im.get(), h.im, MPFR_RNDN);
    const double lim = mpfr_get_d(rest.get(), MPFR_RNDN);
    out.hi.push_back(h);
    out.lo.push_back(ComplexValue{lre, lim});
    if (req.extended) out.zx.push_back(FloatExpComplex::from(to_floatexp(b.re.get()), to_floatexp(b.im.get())));

    // Agreement: max part of |a - b| against 2^-20 * scale * max(|D|, 1).
    if (check) {
      mpfr_sub(diff.get(), a.re.get(), b.re.get(), MPFR_RNDN);
      mpfr_sub(rest.get(), a.im.get(), b.im.get(), MPFR_RNDN);
      mpfr_abs(diff.get(), diff.get(), MPFR_RNDN);
      mpfr_abs(rest.get(), rest.get(), MPFR_RNDN);
      mpfr_max(diff.get(), diff.get(), rest.get(), MPFR_RNDN);
      FloatExp grow = FloatExp(std::sqrt(deriv.re * deriv.re + deriv.im * deriv.im), deriv.e);
      if (grow < FloatExp::from_double(1)) grow = FloatExp::from_double(1);
      const FloatExp tol = req.scale * grow * FloatExp(1, -kToleranceBits);
      const FloatExp d = to_floatexp(diff.get());
      const bool a_out = !(sum_sqrs(ComplexValue{mpfr_get_d(a.re.get(), MPFR_RNDN), mpfr_get_d(a.im.get(), MPFR_RNDN)}) < bail);
      const bool b_out = !(sum_sqrs(h) < bail);
      if (tol < d || a_out != b_out) {
        agree = false;
        const int64_t over = d.m == 0 ? 0 : d.e - tol.e;
        suggested_extra = static_cast<long>(std::max<int64_t>(kCheckBits, over + 16));
        break;
      }
    }
    if (!(sum_sqrs(h) < bail)) {
      out.escaped = true;
      break;
    }
    if (n + 1 == req.max_entries) break;
    if ((n & 2047) == 2047 && req.abort && req.abort->load(std::memory_order_relaxed)) {
      out.aborted = true;
      return false;
    }
    // D' = p Z^(p-1) D (+ 1 in the parameter plane).
    FloatExpComplex dz = scaled(cpow(FloatExpComplex::from(h), req.power - 1), req.power) * deriv;
    if (req.parameter) dz = dz + FloatExpComplex(1, 0, 0);
    deriv = dz;
    if (check) a.step(req.power, ax.get(), ay.get());
    b.step(req.power, bx.get(), by.get());
  }
  if (!agree) return false;
  out.converged = check;
  add_coefficients(out, req.extended);
  return true;
}

}  // namespace

long initial_precision(FloatExp scale) {
  const long below_one = scale.m == 0 ? 0 : static_cast<long>(std::max<int64_t>(0, -scale.e));
  return std::max<long>(64, below_one + kMarginBits);
}

bool try_reference(const ReferenceRequest& req, long prec, ReferenceOrbit& out, long& suggested_extra) {
  return iterate(req, prec, true, out, suggested_extra);
}

ReferenceOrbit build_reference(const ReferenceRequest& req) {
  long prec = initial_precision(req.scale);
  ReferenceOrbit out;
  int attempt = 1;
  for (; attempt <= kMaxAttempts && !(req.max_bits > 0 && prec > req.max_bits); ++attempt) {
    long extra = 0;
    if (iterate(req, prec, true, out, extra)) {
      out.attempts = attempt;
      return out;
    }
    if (out.aborted) return out;
    prec += extra;
  }
  // No two precisions agreed: keep the whole orbit at the finest precision
  // tried, marked as not converged.
  if (req.max_bits > 0) prec = std::min(prec, req.max_bits);
  long extra = 0;
  iterate(req, prec, false, out, extra);
  out.attempts = attempt - 1;
  return out;
}

}  // namespace deep

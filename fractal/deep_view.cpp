/*
 * Does the arithmetic for views too deep for doubles. A centre is a BigFloat with as many bits as
 * the view asks for, while extents, spacings and magnifications are a double mantissa with a
 * separate binary exponent, so they can go far outside the double range. Views are converted from
 * double edges and back, measured against the bitmap's pixels, and turned into a magnification.
 * Numbers are written with just enough digits to read back unchanged, and read at a precision
 * taken from their digit count. The shadow helpers at the end record doubles and detect by their
 * bytes whether they changed.
 */
#include "fractal/deep_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fractal/route.h"

namespace {

constexpr mpfr_prec_t kMaxPrec = BigFloat::kMaxPrec;

// Clamps first, then rounds up to a multiple of 64: within the limits 100 becomes 163 / 64 * 64 =
// 128.
mpfr_prec_t round_up_64(long long p) {
  if (p < BigFloat::kMinPrec) p = BigFloat::kMinPrec;
  if (p > kMaxPrec) p = kMaxPrec;
  return static_cast<mpfr_prec_t>((p + 63) / 64 * 64);
}

// Neither zero, infinite nor NaN; only such a number has an exponent to read.
bool regular(mpfr_srcptr x) { return mpfr_regular_p(x) != 0; }

// Lowest bit position of a finite nonzero double, and its exponent (frexp).
void double_bits(double d, int& top, int& low) {
  std::frexp(d, &top);
  // For 1.0 top is 1 and low is -52, the place of its last mantissa bit. Subnormals stop at
  // 2^-1074.
  low = std::max(top - 53, -1074);
}

}  // namespace

ScaledDouble ScaledDouble::from_double(double d) {
  // d - d is 0 only for a finite d. Zero, infinity and NaN keep exponent 0; other values get a
  // mantissa of magnitude 0.5 up to but not including 1, which the comparisons and range tests
  // below rely on.
  if (d == 0 || !(d - d == 0)) return ScaledDouble{d, 0};
  int ex = 0;
  const double m = std::frexp(d, &ex);
  return ScaledDouble{m, ex};
}

ScaledDouble ScaledDouble::from_big(const BigFloat& b) {
  if (!regular(b.get())) return ScaledDouble{b.to_double(), 0};
  long ex = 0;
  const double m = mpfr_get_d_2exp(&ex, b.get(), MPFR_RNDN);
  return ScaledDouble{m, static_cast<int64_t>(ex)};
}

ScaledDouble ScaledDouble::times(double k) const {
  const double r = m * k;
  if (r == 0 || !(r - r == 0)) return ScaledDouble{r, 0};
  ScaledDouble s = from_double(r);
  // The product is normalised again before the old exponent is added: 0.5 * 2^10 times 8 gives 4 =
  // 0.5 * 2^3, so the result is 0.5 * 2^13.
  s.e += e;
  return s;
}

double ScaledDouble::to_double() const {
  if (m == 0 || !finite()) return m;
  // Beyond 4096 either way the value is far outside the double range, so the result is known and
  // the cast to int below cannot overflow. Between the bounds ldexp handles overflow and
  // subnormals.
  if (e > 4096) return m > 0 ? HUGE_VAL : -HUGE_VAL;
  if (e < -4096) return m > 0 ? 0.0 : -0.0;
  return std::ldexp(m, static_cast<int>(e));
}

BigFloat ScaledDouble::to_big(mpfr_prec_t prec) const {
  // At least 53 bits, so the mantissa goes in without rounding.
  BigFloat r(std::max<mpfr_prec_t>(prec, 53));
  mpfr_set_d(r.get(), m, MPFR_RNDN);
  if (m != 0 && finite()) {
    const long lim = 1L << 40;
    const long ex = static_cast<long>(std::clamp<int64_t>(e, -lim, lim));
    mpfr_mul_2si(r.get(), r.get(), ex, MPFR_RNDN);
  }
  return r;
}

ScaledDouble reciprocal(const ScaledDouble& v) {
  ScaledDouble r = ScaledDouble::from_double(1.0 / v.m);
  // For 8 = 0.5 * 2^4, 1 / 0.5 is 0.5 * 2^2 and the exponent becomes 2 - 4 = -2, which is 0.125. A
  // zero or infinite quotient keeps exponent 0.
  if (r.m != 0 && r.finite()) r.e -= v.e;
  return r;
}

ScaledDouble divide(const ScaledDouble& a, const ScaledDouble& b) {
  ScaledDouble r = ScaledDouble::from_double(a.m / b.m);
  if (r.m != 0 && r.finite()) r.e += a.e - b.e;
  return r;
}

ScaledDouble add(const ScaledDouble& a, const ScaledDouble& b) {
  // A zero has exponent 0 whatever the scale of the other term, so it must not take part in the
  // comparison of exponents. Both terms must be finite: an infinity also has exponent 0 and could
  // be dropped as the smaller one.
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  const ScaledDouble& hi = a.e >= b.e ? a : b;
  const ScaledDouble& lo = a.e >= b.e ? b : a;
  const int64_t gap = hi.e - lo.e;
  // So far below hi, the smaller term cannot change a 53-bit sum.
  if (gap > 1100) return hi;
  ScaledDouble r = ScaledDouble::from_double(hi.m + std::ldexp(lo.m, -static_cast<int>(gap)));
  if (r.m != 0) r.e += hi.e;
  return r;
}

std::string format_scientific(const ScaledDouble& v, int decimals) {
  if (v.m == 0 || !v.finite()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", decimals, v.m);
    return buf;
  }
  // 64 bits hold the mantissa exactly, and MPFR does the formatting because the exponent may be
  // beyond what printf can take as a double.
  const BigFloat x = v.to_big(64);
  char* text = nullptr;
  if (mpfr_asprintf(&text, "%.*Re", decimals, x.get()) < 0 || !text) return "?";
  std::string out = text;
  mpfr_free_str(text);
  return out;
}

BigFloat big_from_double(double d) { return BigFloat::of(d); }

DeepRect rect_from_edges(double minx, double maxx, double miny, double maxy) {
  auto centre = [](double a, double b) {
    // Edges that are not finite have no bit positions to count; the plain average passes the
    // infinity or NaN on.
    if (!(a - a == 0) || !(b - b == 0)) return BigFloat::of((a + b) / 2);
    int ta = 0, la = 0, tb = 0, lb = 0;
    long long p = 54;
    if (a != 0 && b != 0) {
      double_bits(a, ta, la);
      double_bits(b, tb, lb);
      // Counts from one bit above the larger edge, for the carry, down to the lowest bit of
      // either, plus a spare. For 1 and 2^-60 that is 1 + 1 + 112 + 1 = 115 bits. If one edge is 0
      // the sum is the other edge, and 54 is enough.
      p = std::max(ta, tb) + 1 - std::min(la, lb) + 1;
    }
    BigFloat c(round_up_64(p));
    mpfr_set_d(c.get(), a, MPFR_RNDN);
    mpfr_add_d(c.get(), c.get(), b, MPFR_RNDN);  // exact at this precision
    mpfr_div_2ui(c.get(), c.get(), 1, MPFR_RNDN);
    return c;
  };
  auto extent = [](double lo, double hi) {
    // Rounds as a double subtraction would, but without overflow for huge edges. The result is
    // negative when the edges are swapped, which is why later code takes abs().
    BigFloat d(53);
    mpfr_set_d(d.get(), hi, MPFR_RNDN);
    mpfr_sub_d(d.get(), d.get(), lo, MPFR_RNDN);  // hi - lo rounded once to 53 bits
    return ScaledDouble::from_big(d);
  };
  return DeepRect{centre(minx, maxx), centre(miny, maxy), extent(minx, maxx), extent(miny, maxy)};
}

void rect_edges(const DeepRect& r, double& minx, double& maxx, double& miny, double& maxy) {
  auto edge = [](const BigFloat& c, const ScaledDouble& ext, int side) {
    BigFloat half = ext.to_big(64);
    mpfr_div_2ui(half.get(), half.get(), 1, MPFR_RNDN);
    // With 53 bits the sum is rounded here once, and to_double has nothing left to round for an
    // edge in the normal range.
    BigFloat e(53);
    if (side > 0)
      mpfr_add(e.get(), c.get(), half.get(), MPFR_RNDN);
    else
      mpfr_sub(e.get(), c.get(), half.get(), MPFR_RNDN);
    return e.to_double();
  };
  minx = edge(r.cx, r.w, -1);
  maxx = edge(r.cx, r.w, +1);
  miny = edge(r.cy, r.h, -1);
  maxy = edge(r.cy, r.h, +1);
}

BigFloat offset_by(const BigFloat& c, const ScaledDouble& s, double num, double den, mpfr_prec_t prec) {
  // At least 128 bits hold the product of two 53-bit numbers exactly. Multiplying before dividing
  // therefore gives s back unchanged when num equals den.
  BigFloat t = s.to_big(std::max<mpfr_prec_t>(prec, 128));
  mpfr_mul_d(t.get(), t.get(), num, MPFR_RNDN);
  mpfr_div_d(t.get(), t.get(), den, MPFR_RNDN);
  BigFloat r(prec);
  mpfr_add(r.get(), c.get(), t.get(), MPFR_RNDN);
  return r;
}

mpfr_prec_t view_precision(const BigFloat& cx, const BigFloat& cy, const ScaledDouble& w, const ScaledDouble& h,
                           mpfr_prec_t at_least) {
  long long top = 1;
  for (const BigFloat* c : {&cx, &cy})
    if (regular(c->get())) top = std::max<long long>(top, mpfr_get_exp(c->get()));
  bool any = false;
  long long low = 0;
  for (const ScaledDouble* x : {&w, &h})
    if (x->m != 0 && x->finite()) {
      low = any ? std::min<long long>(low, x->e) : x->e;
      any = true;
    }
  long long need = BigFloat::kMinPrec;
  // Covers the distance from the centre's top bit to the smaller extent, plus 80 bits. A centre
  // below 2 with a smaller extent of exponent -200 needs 1 + 200 + 80 = 281, rounded up to 320.
  if (any) need = top - low + 16 + 64;
  return round_up_64(std::max<long long>(need, at_least));
}

namespace {

bool less(const ScaledDouble& a, const ScaledDouble& b) {  // both positive
  // Exponents decide first, which holds only because both mantissas are normalised.
  return a.e != b.e ? a.e < b.e : a.m < b.m;
}

}  // namespace

ScaledDouble pixel_spacing(const DeepRect& r, int cols, int rows) {
  ScaledDouble best{0, 0};
  bool any = false;
  auto consider = [&](const ScaledDouble& ext, int n) {
    // A side with a single pixel has no spacing, and a zero or infinite extent gives no usable
    // one. If neither side counts, the result stays zero and callers must test for it.
    if (n <= 1 || ext.m == 0 || !ext.finite()) return;
    // The outer pixels sit on the edges, so n pixels span n - 1 steps: an extent of 4 over 5
    // columns has a spacing of 1.
    const ScaledDouble sp = divide(ext.abs(), ScaledDouble::from_double(n - 1.0));
    if (!any || less(sp, best)) best = sp;
    any = true;
  };
  consider(r.w, cols);
  consider(r.h, rows);
  return best;
}

bool view_needs_perturbation(const DeepRect& r, int cols, int rows) {
  return view_depth(r, cols, rows) != Depth::Doubles;
}

std::string too_deep_message(int formula, const ScaledDouble& magnification) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Too deep for formula %02d: Magnif=%s needs more than doubles", formula,
                format_scientific(magnification).c_str());
  return buf;
}

std::string exact_decimal(const BigFloat& v) {
  mpfr_srcptr x = v.get();
  if (mpfr_nan_p(x)) return "nan";
  if (mpfr_inf_p(x)) return mpfr_signbit(x) ? "-inf" : "inf";
  if (mpfr_zero_p(x)) return mpfr_signbit(x) ? "-0" : "0";
  // The fewest significant digits that read back to x at its precision:
  // mpfr_get_str's count for any number of this precision is enough.
  const mpfr_prec_t prec = mpfr_get_prec(x);
  auto digits_of = [x](std::size_t n, mpfr_exp_t& e) {
    char* raw = mpfr_get_str(nullptr, &e, 10, n, x, MPFR_RNDN);
    std::string d = raw;
    mpfr_free_str(raw);
    return d;
  };
  auto reads_back = [x, prec](const std::string& d, mpfr_exp_t e) {
    // The digits come without a point, which belongs in front of them: 1.5 arrives as 15 with e =
    // 1 and is read as 0.15e1.
    const std::string text = (d[0] == '-' ? "-0." + d.substr(1) : "0." + d) + "e" + std::to_string(e);
    mpfr_t y;
    mpfr_init2(y, prec);
    mpfr_strtofr(y, text.c_str(), nullptr, 10, MPFR_RNDN);
    const bool same = mpfr_equal_p(x, y) != 0;
    mpfr_clear(y);
    return same;
  };
  mpfr_exp_t ex = 0;
  // A count of 0 lets MPFR pick enough digits for this precision, the upper bound of the search.
  std::string digits = digits_of(0, ex);
  std::size_t lo = 1, hi = digits.size() - (digits[0] == '-' ? 1 : 0);
  // Binary search for the smallest count; hi is at each step a count known to read back.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    mpfr_exp_t e = 0;
    const std::string d = digits_of(mid, e);
    if (reads_back(d, e))
      hi = mid;
    else
      lo = mid + 1;
  }
  digits = digits_of(hi, ex);
  std::string sign;
  if (digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.DIGITS times 10^ex.
  const long long n = static_cast<long long>(digits.size());
  const long long e = ex;
  std::string out = sign;
  // With digits 15, e = -2 gives 0.0015, e = 1 gives 1.5, e = 4 gives 1500 and e = 50 gives
  // 1.5e49.
  if (e <= 0 && e >= -40) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-e), '0');
    out.append(digits);
  } else if (e > 0 && e <= 40) {
    if (n <= e) {
      out.append(digits);
      out.append(static_cast<std::size_t>(e - n), '0');
    } else {
      out.append(digits, 0, static_cast<std::size_t>(e));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(e), std::string::npos);
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.append(std::to_string(e - 1));
  }
  return out;
}

// Leading zeros do not count but trailing ones do, and the exponent ends the count: 0.00120 has 3
// and -0.50e3 has 2. A text of zeros counts as 1.
int significant_digits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) && text[i] != '\0') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  int count = 0;
  bool started = false;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '.') continue;
    if (ch < '0' || ch > '9') break;
    if (ch != '0') started = true;
    if (started) ++count;
  }
  return std::max(count, 1);
}

// 20 digits give 66 + 9 = 75 bits, rounded up to 128.
mpfr_prec_t bits_for_digits(long long digits) {
  // log2(10) = 3.3219...
  return round_up_64(static_cast<long long>(digits) * 3322 / 1000 + 9);
}

BigFloat read_decimal(const char* text, mpfr_prec_t prec) {
  char* dend = nullptr;
  const double dv = std::strtod(text, &dend);
  const mpfr_prec_t p = prec > 0 ? prec : bits_for_digits(significant_digits(text));
  BigFloat r(p);
  if (dend == text) return r;  // no number: 0
  char* mend = nullptr;
  mpfr_strtofr(r.get(), text, &mend, 10, MPFR_RNDN);
  const double mv = r.to_double();
  // Where the two readers stop at different places or disagree as doubles, strtod wins. It reads
  // 0x10 as 16, while the decimal MPFR reader stops after the 0.
  const bool same = mend == dend && (mv == dv || (std::isnan(mv) && std::isnan(dv)));
  if (!same) mpfr_set_d(r.get(), dv, MPFR_RNDN);
  return r;
}

bool parse_big(const std::string& text, BigFloat& out, mpfr_prec_t prec) {
  // mpfr_strtofr would skip leading blanks, so they are refused here.
  if (text.empty() || std::strchr(" \t\n\v\f\r", text[0])) return false;
  const mpfr_prec_t p = prec > 0 ? prec : bits_for_digits(significant_digits(text));
  BigFloat r(p);
  char* end = nullptr;
  // A nonzero text below MPFR's exponent range would read as 0.
  mpfr_clear_underflow();
  mpfr_strtofr(r.get(), text.c_str(), &end, 10, MPFR_RNDN);
  // The whole text must be one finite number. On failure out is left untouched.
  if (end == text.c_str() || *end != '\0' || !mpfr_number_p(r.get()) || mpfr_underflow_p()) return false;
  out = std::move(r);
  return true;
}

bool parse_scaled(const std::string& text, ScaledDouble& out) {
  BigFloat b(53);
  // 53 bits are all the mantissa can keep, while the exponent may go past the doubles, as in
  // 1e-5000.
  if (!parse_big(text, b, 53)) return false;
  out = ScaledDouble::from_big(b);
  return true;
}

ScaledDouble view_magnification(const DeepRect& r, double rx_ratio, double ry_ratio) {
  // |ext| / ratio / 4 on the mantissa, the exponent carried alongside.
  auto part = [](const ScaledDouble& ext, double ratio) {
    const ScaledDouble a = ext.abs();
    ScaledDouble s = ScaledDouble::from_double(a.m / ratio / 4);
    if (a.finite() && s.m != 0 && s.finite()) s.e += a.e;
    return s;
  };
  const ScaledDouble a = part(r.w, rx_ratio), b = part(r.h, ry_ratio);
  // An infinite extent gives magnification 0 here and NaN stays NaN; add could lose either.
  if (!a.finite() || !b.finite()) return ScaledDouble::from_double(2 / (a.to_double() + b.to_double()));
  const ScaledDouble sum = add(a, b);
  if (sum.m == 0) return ScaledDouble{HUGE_VAL, 0};
  // Extents of 4 and 4 with ratios of 1 give parts of 1 and 1, so the magnification is 2 / 2 = 1.
  return divide(ScaledDouble::from_double(2.0), sum);
}

ScaledDouble radius_of(const ScaledDouble& magnification) {
  if (magnification.m == 0 || !magnification.finite())
    return ScaledDouble::from_double(2.0 / magnification.m);
  return divide(ScaledDouble::from_double(2.0), magnification);
}

bool shadow_matches(const DeepView::Shadow& s, const double* v, int n) {
  // Compares bytes, not values: an unchanged NaN matches itself, while 0 and -0 count as
  // different. A shadow that was never set matches nothing.
  return s.set && std::memcmp(s.v, v, sizeof(double) * static_cast<std::size_t>(n)) == 0;
}

void set_shadow(DeepView::Shadow& s, const double* v, int n) {
  std::memcpy(s.v, v, sizeof(double) * static_cast<std::size_t>(n));
  s.set = true;
}

// The view of the plane at any depth. The centre is held in arbitrary
// precision (MPFR) and the extents as a double mantissa with a 64-bit binary
// exponent, so magnifications far past 1e308 are representable. The rest of
// the program sees the doubles rounded from these; at shallow depths the
// doubles themselves stay what the double arithmetic made them.
#pragma once

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

// An MPFR number that owns its storage. Copies keep the precision.
class BigFloat {
 public:
  static constexpr mpfr_prec_t kMinPrec = 64;
  // The most a view's centre takes: enough for a width of about 2^-1000000
  // (1e-300000); deeper, the centre's last bits are dropped rather than
  // memory and time spent without bound.
  static constexpr mpfr_prec_t kMaxPrec = mpfr_prec_t{1} << 20;

  BigFloat() : BigFloat(kMinPrec) {}
  explicit BigFloat(mpfr_prec_t prec) {
    mpfr_init2(v_, prec);
    mpfr_set_zero(v_, 1);
  }
  static BigFloat of(double d, mpfr_prec_t prec = kMinPrec) {
    BigFloat r(prec);
    mpfr_set_d(r.v_, d, MPFR_RNDN);
    return r;
  }
  BigFloat(const BigFloat& o) {
    mpfr_init2(v_, mpfr_get_prec(o.v_));
    mpfr_set(v_, o.v_, MPFR_RNDN);
  }
  BigFloat(BigFloat&& o) noexcept {
    mpfr_init2(v_, MPFR_PREC_MIN);
    mpfr_swap(v_, o.v_);
  }
  BigFloat& operator=(const BigFloat& o) {
    if (this != &o) {
      mpfr_set_prec(v_, mpfr_get_prec(o.v_));
      mpfr_set(v_, o.v_, MPFR_RNDN);
    }
    return *this;
  }
  BigFloat& operator=(BigFloat&& o) noexcept {
    mpfr_swap(v_, o.v_);
    return *this;
  }
  ~BigFloat() { mpfr_clear(v_); }

  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  mpfr_prec_t prec() const { return mpfr_get_prec(v_); }
  double to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }
  // Same value (precision not compared); NaN equals NaN here.
  bool same_value(const BigFloat& o) const {
    if (mpfr_nan_p(v_) || mpfr_nan_p(o.v_)) return mpfr_nan_p(v_) && mpfr_nan_p(o.v_);
    return mpfr_equal_p(v_, o.v_) != 0 && mpfr_signbit(v_) == mpfr_signbit(o.v_);
  }
  // The value at another precision (raising it is exact).
  BigFloat at_prec(mpfr_prec_t prec) const {
    BigFloat r(prec);
    mpfr_set(r.v_, v_, MPFR_RNDN);
    return r;
  }

 private:
  mpfr_t v_;
};

// m * 2^e with |m| in [0.5, 1), or m = 0 (e = 0). A value that is not finite
// keeps m as infinity or NaN with e = 0.
struct ScaledDouble {
  double m = 0;
  int64_t e = 0;

  static ScaledDouble from_double(double d);
  static ScaledDouble from_big(const BigFloat& b);
  // m * k renormalised (k finite).
  ScaledDouble times(double k) const;
  ScaledDouble abs() const { return ScaledDouble{m < 0 ? -m : m, e}; }
  bool is_zero() const { return m == 0; }
  bool finite() const { return m - m == 0; }
  // The nearest double: infinity past the double range, 0 below it.
  double to_double() const;
  BigFloat to_big(mpfr_prec_t prec = 64) const;
  // NaN equals NaN here.
  bool operator==(const ScaledDouble& o) const { return (m == o.m || (m != m && o.m != o.m)) && e == o.e; }
};

// The reciprocal of a (nonzero, finite) value.
ScaledDouble reciprocal(const ScaledDouble& v);
// a / b (b nonzero).
ScaledDouble divide(const ScaledDouble& a, const ScaledDouble& b);
// a + b, both finite.
ScaledDouble add(const ScaledDouble& a, const ScaledDouble& b);

// "%.Ne" of the value, as the C library formats a double (for example
// "1.000000e+00"), also for exponents beyond the double range ("8.454421e+511").
std::string format_scientific(const ScaledDouble& v, int decimals = 6);

// The finest extent a view holds: 2^-1000000 (about 1e-301030), where the
// centre's precision (BigFloat::kMaxPrec) runs out. A finer one would place
// nothing more exactly and would cost the reference orbit memory and time
// without bound.
constexpr int64_t kFinestExtentExponent = -1000000;
// Nonzero, finite and below 2^kFinestExtentExponent in magnitude.
inline bool extent_too_fine(const ScaledDouble& v) { return v.m != 0 && v.finite() && v.e <= kFinestExtentExponent; }

// Both edges of a view and the distance between them are finite doubles.
inline bool edges_finite(double lo, double hi) {
  return std::isfinite(lo) && std::isfinite(hi) && std::isfinite(hi - lo);
}

// A view rectangle: minx = cx - w/2, maxx = cx + w/2, miny = cy - h/2,
// maxy = cy + h/2. w and h are negative for a reversed view.
struct DeepRect {
  BigFloat cx, cy;
  ScaledDouble w, h;
};

// The rectangle exactly through these four edges: the centre at the
// precision that holds (minx + maxx) / 2 exactly, w and h rounded to 53 bits.
DeepRect rect_from_edges(double minx, double maxx, double miny, double maxy);
// The four edges rounded to the nearest doubles.
void rect_edges(const DeepRect& r, double& minx, double& maxx, double& miny, double& maxy);
// A value of a double exactly (precision 64, or what a subnormal needs).
BigFloat big_from_double(double d);

// c + s * num / den at precision `prec` (den nonzero).
BigFloat offset_by(const BigFloat& c, const ScaledDouble& s, double num, double den, mpfr_prec_t prec);

// Bits the centre of a view with extents w and h needs: from the size of its
// largest coordinate down to the pixel spacing of the widest bitmap (2^16
// pixels) with 64 bits to spare, at least kMinPrec, and never fewer than
// `at_least` (the precision the centre already has, e.g. as typed). A
// multiple of 64.
mpfr_prec_t view_precision(const BigFloat& cx, const BigFloat& cy, const ScaledDouble& w, const ScaledDouble& h,
                           mpfr_prec_t at_least);

// Plane units per pixel of a cols x rows grid over the view: the finer of
// the two axes' spacings (an axis of one pixel or of no extent does not
// count). Zero when neither axis counts.
ScaledDouble pixel_spacing(const DeepRect& r, int cols, int rows);

// Where doubles cannot hold the picture. With 2^E the power of two just
// above the largest coordinate of the view (|centre| or half an extent), a
// double steps by 2^(E-53) there; the view needs perturbation when the pixel
// spacing is below 2^(E-42), fewer than about a thousand double steps per
// pixel, or below 2^-960, near the bottom of the double range. A view of no
// extent or one that is not finite never needs it (the double renderer
// draws what it always drew).
constexpr int kDoubleStepsExponent = 42;
constexpr int kDoubleFloorExponent = -960;
bool view_needs_perturbation(const DeepRect& r, int cols, int rows);

// The one-line text for a view that needs perturbation and whose formula has
// none, for the explorer's status area and kelvo-render's message.
std::string too_deep_message(int formula, const ScaledDouble& magnification);

// The shortest decimal text that reads back (mpfr_strtofr at the value's
// precision) to exactly this value: fixed point ("-0.7436438870371587"), or
// scientific for very large or small magnitudes. "nan", "inf", "-inf" for
// the others.
std::string exact_decimal(const BigFloat& v);

// Significant decimal digits of a number text (leading zeros, sign, point and
// exponent not counted).
int significant_digits(std::string_view text);

// Bits that hold `digits` significant decimal digits, at least kMinPrec.
mpfr_prec_t bits_for_digits(long long digits);

// Reads a decimal number as strtod would (leading blanks skipped, the number
// ends at the first character that is not part of it, no number gives 0), at
// precision `prec`, or, when prec is 0, at the precision its digits need.
// Where strtod would read something MPFR's decimal reader does not (a
// hexadecimal number), the value is what strtod reads.
BigFloat read_decimal(const char* text, mpfr_prec_t prec = 0);

// A number text read as a ScaledDouble (so "1e500" is not infinite). False
// when the text is not a number in full or the value is not finite (as
// parse_big).
bool parse_scaled(const std::string& text, ScaledDouble& out);

// A number text read in full as a BigFloat at the precision its digits need
// (or `prec`). False when the text is not a number in full, not finite, or
// beyond MPFR's exponent range (a nonzero value that would read as 0).
bool parse_big(const std::string& text, BigFloat& out, mpfr_prec_t prec = 0);

// The magnification of a view, as the status display defines it for doubles:
// 2 / (|w| / rx_ratio / 4 + |h| / ry_ratio / 4).
ScaledDouble view_magnification(const DeepRect& r, double rx_ratio, double ry_ratio);

// The half-width 2 / magnification (the adjust_coords radius).
ScaledDouble radius_of(const ScaledDouble& magnification);

// The high-precision companions of the state's view: the view, the pending
// view (zoom box), the undo copy, the centre (CRMID, CIMID), the Julia
// constant (CRMID_JUL, CIMID_JUL) and the magnification. Each part keeps the
// doubles the state held when the part was last set; code that knows only
// the doubles may change them, and a part whose doubles have changed since
// is taken from the doubles again (sync_deep_view in the explorer core).
struct DeepView {
  struct Shadow {
    double v[4] = {0, 0, 0, 0};
    bool set = false;
  };
  DeepRect view, pending, undo;
  BigFloat mid_x, mid_y;
  BigFloat jul_x, jul_y;
  ScaledDouble magnification = ScaledDouble::from_double(1.0);
  Shadow view_d, pending_d, undo_d, mid_d, jul_d, mag_d;
};

// True when the doubles a..d (n of them) equal the shadow bit for bit.
bool shadow_matches(const DeepView::Shadow& s, const double* v, int n);
void set_shadow(DeepView::Shadow& s, const double* v, int n);

namespace deep {

// The power p of z^p + c for the formulas the deep renderer covers, else 0.
inline int deep_power(int formula) {
  switch (formula) {
    case 1: return 2;
    case 10: return 3;
    case 11: return 4;
    case 12: return 5;
    case 13: return 6;
    default: return 0;
  }
}
inline bool deep_covers(int formula) { return deep_power(formula) != 0; }

}  // namespace deep

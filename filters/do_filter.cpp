// The per-iteration hook: each filter's rule on the orbit's accumulators.
// One switch per call; the angle terms (atan, sin) only after a test passed.
#include <cmath>

#include "filters/filters.h"

namespace {

// A = atan(|x/y|), B = atan(|y/x|): the quotient first, so a zero divisor
// gives an infinite quotient (angle pi/2) and 0/0 gives not-a-number.
inline double angle_a(double x, double y) { return std::atan(std::fabs(x / y)); }
inline double angle_b(double x, double y) { return std::atan(std::fabs(y / x)); }

// Shape value of the windowed captures 21 to 25.
inline double capture_shape(int filter, double x, double y) {
  switch (filter) {
    case 21:
    case 24:
      return angle_a(x, y) * angle_b(x, y) * 100;
    case 22:
      return (angle_a(x, y) - angle_b(x, y)) * 30;
    case 23:
      return angle_a(x, y) * 30;
    default:  // 25
      return std::sin(100 * (x * x)) * std::sin(100 * (y * y)) * 100;
  }
}

// The recording steps that call atan or sin run rarely (a test passed), so
// they stay out of line and the per-call path stays short.
[[gnu::noinline]] void angle_stalks(Orbit& o, double x, double y, int n, bool hit_x, bool hit_y) {
  const double ab = angle_a(x, y) * angle_b(x, y);
  if (hit_x) {
    o.xtot = 1;
    o.xsav = o.xsav + ab;
    o.n_color_x = n;
  }
  if (hit_y) {
    o.ytot = 1;
    o.ysav = o.ysav + ab;
    o.n_color_y = n;
  }
}

[[gnu::noinline]] void angle_sum(Orbit& o, double x, double y) {
  const double ab = angle_a(x, y) * angle_b(x, y);
  o.zsav = o.zsav + (ab + ab);
}

[[gnu::noinline]] void angle_record(Orbit& o, const OrbitParams& p, double x, double y, int n) {
  o.ztot = o.ztot + angle_a(x, y) * angle_b(x, y) * 4 * p.dFactor_2;
  o.zsav = o.ssq1;
  o.n_color_z = n;
}

[[gnu::noinline]] void windowed_capture(Orbit& o, const OrbitParams& p, double x, double y, int n) {
  o.zsav = o.ssq1;
  o.n_color_z = n;
  o.ztot = capture_shape(p.filter, x, y);
  if (p.filter >= 23) o.dt = x * y;
  o.dif_test = o.ztot + (p.dStrands - o.zsav) * 1000 * p.dFactor_2;
  if (o.dif_test < static_cast<double>(p.m_lower) || o.dif_test > static_cast<double>(p.m_upper)) {
    // Discarded: the rule is armed again for a later iteration.
    o.ztot = 0;
    o.zsav = 0;
    o.n_color_z = 0;
  }
}

// The formulas store z as two 8-byte values just before the call. Reading
// them back as one 16-byte load (which the vectoriser likes to do) defeats
// store forwarding and stalls every iteration; one read per part keeps the
// loads the size of the stores.
inline double load_part(const double& v) { return static_cast<const volatile double&>(v); }

}  // namespace

void Do_Filter(Orbit& o, const OrbitParams& p) {
  const double x = load_part(o.z.re), y = load_part(o.z.im);
  const auto sum_sqrs_z = [x, y] { return x * x + y * y; };
  const int n = o.n_color;
  const double strands = p.dStrands;
  switch (p.filter) {
    case 1:
    case 9:  // stalks
      if (std::fabs(x) < strands) {
        o.xsav = x;
        o.n_color_x = n;
      }
      if (std::fabs(y) < strands) {
        o.ysav = y;
        o.n_color_y = n;
      }
      break;

    case 2:
    case 6:
    case 8: {  // bubbles: the trap is on the squared modulus
      const double s = sum_sqrs_z();
      if (s < strands) {
        o.zsav = s;
        o.n_color_z = n;
      }
      break;
    }

    case 7: {  // dual bubbles
      const double s = sum_sqrs_z();
      if (s < strands) {
        o.zsav = s;
        o.n_color_z = n;
      }
      if (s < strands / 3) {
        o.zsav1 = s;
        o.n_color_z1 = n;
      }
      break;
    }

    case 3: {  // moving average of |x| and |y|
      if (!(sum_sqrs_z() < 1000000)) break;
      const double dn = n;
      o.xtot = o.xtot + std::fabs(x);
      o.xavg = o.xtot / dn;
      o.xdif = o.xavg - o.xsav;
      o.xsav = o.xavg;
      if (std::fabs(o.xdif) < strands) o.d_color_x = std::fabs(o.xdif);
      o.ytot = o.ytot + std::fabs(y);
      o.yavg = o.ytot / dn;
      o.ydif = o.yavg - o.ysav;
      o.ysav = o.yavg;
      if (std::fabs(o.ydif) < strands) o.d_color_y = std::fabs(o.ydif);
      break;
    }

    case 4: {  // moving average of s
      const double s = sum_sqrs_z();
      if (!(s < 1000000)) break;
      o.ztot = o.ztot + s;
      o.zavg = o.ztot / static_cast<double>(n);
      o.zdif = o.zavg - o.zsav;
      o.zsav = o.zavg;
      if (std::fabs(o.zdif) < strands) o.d_color_z = std::fabs(o.zdif);
      break;
    }

    case 10:
    case 11:
    case 12: {  // rings: the largest value met inside the band
      o.ssq1 = p.filter == 10 ? std::sqrt(sum_sqrs_z()) : 1 / sum_sqrs_z();
      if (o.ssq1 < o.dStrands_HI && o.ssq1 > o.dStrands_LO && o.ssq1 > o.zsav) {
        o.n_color_z = n;
        o.zsav = o.ssq1;
      }
      break;
    }

    case 13:  // bands around |Re c| and |Im c|
      o.dzx = std::fabs(x);
      o.dzy = std::fabs(y);
      if (o.dzx < o.dStrands_HI_cx && o.dzx > o.dStrands_LO_cx) {
        o.n_color_x = n;
        o.xtot = o.dzx;
      }
      if (o.dzy < o.dStrands_HI_cy && o.dzy > o.dStrands_LO_cy) {
        o.n_color_y = n;
        o.ytot = o.dzy;
      }
      break;

    case 14:  // ring, the last iteration inside wins
      o.ssq1 = std::sqrt(sum_sqrs_z());
      if (o.ssq1 < o.dStrands_HI && o.ssq1 > o.dStrands_LO) {
        o.n_color_z = n;
        o.zsav = o.ssq1;
      }
      break;

    case 17: {  // angle stalks; xtot and ytot are once-only flags
      const bool hit_x = std::fabs(x) < strands && o.xtot == 0;
      const bool hit_y = std::fabs(y) < strands && o.ytot == 0;
      if (hit_x || hit_y) angle_stalks(o, x, y, n, hit_x, hit_y);
      break;
    }

    case 18:  // angle sum inside the disc
      if (sum_sqrs_z() < strands) angle_sum(o, x, y);
      break;

    case 19:
    case 20:  // angle sum at growing radius (r, not s)
      o.ssq1 = std::sqrt(sum_sqrs_z());
      if (o.ssq1 < strands && o.ssq1 > o.zsav) angle_record(o, p, x, y, n);
      break;

    case 26:  // first entry into the disc
      o.ssq1 = std::sqrt(sum_sqrs_z());
      if (o.ssq1 < strands && o.zsav == 0) angle_record(o, p, x, y, n);
      break;

    case 21:
    case 22:
    case 23:
    case 24:
    case 25:  // windowed first capture, re-armed when outside the window
      o.ssq1 = sum_sqrs_z();
      if (o.ssq1 < strands && o.zsav == 0) windowed_capture(o, p, x, y, n);
      break;

    default:  // 5, 15, 16 and unknown numbers: nothing per iteration
      break;
  }
}

// The completion: turns the accumulators the hook left into the final
// n_color. Every computed colour goes through store(), so a value with no
// int (not a number, infinite, out of range) ends as the background mark.
#include <cmath>

#include "filters/filters.h"

bool fits_int(double v) { return v > -2147483649.0 && v < 2147483648.0; }

int trunc_to_int(double v) { return fits_int(v) ? static_cast<int>(v) : kUndefinedColour; }

namespace {

inline bool is_even(int v) { return (v & 1) == 0; }

inline void mark_background(Orbit& o) {
  o.n_color = 0;
  o.n_color_z = -1;
}

// Early orbits without an event are background; the others keep n.
inline void no_event(Orbit& o, bool early) {
  if (early) mark_background(o);
}

// n_color = trunc(v). False, with the background mark, when v has no int
// value; the undefined colour is final, so no bonus is added to it.
inline bool store(Orbit& o, double v) {
  if (!fits_int(v)) {
    mark_background(o);
    return false;
  }
  o.n_color = trunc_to_int(v);
  return true;
}

// A parity bonus added after trunc. It wraps like the colour folding does
// (period 512 divides 2^32), so the index is the unbounded sum's index.
inline void bonus_after(Orbit& o, bool stored, bool when) {
  if (stored && when) o.n_color = static_cast<int>(static_cast<unsigned>(o.n_color) + 64u);
}

// The log-log smoothed count of filters 5, 6 and 15.
inline double smoothed(double n, double s, double factor) {
  return 10 * (n - std::log(std::log(s)) / std::log(2.0)) * factor;
}

}  // namespace

void Filter_Complete(Orbit& o, const OrbitParams& p) {
  const int n = o.n_color;
  const double dn = n;
  const bool early = n < p.maxit;
  const double strands = p.dStrands, factor = p.dFactor;

  switch (p.filter) {
    case 1:  // Stalks I
      if (o.n_color_x != 0) o.xtot = 10000 * (strands - std::fabs(o.xsav)) * factor;
      if (o.n_color_y != 0) o.ytot = 10000 * (strands - std::fabs(o.ysav)) * factor;
      store(o, dn + (o.xtot + o.ytot) / 2);
      break;

    case 9: {  // Stalks II
      const int nx = o.n_color_x, ny = o.n_color_y;
      if (nx == 0 && ny == 0) {
        no_event(o, early);
        break;
      }
      if (nx != 0) {
        o.xtot = nx + 1000 * (strands - std::fabs(o.xsav)) * factor;
        if (is_even(nx)) o.xtot = o.xtot + 64;
      }
      if (ny != 0) {
        o.ytot = (64.0 + ny) + 1000 * (strands - std::fabs(o.ysav)) * factor;
        if (is_even(ny)) o.ytot = o.ytot + 64;
      }
      if (o.xtot > o.ytot) {
        store(o, o.xtot);
      } else if (o.ytot > o.xtot) {
        store(o, o.ytot);
      } else if (o.xtot != 0 && o.ytot != 0) {
        store(o, (o.xtot + o.ytot) / 2);
      }
      break;
    }

    case 2:  // Bubbles I
      if (o.n_color_z == 0) break;
      o.ztot = 1000 * (strands - o.zsav) * factor;
      store(o, early ? (dn + o.ztot) / 2 : dn + (dn + o.ztot) / 2);
      break;

    case 8: {  // Bubbles II
      if (o.n_color_z == 0) {
        no_event(o, early);
        break;
      }
      const int nz = o.n_color_z;
      o.ztot = 1000 * (strands - o.zsav) * factor;
      bonus_after(o, store(o, early ? o.ztot : dn + o.ztot), is_even(nz));
      break;
    }

    case 7: {  // dual Bubbles I: the inner disc's colour replaces the outer one
      if (!early) {
        o.n_color_z = 0;
        o.n_color_z1 = 0;
      }
      o.n_color = 0;
      const int nz = o.n_color_z, nz1 = o.n_color_z1;
      if (nz1 != 0) {
        o.ztot = 3000 * (strands / 3 - o.zsav1) * factor;
        bonus_after(o, store(o, o.ztot + 64), is_even(nz1));
      } else if (nz != 0) {
        o.ztot = 3000 * (strands - o.zsav) * factor;
        bonus_after(o, store(o, o.ztot), is_even(nz));
      }
      break;
    }

    case 5:
    case 6: {
      if (p.filter == 6 && o.n_color_z != 0) {  // the bubble replaces the smoothed count
        o.ztot = 10000 * (strands - o.zsav) * factor;
        store(o, is_even(o.n_color_z) ? o.ztot : o.ztot + 16);
        break;
      }
      const double s = o.sum_sqrs_z();
      if (early && s > 1) store(o, smoothed(dn, s, factor));
      break;
    }

    case 3:  // Moving Average I
      if (o.d_color_x != 0) o.xtot = 10000 * (strands - o.d_color_x) * factor;
      if (o.d_color_y != 0) o.ytot = 10000 * (strands - o.d_color_y) * factor;
      store(o, dn + (o.xtot + o.ytot) / 2);
      break;

    case 4:  // Moving Average II
      if (o.d_color_z != 0) o.ztot = 10000 * (strands - o.d_color_z) * factor;
      store(o, dn + o.ztot);
      break;

    case 15: {
      const double x = o.z.re, y = o.z.im;
      o.n_color_z = 0;
      if (early) {
        o.ssq1 = o.sum_sqrs_z();
        if (o.ssq1 <= 2) o.ssq1 = 2;
        store(o, smoothed(dn, o.ssq1, factor));
      } else {
        store(o, std::fabs(std::sin(100 * (x * x))) * std::fabs(std::sin(100 * (y * y))) * 200 * factor);
      }
      break;
    }

    case 16: {  // atan method I
      if (!early) {
        mark_background(o);
        break;
      }
      const double x = o.z.re, y = o.z.im;
      const double a = std::atan(std::fabs(x / y)), b = std::atan(std::fabs(y / x));
      o.ztot = a - 60 * b * factor;
      store(o, is_even(n) ? o.ztot : o.ztot + 64);
      break;
    }

    case 10:
    case 11:
    case 12: {  // rings
      const int nz = o.n_color_z;
      if (nz <= 2) {
        no_event(o, early);
        break;
      }
      o.ztot = 1000 * std::fabs(o.limit - o.zsav) * factor;
      store(o, (p.filter == 10 || is_even(nz)) ? o.ztot : o.ztot + 64);
      break;
    }

    case 14: {  // Hi Lo Strands II: an event at iteration 3 does not count
      const int nz = o.n_color_z;
      if (nz <= 3) {
        no_event(o, early);
        break;
      }
      o.ztot = 200 * std::fabs(o.dStrands_HI - o.zsav) * factor;
      store(o, is_even(nz) ? o.ztot : o.ztot + 64);
      break;
    }

    case 13: {  // Hi Lo Strands I
      const int nx = o.n_color_x, ny = o.n_color_y;
      if (nx == 0 && ny == 0) {
        no_event(o, early);
        break;
      }
      if (o.xtot >= o.ytot) {
        bonus_after(o, store(o, dn + 10000 * (o.dStrands_HI_cx - o.xtot) * factor), is_even(nx));
      } else {
        bonus_after(o, store(o, dn + 10000 * (o.dStrands_HI_cy - o.ytot) * factor), is_even(ny));
      }
      break;
    }

    case 17: {  // atan & stalks II
      if (o.n_color_x == 0 && o.n_color_y == 0) {
        no_event(o, early);
        break;
      }
      if (o.n_color_x != 0) o.xtot = 200 * o.xsav * factor;
      if (o.n_color_y != 0) o.ytot = 200 * o.ysav * factor;
      const double h = std::sqrt(o.xtot * o.xtot + o.ytot * o.ytot);
      store(o, early ? h : dn + h);
      break;
    }

    case 18:  // atan & bubbles III
      store(o, dn + 10 * o.zsav * factor);
      break;

    case 19:
    case 20:
    case 26: {
      const int nz = o.n_color_z;
      if (nz == 0 || n <= 1) {
        no_event(o, early);
        break;
      }
      const double dnz = nz;
      double v;
      if (p.filter == 19) {
        v = 2 * dnz + 10 * o.ztot * factor;
      } else if (p.filter == 20) {
        o.ztot = o.ztot + 1000 * (strands - o.zsav) * factor;
        v = (2 * dnz + o.ztot) / 2;
      } else {
        v = dnz + 10 * o.ztot * factor;
      }
      store(o, is_even(nz) ? v : v + 64);
      break;
    }

    case 21:
    case 22:
    case 23:
    case 24:
    case 25: {  // windowed captures
      const int nz = o.n_color_z;
      if (early && nz == 0) {
        mark_background(o);
        break;
      }
      if (nz <= 0) break;
      o.ztot = 3 * static_cast<double>(nz) + o.ztot + 1000 * (strands - o.zsav) * factor;
      // maxit - 1 in 64 bits: no overflow for any maxit.
      const bool before_last = static_cast<long long>(n) < static_cast<long long>(p.maxit) - 1;
      const bool stored = store(o, before_last ? o.ztot : dn + o.ztot);
      bonus_after(o, stored, is_even(nz));
      if (p.filter >= 23) bonus_after(o, stored, o.dt > 0);
      break;
    }

    default:
      break;
  }
}

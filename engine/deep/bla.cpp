#include "engine/deep/bla.h"
#include "engine/deep/error_bound.h"

#include <algorithm>
#include <cmath>

namespace deep {

namespace {

double modulus(ComplexValue v) { return std::sqrt(sum_sqrs(v)); }

bool finite(const BlaStep& s) {
  return std::isfinite(sum_sqrs(s.a)) && std::isfinite(sum_sqrs(s.b)) && std::isfinite(sum_sqrs(s.c)) &&
         std::isfinite(sum_sqrs(s.d)) && std::isfinite(sum_sqrs(s.e));
}

double binomial(int p, int k) {
  double v = 1;
  for (int i = 1; i <= k; ++i) v = v * (p - k + i) / i;
  return v;
}

// The radius of y after x for quadratic maps: the largest s <= rx for
// which x's value stays inside y's radius and the terms of third order
// that the composition drops stay below eps of its linear term, or 0.
double merged_radius(const BlaStep& x, double rx, const BlaStep& y, double ry, const BlaStep& z, double t,
                     double eps) {
  // Bounds of x's value w = L + Q for |dz| <= s, |dc| <= t:
  // |L| <= a s + b, |Q| <= c s^2 + dd s + e.
  const double a = modulus(x.a), b = modulus(x.b) * t, c = modulus(x.c), dd = modulus(x.d) * t,
               e = modulus(x.e) * t * t;
  const double cy = modulus(y.c), dy = modulus(y.d) * t;
  const double room = ry - b - e;
  if (!(room > 0)) return 0;
  const double lin = a + dd;
  const double sw = 2 * room / (lin + std::sqrt(lin * lin + 4 * c * room));
  double s_max = std::min(rx, sw);
  if (!(s_max > 0)) return 0;
  // Dropped: |C_y| (2 |L| |Q| + |Q|^2) + |D_y| t |Q|; its part without s
  // against the kept dc term, the rest over s against |A_z| s.
  const double pure = 2 * cy * b * e + cy * e * e + dy * e;
  if (!(pure <= eps * modulus(z.b) * t)) return 0;
  const double lim = eps * modulus(z.a);
  const double k0 = 2 * cy * (a * e + b * dd) + 2 * cy * dd * e + dy * dd;
  const double k1 = 2 * cy * (a * dd + b * c) + cy * (dd * dd + 2 * c * e) + dy * c;
  const double k2 = 2 * cy * a * c + 2 * cy * c * dd;
  const double k3 = cy * c * c;
  auto g = [&](double s) { return k0 + s * (k1 + s * (k2 + s * k3)); };
  if (!(g(0) <= lim)) return 0;
  if (g(s_max) <= lim) return s_max;
  // g grows with s: halve the exponent's interval.
  double lo = 0, hi = s_max;
  for (int i = 0; i < 40 && hi > lo * (1 + 0x1p-10); ++i) {
    const double mid = lo > 0 ? std::sqrt(lo * hi) : hi * 0x1p-40;
    if (g(mid) <= lim) {
      lo = mid;
    } else {
      hi = mid;
      if (lo == 0 && mid < s_max * 0x1p-39) break;
    }
  }
  return lo;
}

// The radius of the one-step maps against |Z| (build_bla).
double first_radius(int p, double eps, bool quadratic) {
  return quadratic ? (p == 2 ? 0x1p-8 : std::min(0x1p-8, std::sqrt(eps * p / (2 * binomial(p, 3)))))
                   : 2 * eps / (p - 1);
}

// A value as computed beside bounds: m at least its modulus, e at least
// its distance from the exact value it stands for. Moduli, not |.|_1:
// |x|_1 |y|_1 can be twice |x y|_1, which would double the bounds at
// every merge.
struct Bounded {
  double m, e;
};
// |fl(x y) - x y| <= sqrt(5) u |x| |y| for the product of complex doubles
// (with or without a fused multiply-add).
constexpr double kMulRound = 2.25 * kUnit * (1 + 0x1p-40);
// At least |v| (sum_sqrs and the root each within a few units).
double mod_up(ComplexValue v) { return std::sqrt(sum_sqrs(v)) * (1 + 0x1p-50); }
Bounded mul(Bounded x, Bounded y) {
  return {x.m * y.m * (1 + kMulRound), x.m * y.e + x.e * y.m + x.e * y.e + kMulRound * x.m * y.m};
}
Bounded add(Bounded x, Bounded y) { return {(x.m + y.m) * (1 + kUnit), x.e + y.e + kUnit * (x.m + y.m)}; }
Bounded twice(Bounded x) { return {2 * x.m, 2 * x.e}; }
// The bounds' own roundings: a few dozen per merge, each within 2^-53.
constexpr double kUp = 1 + 0x1p-40;

// The coefficient binom(p, k) Z^(p - k) as add_coefficients makes it (from
// hi alone, the power by products): its distance from the one of hi + lo.
double coefficient_error(ComplexValue hi, ComplexValue lo, int p, int k) {
  const int n = p - k;
  const double b = binomial(p, k), h = mod_up(hi), l = mod_up(lo);
  double hn = 1, gn = 1;  // |hi|^n, (|hi| + |lo|)^(n - 1)
  for (int i = 0; i < n; ++i) hn *= h;
  for (int i = 1; i < n; ++i) gn *= h + l;
  const long bi = static_cast<long>(b);
  const double scaling = (bi & (bi - 1)) == 0 ? 0 : kUnit;  // b times the power, rounded unless b = 2^i
  return kUp * b * (n * l * gn + ((n - 1) * kMulRound * (1 + n * kMulRound) + scaling) * hn);
}

}  // namespace

BlaTable build_bla(const ReferenceOrbit& ref, int bailout, double dc_max, double eps, bool quadratic) {
  BlaTable t;
  t.quadratic = quadratic;
  t.dc_max = dc_max;
  t.eps = eps;
  const int n = ref.size();
  const int p = ref.power;
  if (n < 3) return t;
  // One step: dz' = p Z^(p-1) dz + C(p,2) Z^(p-2) dz^2 + ... + dc.
  // Linear: the dz^2 term is below eps of the linear one while
  // |dz| <= k |Z|, k = 2 eps / (p - 1). Quadratic: exact for p = 2; for
  // higher powers the dz^3 terms (at most twice the first of them while
  // |dz| <= |Z| / 256) stay below eps of the linear one while
  // |dz| <= |Z| sqrt(eps p / (2 C(p,3))). Offsets at most |Z| / 256 keep
  // the rebase test (|Z + dz| < |dz|) from passing in a skip.
  const double k = first_radius(p, eps, quadratic);
  // An escape test jumped over passes when |Z|^2 stays this far below the
  // bailout: |z| <= (1 + k) |Z| there, and z is rounded once.
  const double safe_below = static_cast<double>(bailout) * (1 - 0x1p-30) / ((1 + k) * (1 + k));
  std::vector<BlaStep> level(static_cast<size_t>(n - 1));
  std::vector<double> r(static_cast<size_t>(n - 1));
  for (int m = 0; m + 1 < n; ++m) {
    BlaStep s;
    s.a = ref.coef[static_cast<size_t>(m) * (p - 1)];
    s.b = ComplexValue{1, 0};
    if (quadratic) s.c = p == 2 ? ComplexValue{1, 0} : ref.coef[static_cast<size_t>(m) * (p - 1) + 1];
    level[static_cast<size_t>(m)] = s;
    r[static_cast<size_t>(m)] = k * modulus(ref.hi[static_cast<size_t>(m)]);
  }
  const double tc = dc_max;
  t.levels.emplace_back();  // level 0 is the exact step itself
  std::vector<double> prev_r = r;
  std::vector<BlaStep> prev = level;
  for (int j = 1; (1 << j) <= n - 1; ++j) {
    const int len = 1 << j, half = len / 2;
    const int count = (n - 1) / len;
    std::vector<BlaStep> cur(static_cast<size_t>(count));
    std::vector<double> cur_r(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const BlaStep& x = prev[static_cast<size_t>(2 * i)];
      const BlaStep& y = prev[static_cast<size_t>(2 * i + 1)];
      const double rx = prev_r[static_cast<size_t>(2 * i)], ry = prev_r[static_cast<size_t>(2 * i + 1)];
      BlaStep s;
      s.a = y.a * x.a;
      s.b = y.a * x.b + y.b;
      double rr;
      if (quadratic) {
        s.c = y.a * x.c + y.c * (x.a * x.a);
        s.d = y.a * x.d + (y.c * x.a) * x.b * ComplexValue{2, 0} + y.d * x.a;
        s.e = y.a * x.e + y.c * (x.b * x.b) + y.d * x.b + y.e;
        rr = finite(s) && rx > 0 && ry > 0 ? merged_radius(x, rx, y, ry, s, tc, eps) : 0;
      } else {
        rr = std::min(rx, (ry - modulus(x.b) * dc_max) / modulus(x.a));
      }
      const int mid = i * len + half;
      if (!(rr > 0) || !std::isfinite(rr) || !(sum_sqrs(ref.hi[static_cast<size_t>(mid)]) < safe_below) ||
          !finite(s))
        rr = 0;
      cur_r[static_cast<size_t>(i)] = rr;
      s.r2 = rr * rr;
      t.max_r2 = std::max(t.max_r2, s.r2);
      cur[static_cast<size_t>(i)] = s;
    }
    t.levels.push_back(cur);
    prev.swap(cur);
    prev_r.swap(cur_r);
  }
  return t;
}

void add_moduli(BlaTable& t, const ReferenceOrbit& ref) {
  t.moduli.assign(t.levels.size(), {});
  if (t.empty()) return;
  const int p = ref.power;
  const double tc = t.dc_max;
  const double k = first_radius(p, t.eps, t.quadratic);
  // Level 0: the one-step maps, as build_bla makes them, with the errors
  // of their coefficients and the steps' terms they drop (made as level 1
  // needs them).
  double binom[8] = {};
  for (int i = 0; i <= p && i < 8; ++i) binom[i] = binomial(p, i);
  auto one_step = [&](size_t m, BlaStep& s, BlaModuli& e) {
    const ComplexValue hi = ref.hi[m], lo = ref.lo[m];
    s.a = ref.coef[m * (p - 1)];
    s.b = ComplexValue{1, 0};
    e.ea = coefficient_error(hi, lo, p, 1);
    if (t.quadratic) {
      s.c = p == 2 ? ComplexValue{1, 0} : ref.coef[m * (p - 1) + 1];
      e.ec = p == 2 ? 0 : coefficient_error(hi, lo, p, 2);
    }
    const double r = k * modulus(hi);
    // Dropped: binom(p, i) Z^(p - i) dz^i for i > 1 (linear) or 2, each
    // at most |dz| r^(i - 1) times the rest.
    const double zm = mod_up(hi) + mod_up(lo);
    double ta = 0;
    for (int i = t.quadratic ? 3 : 2; i <= p; ++i) {
      double v = i < 8 ? binom[i] : binomial(p, i);
      for (int j = 0; j < p - i; ++j) v *= zm;
      for (int j = 1; j < i; ++j) v *= r;
      ta += v;
    }
    e.ta = ta * kUp;
    e.r2 = r * r;
  };
  for (size_t j = 1; j < t.levels.size(); ++j) {
    const std::vector<BlaStep>& cur = t.levels[j];
    std::vector<BlaModuli>& out = t.moduli[j];
    out.resize(cur.size());
    for (size_t i = 0; i < cur.size(); ++i) {
      const BlaStep& s = cur[i];
      BlaModuli& e = out[i];
      // An entry that holds nowhere needs no bounds (nor do the ones it
      // is half of, which hold nowhere either).
      if (!(s.r2 > 0)) continue;
      BlaStep x0, y0;
      BlaModuli ex0, ey0;
      if (j == 1) {
        one_step(2 * i, x0, ex0);
        one_step(2 * i + 1, y0, ey0);
      }
      const BlaStep& x = j == 1 ? x0 : t.levels[j - 1][2 * i];
      const BlaStep& y = j == 1 ? y0 : t.levels[j - 1][2 * i + 1];
      const BlaModuli& ex = j == 1 ? ex0 : t.moduli[j - 1][2 * i];
      const BlaModuli& ey = j == 1 ? ey0 : t.moduli[j - 1][2 * i + 1];
      e.a = modulus_above(sum_sqrs(s.a));
      e.c = modulus_above(sum_sqrs(s.c));
      e.d = modulus_above(sum_sqrs(s.d));
      // The coefficients' errors, through the merge's products and sums
      // (build_bla): the halves' errors carried through the other half's
      // coefficients, and the merge's own roundings.
      const Bounded xa{mod_up(x.a), ex.ea}, xb{mod_up(x.b), ex.eb}, ya{mod_up(y.a), ey.ea}, yb{mod_up(y.b), ey.eb};
      e.ea = mul(ya, xa).e * kUp;
      e.eb = add(mul(ya, xb), yb).e * kUp;
      if (t.quadratic) {
        const Bounded xc{mod_up(x.c), ex.ec}, xd{mod_up(x.d), ex.ed}, xe{mod_up(x.e), ex.ee};
        const Bounded yc{mod_up(y.c), ey.ec}, yd{mod_up(y.d), ey.ed}, ye{mod_up(y.e), ey.ee};
        e.ec = add(mul(ya, xc), mul(yc, mul(xa, xa))).e * kUp;
        e.ed = add(add(mul(ya, xd), twice(mul(mul(yc, xa), xb))), mul(yd, xa)).e * kUp;
        e.ee = add(add(add(mul(ya, xe), mul(yc, mul(xb, xb))), mul(yd, xb)), ye).e * kUp;
      }
      // The exact halves' coefficients, at most:
      const double ax = xa.m + ex.ea, bx = xb.m + ex.eb, cx = mod_up(x.c) + ex.ec, dx = mod_up(x.d) + ex.ed,
                   ebx = mod_up(x.e) + ex.ee;
      const double ay = ya.m + ey.ea, cy = mod_up(y.c) + ey.ec, dy = (mod_up(y.d) + ey.ed) * tc;
      // The radius the bounds hold for: inside the map's own, x's, and
      // where x's exact value (its map and what it drops) stays inside y's.
      const double rx = std::sqrt(ex.r2), ry = std::sqrt(ey.r2);
      const double lin = ax + dx * tc + ex.ta;
      const double fixed = (bx + ebx * tc + ex.tb) * tc;
      const double room = ry - fixed;
      double rv = 0;
      if (room > 0 && rx > 0 && s.r2 > 0) {
        const double sw = t.quadratic ? 2 * room / (lin + std::sqrt(lin * lin + 4 * cx * room)) : room / lin;
        rv = std::min({std::sqrt(s.r2), rx, sw}) * (1 - 0x1p-40);
        for (int tries = 0; tries < 4 && !((cx * rv * rv + lin * rv + fixed) * kUp <= ry); ++tries) rv *= 1 - 0x1p-30;
        if (!((cx * rv * rv + lin * rv + fixed) * kUp <= ry)) rv = 0;
      }
      double ta, tb;
      if (t.quadratic) {
        // Dropped by the merge (x's value w = L + Q, |L| <= a s + b,
        // |Q| <= c s^2 + dd s + ee, y's terms of w^2 and w dc above second
        // order): at most s g(s) + pure, pure of third order in dc.
        const double a = ax, b = bx * tc, c = cx, dd = dx * tc, ee = ebx * tc * tc;
        const double pure = 2 * cy * b * ee + cy * ee * ee + dy * ee;
        const double k0 = 2 * cy * (a * ee + b * dd) + 2 * cy * dd * ee + dy * dd;
        const double k1 = 2 * cy * (a * dd + b * c) + cy * (dd * dd + 2 * c * ee) + dy * c;
        const double k2 = 2 * cy * a * c + 2 * cy * c * dd;
        const double k3 = cy * c * c;
        const double g = k0 + rv * (k1 + rv * (k2 + rv * k3));
        // y's map at x's exact value against at x's map: y's derivative
        // there (at most gy) times what x drops.
        const double wmax = (a + c * rv + dd) * rv + b + ee, tmax = ex.ta * rv + ex.tb * tc;
        const double gy = ay + dy + cy * (2 * wmax + tmax);
        ta = g + gy * ex.ta + ey.ta * (a + c * rv + dd + ex.ta);
        tb = (tc > 0 ? pure / tc : 0) + gy * ex.tb + ey.ta * (bx + ebx * tc + ex.tb) + ey.tb;
      } else {
        ta = ay * ex.ta + ey.ta * (ax + ex.ta);
        tb = ay * ex.tb + ey.ta * (bx + ex.tb) + ey.tb;
      }
      e.ta = ta * kUp;
      e.tb = tb * kUp;
      const bool finite_bounds = std::isfinite(e.ea + e.eb + e.ec + e.ed + e.ee + e.ta + e.tb);
      e.r2 = finite_bounds ? rv * rv * (1 - 0x1p-40) : 0;
    }
  }
}

}  // namespace deep

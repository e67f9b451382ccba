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

}  // namespace

BlaTable build_bla(const ReferenceOrbit& ref, int bailout, double dc_max, double eps, bool quadratic) {
  BlaTable t;
  t.quadratic = quadratic;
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
  const double k = quadratic ? (p == 2 ? 0x1p-8 : std::min(0x1p-8, std::sqrt(eps * p / (2 * binomial(p, 3)))))
                             : 2 * eps / (p - 1);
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

void add_moduli(BlaTable& t) {
  t.moduli.assign(t.levels.size(), {});
  for (size_t j = 0; j < t.levels.size(); ++j) {
    std::vector<BlaModuli>& m = t.moduli[j];
    m.reserve(t.levels[j].size());
    for (const BlaStep& s : t.levels[j])
      m.push_back(BlaModuli{modulus_above(sum_sqrs(s.a)), modulus_above(sum_sqrs(s.c)), modulus_above(sum_sqrs(s.d))});
  }
}

}  // namespace deep

#include "engine/deep/bla.h"
#include "engine/deep/error_bound.h"
#include "engine/deep/dd_mul.h"
#include "orbit/two_double.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "engine/worker_pool.h"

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

// Each map again in two doubles beside the stored one, with a bound on
// its distance from the exact map: the stored coefficients' errors are
// then their distance from it (about what the roundings made, not the sum
// of their moduli, which grows with the map's length many times faster).
struct Fine {
  TwoDoubleComplex v;
  double m = 0;  // at least |v|
  double e = 0;  // at least |v - exact|
};
struct FineMap {
  Fine a, b, c, d, e;
  bool made = false;
};
// Of the two-double operations (orbit/two_double.h), against the moduli of
// their operands: a product within 7 units of 2^-106 of each real product,
// a sum within 6 of their moduli; with the complex formulas' own sums,
// these bound the complex ones. tiny: what underflow can add.
constexpr double kFineMul = 0x1p-101, kFineAdd = 0x1p-102, kFineTiny = 0x1p-1000;
// The bounds' own roundings, each within 2^-53 (a few dozen in a row).
constexpr double kUp = 1 + 0x1p-40;
// At least |v| (sum_sqrs and the root each within a few units).
double mod_up(ComplexValue v) { return std::sqrt(sum_sqrs(v)) * (1 + 0x1p-50); }
double mod_up(const TwoDoubleComplex& v) {
  return (modulus_above(sum_sqrs(v.rounded())) * (1 + 0x1p-50) + std::fabs(v.re.lo) + std::fabs(v.im.lo)) *
         (1 + 0x1p-50);
}
Fine exact(ComplexValue v) { return Fine{TwoDoubleComplex(v), mod_up(v), 0}; }

// The moduli of the results are carried (no root per operation) and taken
// again once a map is made.
template <bool Fma>
inline Fine mul(const Fine& x, const Fine& y) {
  return {dd_mul<Fma>(x.v, y.v), x.m * y.m * (1 + kFineMul) * kUp,
          (x.m * y.e + x.e * y.m + x.e * y.e + kFineMul * x.m * y.m + kFineTiny) * kUp};
}
inline Fine add(const Fine& x, const Fine& y) {
  return {x.v + y.v, (x.m + y.m) * (1 + kFineAdd) * kUp, (x.e + y.e + kFineAdd * (x.m + y.m) + kFineTiny) * kUp};
}
inline Fine twice(const Fine& x) {
  return {TwoDoubleComplex{TwoDouble(2 * x.v.re.hi, 2 * x.v.re.lo), TwoDouble(2 * x.v.im.hi, 2 * x.v.im.lo)},
          2 * x.m, 2 * x.e};
}
inline void retake(Fine& x) { x.m = std::min(x.m, mod_up(x.v)); }
// At least the modulus of the exact value.
inline double above(const Fine& x) { return (x.m + x.e) * kUp; }
// At least the distance of the stored coefficient from the exact one: its
// distance from the two doubles (each part's difference rounded twice,
// the second part at most 2^-53 of the first) and theirs.
inline double stored_error(ComplexValue stored, const Fine& x) {
  const ComplexValue diff{(x.v.re.hi - stored.re) + x.v.re.lo, (x.v.im.hi - stored.im) + x.v.im.lo};
  return (modulus_above(sum_sqrs(diff)) * (1 + 0x1p-50) + 0x1p-104 * norm1(x.v.rounded()) + x.e) * kUp;
}
inline bool finite(const Fine& x) {
  return std::isfinite(x.v.re.hi + x.v.im.hi + x.v.re.lo + x.v.im.lo + x.e + x.m);
}

// y after x, as build_bla merges the stored maps.
template <bool Fma>
FineMap merge(const FineMap& x, const FineMap& y, bool quadratic) {
  FineMap s;
  s.a = mul<Fma>(y.a, x.a);
  s.b = add(mul<Fma>(y.a, x.b), y.b);
  if (quadratic) {
    s.c = add(mul<Fma>(y.a, x.c), mul<Fma>(y.c, mul<Fma>(x.a, x.a)));
    s.d = add(add(mul<Fma>(y.a, x.d), twice(mul<Fma>(mul<Fma>(y.c, x.a), x.b))), mul<Fma>(y.d, x.a));
    s.e = add(add(add(mul<Fma>(y.a, x.e), mul<Fma>(y.c, mul<Fma>(x.b, x.b))), mul<Fma>(y.d, x.b)), y.e);
    retake(s.c);
    retake(s.d);
    retake(s.e);
  } else {
    s.c = s.d = s.e = Fine{};
  }
  retake(s.a);
  retake(s.b);
  s.made = x.made && y.made;
  return s;
}

// binom(p, k) Z^(p - k) from Z = hi + lo.
Fine one_step_coefficient(const Fine& z, int p, int k) {
  Fine w = exact(ComplexValue{binomial(p, k), 0});
  for (int i = 0; i < p - k; ++i) w = mul<false>(w, z);
  retake(w);
  return w;
}

// A bound as a polynomial in u = s / r for s >= |dz| and a radius r,
// with non-negative coefficients, c[0] + c[1] u + c[2] u^2 + c[3] u^3,
// held for u <= 1 (the coefficients stay in range however small r): the
// powers above the cube fold into it (u^k <= u^3 there).
struct Cubic {
  double c[4] = {0, 0, 0, 0};
};
Cubic plus(const Cubic& x, const Cubic& y) {
  Cubic z;
  for (int i = 0; i < 4; ++i) z.c[i] = x.c[i] + y.c[i];
  return z;
}
Cubic scaled(double k, const Cubic& x) {
  Cubic z;
  for (int i = 0; i < 4; ++i) z.c[i] = k * x.c[i];
  return z;
}
Cubic times(const Cubic& x, const Cubic& y) {
  double w[7] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) w[i + j] += x.c[i] * y.c[j];
  return Cubic{{w[0], w[1], w[2], w[3] + w[4] + w[5] + w[6]}};
}
// y(w(u)) for the cubic y, held for v <= 1, at v <= w(u) <= 1.
Cubic compose(const Cubic& y, const Cubic& w) {
  Cubic acc;
  acc.c[0] = y.c[3];
  for (int k = 2; k >= 0; --k) {
    acc = times(acc, w);
    acc.c[0] += y.c[k];
  }
  return acc;
}
// The cubic in u = s / r of one in s / rx (r <= rx, q >= r / rx).
Cubic narrowed(const Cubic& x, double q) {
  return Cubic{{x.c[0], x.c[1] * q, x.c[2] * q * q, x.c[3] * q * q * q}};
}
Cubic dropped_of(const BlaModuli& m, double tc) { return Cubic{{m.tb * tc, m.t1, m.t2, m.t3}}; }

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

namespace {

// add_moduli's pieces: what every entry reads.
struct ModuliBuild {
  BlaTable& t;
  const ReferenceOrbit& ref;
  int p;
  double tc, k;
  double binom[8] = {};

  ModuliBuild(BlaTable& table, const ReferenceOrbit& orbit)
      : t(table), ref(orbit), p(orbit.power), tc(table.dc_max), k(first_radius(p, table.eps, table.quadratic)) {
    for (int i = 0; i <= p && i < 8; ++i) binom[i] = binomial(p, i);
  }

  // Level 0: the one-step map at m in two doubles, from the exact orbit's
  // hi + lo, and the step's terms it drops.
  void one_step(size_t m, FineMap& f, BlaModuli& e) const {
    const ComplexValue hi = ref.hi[m], lo = ref.lo[m];
    Fine z{TwoDoubleComplex{TwoDouble(hi.re, lo.re), TwoDouble(hi.im, lo.im)}, 0, 0};
    z.m = mod_up(z.v);
    f.a = p == 2 ? twice(z) : one_step_coefficient(z, p, 1);
    f.b = exact(ComplexValue{1, 0});
    f.c = f.d = f.e = exact(ComplexValue{0, 0});
    if (t.quadratic) f.c = p == 2 ? exact(ComplexValue{1, 0}) : one_step_coefficient(z, p, 2);
    f.made = true;
    const double r = k * modulus(hi);
    // Dropped: binom(p, i) Z^(p - i) dz^i for i > 1 (linear) or 2.
    const double zm = z.m;
    double w[4] = {};  // the coefficient of s^i, the powers above the cube folded at r
    for (int i = t.quadratic ? 3 : 2; i <= p; ++i) {
      double v = i < 8 ? binom[i] : binomial(p, i);
      for (int j = 0; j < p - i; ++j) v *= zm;
      for (int j = 3; j < i; ++j) v *= r;
      w[std::min(i, 3)] += v;
    }
    e.t1 = 0;
    e.t2 = w[2] * r * r * kUp;
    e.t3 = w[3] * r * r * r * kUp;
    e.inv_r = r > 0 ? 1 / r * kUp : 0;
    e.ta = (e.t2 * r + e.t3 * r * r) * kUp;
    e.tb = 0;
    e.r2 = r * r;
  }

  // Entry i of level j from its halves (their two-double maps fx, fy; at
  // level 1 made here from the orbit); f: its own.
  template <bool Fma>
  void entry(size_t j, size_t i, const FineMap* fx_below, const FineMap* fy_below, FineMap& f) const {
    const BlaStep& s = t.levels[j][i];
    BlaModuli& e = t.moduli[j][i];
    f = FineMap{};
    // An entry that holds nowhere needs no bounds (nor do the ones it is
    // half of, which hold nowhere either).
    if (!(s.r2 > 0)) return;
    FineMap fx0, fy0;
    BlaModuli ex0, ey0;
    if (j == 1) {
      one_step(2 * i, fx0, ex0);
      one_step(2 * i + 1, fy0, ey0);
    }
    const FineMap& fx = j == 1 ? fx0 : *fx_below;
    const FineMap& fy = j == 1 ? fy0 : *fy_below;
    const BlaModuli& ex = j == 1 ? ex0 : t.moduli[j - 1][2 * i];
    const BlaModuli& ey = j == 1 ? ey0 : t.moduli[j - 1][2 * i + 1];
    f = merge<Fma>(fx, fy, t.quadratic);
    e.a = modulus_above(sum_sqrs(s.a));
    e.c = modulus_above(sum_sqrs(s.c));
    e.d = modulus_above(sum_sqrs(s.d));
    e.ea = stored_error(s.a, f.a);
    e.eb = stored_error(s.b, f.b);
    if (t.quadratic) {
      e.ec = stored_error(s.c, f.c);
      e.ed = stored_error(s.d, f.d);
      e.ee = stored_error(s.e, f.e);
    }
    // The exact halves' coefficients, at most:
    const double ax = above(fx.a), bx = above(fx.b), cx = above(fx.c), dx = above(fx.d), ebx = above(fx.e);
    const double ay = above(fy.a), cy = above(fy.c), dy = above(fy.d) * tc;
    // The radius the bounds hold for: inside the map's own, x's, and
    // where x's exact value (its map and what it drops) stays inside y's.
    const double rx = std::sqrt(ex.r2), ry = std::sqrt(ey.r2);
    const double lin = ax + dx * tc + ex.ta;
    const double fixed = (bx + ebx * tc + ex.tb) * tc;
    const double room = ry - fixed;
    double rv = 0;
    if (room > 0 && rx > 0 && f.made) {
      const double sw = t.quadratic ? 2 * room / (lin + std::sqrt(lin * lin + 4 * cx * room)) : room / lin;
      rv = std::min({std::sqrt(s.r2), rx, sw}) * (1 - 0x1p-40);
      for (int tries = 0; tries < 4 && !((cx * rv * rv + lin * rv + fixed) * kUp <= ry); ++tries) rv *= 1 - 0x1p-30;
      if (!((cx * rv * rv + lin * rv + fixed) * kUp <= ry)) rv = 0;
    }
    // What the merge drops, for |dz| <= s <= rv (in u = s / rv): x's
    // value is w = L + Q + X (its kept terms and those it drops; Q = 0 for
    // linear maps); y's map at w keeps A_y L + B_y dc (and the terms of
    // second order of A_y Q, C_y L^2, D_y L dc, E_y dc^2), drops the rest
    // of A_y w, C_y w^2 and D_y w dc, and its own dropped terms at w
    // (w <= ry, the radius's condition).
    if (rv > 0) {
      const Cubic l{{bx * tc, ax * rv, 0, 0}};
      const Cubic xd = narrowed(dropped_of(ex, tc), rv * ex.inv_r), yd = dropped_of(ey, tc);
      Cubic drop, w;
      if (t.quadratic) {
        const Cubic q{{ebx * tc * tc, dx * tc * rv, cx * rv * rv, 0}};
        const Cubic qx = plus(q, xd);
        w = plus(l, qx);
        drop = plus(scaled(ay, xd), plus(scaled(cy, plus(scaled(2, times(l, qx)), times(qx, qx))), scaled(dy, qx)));
      } else {
        w = plus(l, xd);
        drop = scaled(ay, xd);
      }
      drop = plus(drop, compose(yd, scaled(ey.inv_r, w)));
      e.t1 = drop.c[1] * kUp;
      e.t2 = drop.c[2] * kUp;
      e.t3 = drop.c[3] * kUp;
      e.tb = tc > 0 ? drop.c[0] / tc * kUp : 0;
      e.inv_r = 1 / rv * kUp;
      e.ta = (e.t1 + e.t2 + e.t3) * e.inv_r * kUp;
    }
    const bool finite_bounds = finite(f.a) && finite(f.b) && finite(f.c) && finite(f.d) && finite(f.e) &&
                               std::isfinite(e.ea + e.eb + e.ec + e.ed + e.ee + e.ta + e.tb + e.t1 + e.t2 + e.t3 + e.inv_r);
    e.r2 = finite_bounds ? rv * rv * (1 - 0x1p-40) : 0;
  }

  // Levels from .. to of the entries that stand on level-0 entries
  // [first << to, (first + count) << to); below: the two-double maps of
  // level from - 1 there (none for from = 1); they become level to's.
  template <bool Fma>
  void levels(size_t from, size_t to, size_t first, size_t count, std::vector<FineMap>& below,
              std::vector<FineMap>& scratch) const {
    for (size_t j = from; j <= to; ++j) {
      const size_t lo = first << (to - j), n = t.levels[j].size();
      const size_t hi = std::min(n, (first + count) << (to - j));
      scratch.assign(hi > lo ? hi - lo : 0, FineMap{});
      for (size_t i = lo; i < hi; ++i) {
        const FineMap* fx = j == 1 ? nullptr : &below[2 * (i - lo)];
        entry<Fma>(j, i, fx, j == 1 ? nullptr : fx + 1, scratch[i - lo]);
      }
      below.swap(scratch);
    }
  }
};

// The lower levels in blocks of 2^split steps, side by side (each entry
// stands on its own block's entries alone), handed out in turn; tops: each
// block's map of level split.
struct Blocks {
  const ModuliBuild& mb;
  size_t split, count;
  std::vector<FineMap> tops;
  std::atomic<size_t> next{0};
};

template <bool Fma>
void take_blocks(Blocks& k) {
  std::vector<FineMap> below, scratch;
  for (size_t b; (b = k.next.fetch_add(1)) < k.count;) {
    below.clear();
    k.mb.levels<Fma>(1, k.split, b, 1, below, scratch);
    if (!below.empty()) k.tops[b] = below[0];
  }
}

// Built for units with the fused multiply-add, everything inlined (each
// thread runs it).
__attribute__((target("fma"), flatten)) void take_blocks_fma(Blocks& k) { take_blocks<true>(k); }

template <bool Fma>
void build_moduli(ModuliBuild& mb, int most) {
  BlaTable& t = mb.t;
  const size_t top = t.levels.size() - 1;
  const size_t steps = t.levels[1].size() * 2;
  const int threads = steps < (1u << 14) ? 1 : std::max(1, std::min(most > 0 ? most : default_thread_count(), 16));
  size_t split = 1;
  while (split < top && (steps >> (split + 1)) >= static_cast<size_t>(8 * threads)) ++split;
  // The last block holds the tail (no entry of level split); the upper
  // levels, few, come after the blocks.
  Blocks k{mb, split, t.levels[split].size() + 1, {}};
  k.tops.resize(k.count);
  void (*const take)(Blocks&) = Fma ? &take_blocks_fma : &take_blocks<false>;
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(take, std::ref(k));
  take(k);
  for (std::thread& th : pool) th.join();
  if (split < top) {
    k.tops.resize(t.levels[split].size());
    std::vector<FineMap> scratch;
    mb.levels<Fma>(split + 1, top, 0, 2, k.tops, scratch);
  }
}

__attribute__((target("fma"), flatten)) void build_moduli_fma(ModuliBuild& mb, int most) {
  build_moduli<true>(mb, most);
}

}  // namespace

void add_moduli(BlaTable& t, const ReferenceOrbit& ref, int threads) {
  t.moduli.assign(t.levels.size(), {});
  if (t.empty()) return;
  for (size_t j = 1; j < t.levels.size(); ++j) t.moduli[j].resize(t.levels[j].size());
  ModuliBuild mb(t, ref);
  static const bool fma = __builtin_cpu_supports("fma");
  if (fma) {
    build_moduli_fma(mb, threads);
  } else {
    build_moduli<false>(mb, threads);
  }
}

}  // namespace deep

// The two-double recount on the vector lanes, built for every instruction
// set that Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/deep/recount_lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cstdint>

#include "engine/deep/error_bound.h"
#include "engine/deep/power.h"
#include "engine/deep/recount_lanes.h"
#include "hwy/highway.h"
#include "engine/deep/load_complex-inl.h"
#include "engine/deep/bound_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace deep {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<double>;
using DI = hn::RebindToSigned<DF>;
using V = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using M = hn::Mask<DF>;

constexpr int kMaxLanes = 16;
constexpr int64_t kAbortEvery = 1024;
// A unit of the two-double operations, as the scalar recount takes it.
constexpr double kTwoDoubleUnit = 0x1p-104;

// A two-double per lane, and its operations as orbit/two_double.h and the
// scalar recount make them (the product's error exact, by the fused
// multiply-add or by Dekker's halves: the same double either way).
struct VD {
  V hi, lo;
};
HWY_INLINE VD TwoSum(V a, V b) {
  const V s = hn::Add(a, b);
  const V bb = hn::Sub(s, a);
  return {s, hn::Add(hn::Sub(a, hn::Sub(s, bb)), hn::Sub(b, bb))};
}
HWY_INLINE VD QuickTwoSum(V a, V b) {
  const V s = hn::Add(a, b);
  return {s, hn::Sub(b, hn::Sub(s, a))};
}
HWY_INLINE V ProductError(V a, V b, V p) {
#if HWY_NATIVE_FMA
  return hn::MulSub(a, b, p);
#else
  const DF d;
  const V split = hn::Set(d, 134217729.0);
  const V ta = hn::Mul(split, a), tb = hn::Mul(split, b);
  const V ah = hn::Sub(ta, hn::Sub(ta, a)), al = hn::Sub(a, ah);
  const V bh = hn::Sub(tb, hn::Sub(tb, b)), bl = hn::Sub(b, bh);
  return hn::Add(hn::Add(hn::Add(hn::Sub(hn::Mul(ah, bh), p), hn::Mul(ah, bl)), hn::Mul(al, bh)), hn::Mul(al, bl));
#endif
}
HWY_INLINE VD Add(const VD& a, const VD& b) {
  const VD s = TwoSum(a.hi, b.hi);
  return QuickTwoSum(s.hi, hn::Add(s.lo, hn::Add(a.lo, b.lo)));
}
HWY_INLINE VD Neg(const VD& a) { return {hn::Neg(a.hi), hn::Neg(a.lo)}; }
HWY_INLINE VD Mul(const VD& a, const VD& b) {
  const V p = hn::Mul(a.hi, b.hi);
  const V e = hn::Add(ProductError(a.hi, b.hi, p), hn::Add(hn::Mul(a.hi, b.lo), hn::Mul(a.lo, b.hi)));
  return QuickTwoSum(p, e);
}
HWY_INLINE VD Select(M m, const VD& a, const VD& b) {
  return {hn::IfThenElse(m, a.hi, b.hi), hn::IfThenElse(m, a.lo, b.lo)};
}

struct VC {
  VD re, im;
};
HWY_INLINE VC Add(const VC& a, const VC& b) { return {Add(a.re, b.re), Add(a.im, b.im)}; }
HWY_INLINE VC Mul(const VC& a, const VC& b) {
  return {Add(Mul(a.re, b.re), Neg(Mul(a.im, b.im))), Add(Mul(a.re, b.im), Mul(a.im, b.re))};
}
HWY_INLINE VC Select(M m, const VC& a, const VC& b) { return {Select(m, a.re, b.re), Select(m, a.im, b.im)}; }

double Binomial(int p, int k) {
  double v = 1;
  for (int i = 1; i <= k; ++i) v = v * (p - k + i) / i;
  return v;
}

// The lanes' state between passes, as arrays.
struct State {
  HWY_ALIGN double dz[4][kMaxLanes];  // re hi, re lo, im hi, im lo
  HWY_ALIGN double dc[4][kMaxLanes];
  HWY_ALIGN double err[kMaxLanes], doubt[kMaxLanes], dc1[kMaxLanes], live[kMaxLanes], flag[kMaxLanes];
  HWY_ALIGN int64_t at[kMaxLanes], last[kMaxLanes], step[kMaxLanes];
};

// A vector of lanes in registers.
struct Group {
  VC dz, dc, big, zt;
  V err, doubt, dc1;
  VI at, last, step;
  M live;
  // Of the pass under way: |z|, the error of z.
  V zabs, ez;
};

template <int P>
HWY_INLINE VC LoadBig(const double* HWY_RESTRICT tab, const int64_t* HWY_RESTRICT at) {
  const DF d;
  VC b;
  LoadComplex(d, tab, at, b.re.hi, b.im.hi);
  LoadComplex(d, tab + 2, at, b.re.lo, b.im.lo);
  return b;
}

template <int P>
HWY_INLINE Group LoadGroup(const State& s, int o, const double* HWY_RESTRICT tab) {
  const DF d;
  const DI di;
  Group g;
  g.dz = VC{{hn::Load(d, s.dz[0] + o), hn::Load(d, s.dz[1] + o)}, {hn::Load(d, s.dz[2] + o), hn::Load(d, s.dz[3] + o)}};
  g.dc = VC{{hn::Load(d, s.dc[0] + o), hn::Load(d, s.dc[1] + o)}, {hn::Load(d, s.dc[2] + o), hn::Load(d, s.dc[3] + o)}};
  g.err = hn::Load(d, s.err + o);
  g.doubt = hn::Load(d, s.doubt + o);
  g.dc1 = hn::Load(d, s.dc1 + o);
  g.at = hn::Load(di, s.at + o);
  g.last = hn::Load(di, s.last + o);
  g.step = hn::Load(di, s.step + o);
  g.live = hn::Ne(hn::Load(d, s.live + o), hn::Zero(d));
  g.big = LoadBig<P>(tab, s.at + o);
  g.zt = Add(g.big, g.dz);
  return g;
}

HWY_INLINE void StoreGroup(const Group& g, State& s, int o) {
  const DF d;
  const DI di;
  hn::Store(g.dz.re.hi, d, s.dz[0] + o);
  hn::Store(g.dz.re.lo, d, s.dz[1] + o);
  hn::Store(g.dz.im.hi, d, s.dz[2] + o);
  hn::Store(g.dz.im.lo, d, s.dz[3] + o);
  hn::Store(g.err, d, s.err + o);
  hn::Store(g.doubt, d, s.doubt + o);
  hn::Store(g.at, di, s.at + o);
  hn::Store(g.last, di, s.last + o);
}

// Up to `passes` passes of NV vectors of lanes, without the count test
// (the caller bounds `passes` so). Returns the passes made; `escaped` when
// a lane's escape test ended it (flag set, the doubt of that test taken,
// nothing else of the pass made). The state is written back in every case.
// One pass, as the scalar recount makes it: the doubt of the escape test on
// z = Z + dz rounded, the test, the rebase (|z| < |dz| or at the
// reference's last value), the bound's step and dz's.
template <int P, int NV>
HWY_NOINLINE int Spin(const RecountLaneJob& j, State& s, int passes, bool& escaped) {
  const DF d;
  const DI di;
  constexpr int W = static_cast<int>(hn::MaxLanes(DF()));
  const double* HWY_RESTRICT tab = j.table;
  const V bail = hn::Set(d, j.bailout), zero = hn::Zero(d), one = hn::Set(d, 1.0), two = hn::Set(d, 2.0);
  const V unit = hn::Set(d, kUnit), tdu = hn::Set(d, kTwoDoubleUnit), tdu2 = hn::Set(d, 2 * kTwoDoubleUnit);
  const V eight_u = hn::Set(d, j.bound_scale * 8 * kUnit), margin = hn::Set(d, 1 + 0x1p-50);
  const V kstep = hn::Set(d, j.step_rounding), kref = hn::Set(d, j.reference_rounding);
  const V dcterms = hn::Set(d, kDcTerms), power = hn::Set(d, static_cast<double>(P));
  const VI rebase_at = hn::Set(di, j.rebase_at), rebase_last = hn::Set(di, j.rebase_last_at);
  HWY_ALIGN int64_t rb_at[W];
  for (int i = 0; i < W; ++i) rb_at[i] = j.rebase_at;
  const VC rebase_big = LoadBig<P>(tab, rb_at);
  HWY_ALIGN int64_t ats[W];
  Group g[NV];
  for (int v = 0; v < NV; ++v) g[v] = LoadGroup<P>(s, v * W, tab);
  auto n1 = [](V r, V i) { return hn::Add(hn::Abs(r), hn::Abs(i)); };

  int made = 0;
  escaped = false;
  for (; made < passes; ++made) {
    M out[NV];
    bool any = false;
    for (int v = 0; v < NV; ++v) {
      Group& x = g[v];
      const V zr = x.zt.re.hi, zi = x.zt.im.hi;
      const V zz = hn::Add(hn::Mul(zr, zr), hn::Mul(zi, zi));
      x.zabs = ModulusAbove(d, zz, x.live);
      const V z1 = n1(zr, zi);
      x.ez = hn::Add(hn::Add(x.err, hn::Mul(unit, z1)), hn::Mul(tdu, z1));
      const V m = hn::Add(hn::Mul(hn::Add(hn::Mul(two, x.zabs), x.ez), x.ez), hn::Mul(eight_u, zz));
      const M in_doubt = hn::And(x.live, hn::Not(hn::Gt(hn::Abs(hn::Sub(zz, bail)), m)));
      x.doubt = hn::IfThenElse(in_doubt, one, x.doubt);
      out[v] = hn::And(x.live, hn::Not(hn::Lt(zz, bail)));
      any |= !hn::AllFalse(d, out[v]);
    }
    if (any) {
      for (int v = 0; v < NV; ++v) hn::Store(hn::VecFromMask(d, out[v]), d, s.flag + v * W);
      escaped = true;
      break;
    }
    for (int v = 0; v < NV; ++v) {
      Group& x = g[v];
      const V zr = x.zt.re.hi, zi = x.zt.im.hi;
      const V dr = x.dz.re.hi, dim = x.dz.im.hi;
      const V zz = hn::Add(hn::Mul(zr, zr), hn::Mul(zi, zi));
      const M near = hn::Lt(zz, hn::Add(hn::Mul(dr, dr), hn::Mul(dim, dim)));
      const M rb = hn::And(x.live, hn::Or(near, hn::RebindMask(d, hn::Eq(x.at, x.last))));
      if (!hn::AllFalse(d, rb)) {
        x.dz = Select(rb, x.zt, x.dz);
        x.at = hn::IfThenElse(hn::RebindMask(di, rb), rebase_at, x.at);
        x.last = hn::IfThenElse(hn::RebindMask(di, rb), rebase_last, x.last);
        x.big = Select(rb, rebase_big, x.big);
        x.err = hn::IfThenElse(rb, hn::Add(x.err, hn::Mul(tdu2, n1(zr, zi))), x.err);
      }
      // dz' = sum over m = 1 .. P of C(P, m) Z^(P-m) dz^m + dc, by Horner.
      VC acc;
      if constexpr (P == 2) {
        const VC twice{{hn::Mul(two, x.big.re.hi), hn::Mul(two, x.big.re.lo)},
                       {hn::Mul(two, x.big.im.hi), hn::Mul(two, x.big.im.lo)}};
        acc = Add(twice, x.dz);
      } else {
        VC pw[P];
        VC zp = x.big;
        for (int m = P - 1; m >= 1; --m) {
          const VD b{hn::Set(d, Binomial(P, m)), zero};
          pw[m] = VC{Mul(zp.re, b), Mul(zp.im, b)};
          if (m > 1) zp = Mul(zp, x.big);
        }
        acc = Add(pw[P - 1], x.dz);
        for (int m = P - 2; m >= 1; --m) acc = Add(pw[m], Mul(acc, x.dz));
      }
      const V dd = hn::Mul(n1(x.dz.re.hi, x.dz.im.hi), margin);
      const V b1 = hn::Mul(n1(x.big.re.hi, x.big.im.hi), margin);
      // The same Horner on moduli: what the roundings are measured against.
      V h = hn::Add(hn::Mul(power, b1), dd);
      V bp = b1;
      for (int m = 2; m < P; ++m) {
        h = hn::Add(hn::Mul(hn::Mul(hn::Set(d, Binomial(P, m)), bp), b1), hn::Mul(h, dd));
        bp = hn::Mul(bp, b1);
      }
      const V mm = hn::Add(x.zabs, x.ez);
      V grow = power;
      for (int k = 1; k < P; ++k) grow = hn::Mul(grow, mm);
      x.err = hn::Add(hn::Add(hn::Mul(grow, x.err), hn::Mul(kstep, hn::Add(hn::Mul(h, dd), hn::Mul(dcterms, x.dc1)))),
                      hn::Mul(hn::Mul(kref, bp), b1));
      x.dz = Add(Mul(acc, x.dz), x.dc);
      x.at = hn::Add(x.at, x.step);
      hn::Store(x.at, di, ats);
      x.big = LoadBig<P>(tab, ats);
      x.zt = Add(x.big, x.dz);
    }
  }
  for (int v = 0; v < NV; ++v) StoreGroup(g[v], s, v * W);
  return made;
}

template <int P, int NV>
bool RunNV(const RecountLaneJob& j, const RecountWalk* walks, int count, RecountResult* out) {
  constexpr int W = static_cast<int>(hn::MaxLanes(DF()));
  constexpr int L = W * NV;
  static_assert(L <= kMaxLanes, "lanes");
  constexpr int64_t S = 2 * (P + 1);
  State s;
  int64_t n[L];
  int slot[L];
  bool live[L];
  int next = 0;
  auto put = [&](int i) {
    if (next >= count) {
      for (auto* a : {s.dz[0], s.dz[1], s.dz[2], s.dz[3], s.dc[0], s.dc[1], s.dc[2], s.dc[3]}) a[i] = 0;
      s.err[i] = s.doubt[i] = s.dc1[i] = s.live[i] = 0;
      // A free lane stands on the rebase target's start: its reads stay
      // inside the table.
      s.at[i] = j.rebase_at;
      s.last[i] = j.rebase_last_at;
      s.step[i] = 0;
      n[i] = 0;
      live[i] = false;
      return;
    }
    const RecountWalk& w = walks[next];
    slot[i] = next++;
    s.dz[0][i] = w.dz.re.hi;
    s.dz[1][i] = w.dz.re.lo;
    s.dz[2][i] = w.dz.im.hi;
    s.dz[3][i] = w.dz.im.lo;
    s.dc[0][i] = w.dc.re.hi;
    s.dc[1][i] = w.dc.re.lo;
    s.dc[2][i] = w.dc.im.hi;
    s.dc[3][i] = w.dc.im.lo;
    s.err[i] = w.err;
    s.doubt[i] = 0;
    s.dc1[i] = w.dc1;
    s.live[i] = 1;
    s.at[i] = w.at;
    s.last[i] = w.last_at;
    s.step[i] = S;
    n[i] = w.n;
    live[i] = true;
  };
  auto finish = [&](int i) {
    RecountResult& r = out[slot[i]];
    r.n_color = n[i] + 1;
    // z as the pass that ended the walk saw it.
    const TwoDouble re = TwoDouble(j.table[s.at[i]], j.table[s.at[i] + 2]) + TwoDouble(s.dz[0][i], s.dz[1][i]);
    const TwoDouble im = TwoDouble(j.table[s.at[i] + 1], j.table[s.at[i] + 3]) + TwoDouble(s.dz[2][i], s.dz[3][i]);
    r.z = ComplexValue{re.hi, im.hi};
    r.certain = s.doubt[i] == 0;
    r.bound = s.err[i];
  };
  int live_count = 0;
  for (int i = 0; i < L; ++i) {
    put(i);
    live_count += live[i];
  }
  while (live_count > 0) {
    if (j.abort && j.abort->load(std::memory_order_relaxed)) return false;
    // The count test before the next pass, lane by lane.
    int64_t bound = kAbortEvery;
    for (int i = 0; i < L; ++i) {
      while (live[i] && !(n[i] < j.maxit)) {
        finish(i);
        put(i);
        live_count -= !live[i];
      }
      if (live[i]) bound = std::min(bound, j.maxit - n[i]);
    }
    if (live_count == 0) break;
    bool escaped = false;
    const int made = Spin<P, NV>(j, s, static_cast<int>(bound), escaped);
    for (int i = 0; i < L; ++i) n[i] += made;
    if (!escaped) continue;
    for (int i = 0; i < L; ++i) {
      if (!live[i] || s.flag[i] == 0) continue;
      finish(i);
      put(i);
      live_count -= !live[i];
    }
  }
  return true;
}

template <int P>
bool RunP(const RecountLaneJob& j, const RecountWalk* walks, int count, RecountResult* out) {
  // One vector while the pixels fit in it; two hide each other's latency.
  constexpr int W = static_cast<int>(hn::MaxLanes(DF()));
  if (count <= W || 2 * W > kMaxLanes) return RunNV<P, 1>(j, walks, count, out);
  return RunNV<P, 2>(j, walks, count, out);
}

bool Run(const RecountLaneJob& j, const RecountWalk* walks, int count, RecountResult* out) {
  return with_power(j.power, [&](auto p) { return RunP<decltype(p)::value>(j, walks, count, out); });
}

}  // namespace HWY_NAMESPACE
}  // namespace deep
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace deep {
HWY_EXPORT(Run);

bool recount_on_lanes(const RecountLaneJob& job, const RecountWalk* walks, int count, RecountResult* out) {
  return HWY_DYNAMIC_DISPATCH(Run)(job, walks, count, out);
}
}  // namespace deep
#endif

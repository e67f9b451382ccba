// The lanes of the Phoenix map's perturbed steps, built for every
// instruction set that Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/deep/pair_lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cstdint>

#include "engine/deep/pair_lanes.h"
#include "hwy/highway.h"
#include "engine/deep/load_complex-inl.h"

HWY_BEFORE_NAMESPACE();
namespace deep {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors in flight, to hide each other's latency: two of up to four
// lanes, one of eight (more lanes in a group wait longer on its last
// pixel and leave their spin more often).
template <class D>
constexpr int kNV = hn::MaxLanes(D()) >= 8 ? 1 : 2;
constexpr int kMaxLanes = 16;
constexpr int64_t kAbortEvery = 1024;
constexpr int64_t S = kPairStride;


// A lane's state in registers.
template <class D>
struct Lane {
  hn::Vec<D> dr, di, d2r, d2i, zr, zi, cr, ci;
  hn::Vec<D> hr, hi, lr, li;  // the entry's Z (hi and lo parts), carried from the pass before
};

// Up to `passes` passes of two vectors of lanes, without the count test
// (the caller bounds `passes`). Per pass, as the scalar walk:
//   the escape test on z; a rebase onto the start when z is nearer it than
//   the reference value (in both offsets) or at the reference's last value;
//   leave when the offsets are small enough for a skip;
//   dt = dz (a + dz) + dc, dz' = dt (b + dt) + (-1/2) dz2 + dc, dz2' = dt;
//   z = hi + (lo + dz') of the next entry.
// why: 0 all made; 1 a lane must leave before the pass (flag set; its
// rebase, if any, made); 2 a lane's offsets need extended exponents (flag
// set, the pass made).
template <class D>
HWY_NOINLINE int Spin(D d, const double* HWY_RESTRICT tab, double* HWY_RESTRICT st, int64_t* HWY_RESTRICT at,
                      int64_t* HWY_RESTRICT reb, const double* HWY_RESTRICT livef, double* HWY_RESTRICT flag,
                      const PairLaneJob& j, int passes, int& why) {
  const hn::RebindToSigned<D> dI;
  using V = hn::Vec<D>;
  using VI = hn::Vec<decltype(dI)>;
  using M = hn::Mask<D>;
  constexpr int W = static_cast<int>(hn::MaxLanes(d));
  constexpr int L = W * kNV<D>;
  const V bail = hn::Set(d, j.bailout), tiny_below = hn::Set(d, j.switch_below);
  const V below_max = hn::Set(d, j.below_max);
  const V zero = hn::Zero(d), mhalf = hn::Set(d, -0.5), half = hn::Set(d, 0.5), two = hn::Set(d, 2.0);
  // The start's parts, which every rebase test subtracts.
  const V h0r = hn::Set(d, tab[0]), h0i = hn::Set(d, tab[1]), l0r = hn::Set(d, tab[2]), l0i = hn::Set(d, tab[3]);
  const V s0r = hn::Set(d, tab[4]), s0i = hn::Set(d, tab[5]);
  const VI start = hn::Zero(dI), lastv = hn::Set(dI, j.last * S), stride = hn::Set(dI, S), one = hn::Set(dI, 1);
  Lane<D> v[kNV<D>];
  VI atv[kNV<D>], rebv[kNV<D>];
  HWY_ALIGN int64_t e[kNV<D>][W], en[kNV<D>][W];
  M live[kNV<D>];
  for (int q = 0; q < kNV<D>; ++q) {
    double* b = st + q * W;
    v[q].dr = hn::Load(d, b);
    v[q].di = hn::Load(d, b + L);
    v[q].d2r = hn::Load(d, b + 2 * L);
    v[q].d2i = hn::Load(d, b + 3 * L);
    v[q].zr = hn::Load(d, b + 4 * L);
    v[q].zi = hn::Load(d, b + 5 * L);
    v[q].cr = hn::Load(d, b + 6 * L);
    v[q].ci = hn::Load(d, b + 7 * L);
    atv[q] = hn::Load(dI, at + q * W);
    rebv[q] = hn::Load(dI, reb + q * W);
    live[q] = hn::Ne(hn::Load(d, livef + q * W), zero);
    hn::Store(atv[q], dI, e[q]);
    LoadComplex(d, tab, e[q], v[q].hr, v[q].hi);
    LoadComplex(d, tab + 2, e[q], v[q].lr, v[q].li);
  }
  auto sq = [&](V r, V i) { return hn::Add(hn::Mul(r, r), hn::Mul(i, i)); };
  auto mulr = [&](V ar, V ai, V br, V bi) { return hn::Sub(hn::Mul(ar, br), hn::Mul(ai, bi)); };
  auto muli = [&](V ar, V ai, V br, V bi) { return hn::Add(hn::Mul(ar, bi), hn::Mul(ai, br)); };

  int made = 0;
  why = 0;
  for (; made < passes; ++made) {
    M out[kNV<D>];
    bool any = false;
    for (int q = 0; q < kNV<D>; ++q) {
      out[q] = hn::And(live[q], hn::Not(hn::Lt(sq(v[q].zr, v[q].zi), bail)));
      any = any || !hn::AllFalse(d, out[q]);
    }
    if (any) {
      for (int q = 0; q < kNV<D>; ++q) hn::Store(hn::VecFromMask(d, out[q]), d, flag + q * W);
      why = 1;
      break;
    }
    // Rebases, then the size test on the offsets they leave.
    for (int q = 0; q < kNV<D>; ++q) {
      Lane<D>& x = v[q];
      const V tr = hn::Add(hn::Add(hn::Sub(x.hr, h0r), hn::Sub(x.lr, l0r)), x.dr);
      const V ti = hn::Add(hn::Add(hn::Sub(x.hi, h0i), hn::Sub(x.li, l0i)), x.di);
      const V size1 = sq(tr, ti), size_here = hn::Add(sq(x.dr, x.di), sq(x.d2r, x.d2i));
      const auto ati = hn::RebindMask(d, hn::Eq(atv[q], lastv));
      const auto ats = hn::RebindMask(d, hn::Eq(atv[q], start));
      // The z part of the offsets from the start alone at or above the
      // offsets kept: the start is not nearer (the z2 part cannot lower the
      // sum), so z2 is read only where a lane may rebase.
      const M maybe = hn::And(live[q], hn::AndNot(ats, hn::Or(ati, hn::Not(hn::Ge(size1, size_here)))));
      V kept = size_here;
      if (!hn::AllFalse(d, maybe)) {
        hn::Store(atv[q], dI, e[q]);
        V zr2, zi2;
        LoadComplex(d, tab + 4, e[q], zr2, zi2);
        const V t2r = hn::Add(hn::Sub(zr2, s0r), x.d2r);
        const V t2i = hn::Add(hn::Sub(zi2, s0i), x.d2i);
        const V size_to = hn::Add(size1, sq(t2r, t2i));
        const M nearer = hn::Lt(size_to, size_here);
        const M rb = hn::And(live[q], hn::AndNot(ats, hn::Or(ati, nearer)));
        x.dr = hn::IfThenElse(rb, tr, x.dr);
        x.di = hn::IfThenElse(rb, ti, x.di);
        x.d2r = hn::IfThenElse(rb, t2r, x.d2r);
        x.d2i = hn::IfThenElse(rb, t2i, x.d2i);
        const auto rbi = hn::RebindMask(dI, rb);
        atv[q] = hn::IfThenElse(rbi, start, atv[q]);
        x.hr = hn::IfThenElse(rb, h0r, x.hr);
        x.hi = hn::IfThenElse(rb, h0i, x.hi);
        x.lr = hn::IfThenElse(rb, l0r, x.lr);
        x.li = hn::IfThenElse(rb, l0i, x.li);
        rebv[q] = hn::IfThenElse(rbi, hn::Add(rebv[q], one), rebv[q]);
        // The size of the offsets kept, as the rebase test made it.
        kept = hn::IfThenElse(rb, size_to, size_here);
      }
      // At or above every radius of the table: above those from here (the
      // radii are read only where a lane may be under one).
      out[q] = hn::And(live[q], hn::Lt(kept, below_max));
      if (!hn::AllFalse(d, out[q])) {
        hn::Store(atv[q], dI, e[q]);
        V below, unused;
        LoadComplex(d, tab + 10, e[q], below, unused);
        out[q] = hn::And(live[q], hn::Lt(kept, below));
      }
      any = any || !hn::AllFalse(d, out[q]);
    }
    if (any) {
      for (int q = 0; q < kNV<D>; ++q) hn::Store(hn::VecFromMask(d, out[q]), d, flag + q * W);
      why = 1;
      break;
    }
    for (int q = 0; q < kNV<D>; ++q) {
      Lane<D>& x = v[q];
      hn::Store(atv[q], dI, e[q]);
      const VI nxt = hn::Add(atv[q], stride);
      hn::Store(nxt, dI, en[q]);
      // a = 2Z - 1/2 from the entry's Z as the table has it (2 hi is exact).
      const V ar = hn::Sub(hn::Mul(two, x.hr), half), ai = hn::Mul(two, x.hi);
      V br, bi;
      LoadComplex(d, tab + 8, e[q], br, bi);
      // dt = dz * (a + dz) + dc
      const V sr = hn::Add(ar, x.dr), si = hn::Add(ai, x.di);
      const V dtr = hn::Add(mulr(x.dr, x.di, sr, si), x.cr);
      const V dti = hn::Add(muli(x.dr, x.di, sr, si), x.ci);
      // dz' = dt * (b + dt) + (-1/2) dz2 + dc
      const V ur = hn::Add(br, dtr), ui = hn::Add(bi, dti);
      const V hr = hn::Mul(mhalf, x.d2r), hi = hn::Mul(mhalf, x.d2i);
      const V nr = hn::Add(hn::Add(mulr(dtr, dti, ur, ui), hr), x.cr);
      const V ni = hn::Add(hn::Add(muli(dtr, dti, ur, ui), hi), x.ci);
      x.d2r = dtr;
      x.d2i = dti;
      x.dr = nr;
      x.di = ni;
      atv[q] = hn::IfThenElse(hn::RebindMask(dI, live[q]), nxt, atv[q]);  // a free lane stays on the start
      LoadComplex(d, tab, en[q], x.hr, x.hi);
      LoadComplex(d, tab + 2, en[q], x.lr, x.li);
      x.zr = hn::Add(x.hr, hn::Add(x.lr, nr));
      x.zi = hn::Add(x.hi, hn::Add(x.li, ni));
    }
    if (j.may_switch) {
      for (int q = 0; q < kNV<D>; ++q) {
        const Lane<D>& x = v[q];
        const M t = hn::And(hn::And(hn::Lt(hn::Abs(x.dr), tiny_below), hn::Lt(hn::Abs(x.di), tiny_below)),
                            hn::And(hn::Lt(hn::Abs(x.d2r), tiny_below), hn::Lt(hn::Abs(x.d2i), tiny_below)));
        const M nz = hn::Not(hn::And(hn::And(hn::Eq(x.dr, zero), hn::Eq(x.di, zero)),
                                     hn::And(hn::Eq(x.d2r, zero), hn::Eq(x.d2i, zero))));
        out[q] = hn::And(live[q], hn::And(t, nz));
        any = any || !hn::AllFalse(d, out[q]);
      }
      if (any) {
        for (int q = 0; q < kNV<D>; ++q) hn::Store(hn::VecFromMask(d, out[q]), d, flag + q * W);
        why = 2;
        ++made;
        break;
      }
    }
  }
  for (int q = 0; q < kNV<D>; ++q) {
    double* b = st + q * W;
    hn::Store(v[q].dr, d, b);
    hn::Store(v[q].di, d, b + L);
    hn::Store(v[q].d2r, d, b + 2 * L);
    hn::Store(v[q].d2i, d, b + 3 * L);
    hn::Store(v[q].zr, d, b + 4 * L);
    hn::Store(v[q].zi, d, b + 5 * L);
    hn::Store(atv[q], dI, at + q * W);
    hn::Store(rebv[q], dI, reb + q * W);
  }
  return made;
}

void Run03(const PairLaneJob& j) {
  const hn::ScalableTag<double> d;
  constexpr int W = static_cast<int>(hn::MaxLanes(d));
  constexpr int L = W * kNV<hn::ScalableTag<double>>;
  static_assert(L <= kMaxLanes, "lanes");
  // Rows of L: dz re, im, dz2 re, im, z re, im, dc re, im.
  HWY_ALIGN double st[8 * L];
  HWY_ALIGN int64_t at[L], reb[L], nn[L];
  HWY_ALIGN double flag[L], livef[L];
  PairLaneWalk held[L];
  bool live[L];
  auto clear = [&](int i) {
    for (int r = 0; r < 8; ++r) st[r * L + i] = 0;
    at[i] = 0;  // a free lane reads the start's entries
    reb[i] = 0;
    nn[i] = 0;
    live[i] = false;
    livef[i] = 0;
    flag[i] = 0;
  };
  auto put = [&](int i, const PairLaneWalk& w) {
    const double vals[8] = {w.dz_re, w.dz_im, w.dz2_re, w.dz2_im, w.z_re, w.z_im, w.dc_re, w.dc_im};
    for (int r = 0; r < 8; ++r) st[r * L + i] = vals[r];
    at[i] = w.at * S;
    reb[i] = 0;
    nn[i] = w.n;
    held[i] = w;
    live[i] = true;
    livef[i] = 1;
    flag[i] = 0;
  };
  auto get = [&](int i) {
    PairLaneWalk w = held[i];
    w.dz_re = st[i];
    w.dz_im = st[L + i];
    w.dz2_re = st[2 * L + i];
    w.dz2_im = st[3 * L + i];
    w.z_re = st[4 * L + i];
    w.z_im = st[5 * L + i];
    w.at = at[i] / S;
    w.n = nn[i];
    w.rebases += reb[i];
    return w;
  };
  auto fill = [&](int i) {
    PairLaneWalk w;
    if (j.take(j.ctx, w))
      put(i, w);
    else
      clear(i);
  };
  int live_count = 0;
  for (int i = 0; i < L; ++i) {
    fill(i);
    live_count += live[i];
  }
  while (live_count > 0) {
    if (j.abort && j.abort->load(std::memory_order_relaxed)) {
      for (int i = 0; i < L; ++i)
        if (live[i]) j.give(j.ctx, get(i), LaneExit::Aborted);
      return;
    }
    // The tests before the next pass: the count and the escape (Done), a
    // flag from the last spin (Back).
    for (int i = 0; i < L; ++i) {
      while (live[i]) {
        const double zr = st[4 * L + i], zi = st[5 * L + i];
        const double z2 = zr * zr + zi * zi;
        LaneExit why;
        if (!(nn[i] < j.maxit) || !(z2 < j.bailout)) {
          why = LaneExit::Done;
        } else if (flag[i] != 0) {
          why = LaneExit::Back;
        } else {
          break;
        }
        PairLaneWalk w = get(i);
        if (why == LaneExit::Done) w.n += 1;
        j.give(j.ctx, w, why);
        fill(i);
        if (!live[i]) --live_count;
      }
    }
    if (live_count == 0) break;
    int64_t bound = kAbortEvery;
    for (int i = 0; i < L; ++i)
      if (live[i]) bound = std::min(bound, j.maxit - nn[i]);
    int why = 0;
    const int made = Spin(d, j.table, st, at, reb, livef, flag, j, static_cast<int>(bound), why);
    for (int i = 0; i < L; ++i) nn[i] += made;
    if (why == 0) {
      for (int i = 0; i < L; ++i) flag[i] = 0;
    } else if (why == 2) {
      for (int i = 0; i < L; ++i) {
        if (!live[i] || flag[i] == 0) continue;
        j.give(j.ctx, get(i), LaneExit::Switch);
        fill(i);
        live_count -= !live[i];
      }
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace deep
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace deep {
HWY_EXPORT(Run03);

void run_pair_lanes_03(const PairLaneJob& job) { HWY_DYNAMIC_DISPATCH(Run03)(job); }
}  // namespace deep
#endif

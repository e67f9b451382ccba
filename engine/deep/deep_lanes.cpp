// The lanes of the perturbed steps, built for every instruction set that
// Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/deep/deep_lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cstdint>
#include <cstring>

#include "engine/deep/deep_lanes.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace deep {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// NV vectors in flight, so that the steps of independent pixels hide each
// other's latency.
constexpr int kNV = 2;
constexpr int kMaxLanes = 16;
constexpr int kAbortEvery = 1024;

// One pass per lane, as the scalar walk makes it without skipping:
//   n <- n + 1 after the count test on the old n; the escape test on z;
//   rebase when |z|^2 < |dz|^2 or at the reference's last value;
//   dz <- dz*(a1 + dz*(a2 + ... + dz)) + dc with the entry's coefficients;
//   z <- hi + (lo + dz) of the next entry.
// The complex values at tab + at[i] + off of lanes i: two doubles each,
// from one address a lane. Full vectors of two or four lanes are put
// together from 128-bit loads (gathers are slow on many units).
template <class D>
HWY_INLINE void LoadComplex(D d, const double* HWY_RESTRICT tab, const int64_t* HWY_RESTRICT at, hn::Vec<D>& re,
                            hn::Vec<D>& im) {
#if HWY_TARGET != HWY_SCALAR
  constexpr size_t W = hn::MaxLanes(d);
  if constexpr (W == 4 && HWY_TARGET != HWY_EMU128) {
    const hn::Half<D> dh;
    const auto a = hn::Combine(d, hn::LoadU(dh, tab + at[2]), hn::LoadU(dh, tab + at[0]));
    const auto b = hn::Combine(d, hn::LoadU(dh, tab + at[3]), hn::LoadU(dh, tab + at[1]));
    re = hn::InterleaveLower(d, a, b);
    im = hn::InterleaveUpper(d, a, b);
  } else if constexpr (W == 2) {
    const auto a = hn::LoadU(d, tab + at[0]);
    const auto b = hn::LoadU(d, tab + at[1]);
    re = hn::InterleaveLower(d, a, b);
    im = hn::InterleaveUpper(d, a, b);
  } else
#endif
  {
    const hn::RebindToSigned<D> di;
    const auto e = hn::LoadU(di, at);
    re = hn::GatherIndex(d, tab, e);
    im = hn::GatherIndex(d, tab + 1, e);
  }
}

template <int P>
void RunLanes(const DeepLaneJob& j) {
  const hn::ScalableTag<double> d;
  const hn::RebindToSigned<decltype(d)> di;
  using V = hn::Vec<decltype(d)>;
  using VI = hn::Vec<decltype(di)>;
  const int W = static_cast<int>(hn::Lanes(d));
  const int L = W * kNV;
  constexpr int64_t S = 2 * (P + 1);

  // The lanes' state between passes, as arrays (read into vectors and
  // written back around each event).
  HWY_ALIGN double dzr[kMaxLanes], dzi[kMaxLanes], dcr[kMaxLanes], dci[kMaxLanes], zr[kMaxLanes], zi[kMaxLanes];
  HWY_ALIGN int64_t at[kMaxLanes], last[kMaxLanes], nn[kMaxLanes], reb[kMaxLanes];
  HWY_ALIGN double flag[kMaxLanes], livef[kMaxLanes];
  HWY_ALIGN int64_t idx[kMaxLanes], stepv[kMaxLanes];
  LaneWalk held[kMaxLanes];
  bool live[kMaxLanes];
  int slot[kMaxLanes];

  auto clear = [&](int i) {
    dzr[i] = dzi[i] = dcr[i] = dci[i] = zr[i] = zi[i] = 0;
    // A free lane stands on the rebase target's start: its reads stay
    // inside the table.
    at[i] = j.rebase_at;
    stepv[i] = 0;
    last[i] = j.rebase_last_at;
    nn[i] = 0;
    reb[i] = 0;
    live[i] = false;
    livef[i] = 0;
  };
  auto put = [&](int i, const LaneWalk& w) {
    dzr[i] = w.dz_re;
    dzi[i] = w.dz_im;
    dcr[i] = w.dc_re;
    dci[i] = w.dc_im;
    zr[i] = w.z_re;
    zi[i] = w.z_im;
    at[i] = w.at;
    last[i] = w.last_at;
    nn[i] = w.n;
    reb[i] = 0;
    slot[i] = w.slot;
    held[i] = w;
    stepv[i] = S;
    live[i] = true;
    livef[i] = 1;
  };
  auto get = [&](int i) {
    LaneWalk w = held[i];
    w.dz_re = dzr[i];
    w.dz_im = dzi[i];
    w.dc_re = dcr[i];
    w.dc_im = dci[i];
    w.z_re = zr[i];
    w.z_im = zi[i];
    w.at = at[i];
    w.last_at = last[i];
    w.n = nn[i];
    w.rebases += reb[i];
    w.slot = slot[i];
    return w;
  };
  auto fill = [&](int i) {
    LaneWalk w;
    if (j.take(j.ctx, w)) {
      put(i, w);
    } else {
      clear(i);
    }
  };
  int live_count = 0;
  for (int i = 0; i < L; ++i) {
    fill(i);
    live_count += live[i];
  }

  const V bail = hn::Set(d, j.bailout);
  const V back_below = hn::Set(d, j.back_below);
  const V switch_below = hn::Set(d, j.switch_below);
  const V zero = hn::Zero(d);
  const VI maxit = hn::Set(di, j.maxit);
  const VI one = hn::Set(di, 1);
  const double* tab = j.table;

  using M = hn::Mask<decltype(d)>;
  // One vector of lanes in registers.
  struct Group {
    V dzr, dzi, dcr, dci, zr, zi, z2;
    VI at, last, n, step;
    M live;
  };
  auto load = [&](Group& g, int o) {
    g.dzr = hn::Load(d, dzr + o);
    g.dzi = hn::Load(d, dzi + o);
    g.dcr = hn::Load(d, dcr + o);
    g.dci = hn::Load(d, dci + o);
    g.zr = hn::Load(d, zr + o);
    g.zi = hn::Load(d, zi + o);
    g.z2 = hn::Add(hn::Mul(g.zr, g.zr), hn::Mul(g.zi, g.zi));
    g.at = hn::Load(di, at + o);
    g.last = hn::Load(di, last + o);
    g.n = hn::Load(di, nn + o);
    g.step = hn::Load(di, stepv + o);
    g.live = hn::Ne(hn::Load(d, livef + o), zero);
  };
  auto store = [&](const Group& g, int o) {
    hn::Store(g.dzr, d, dzr + o);
    hn::Store(g.dzi, d, dzi + o);
    hn::Store(g.zr, d, zr + o);
    hn::Store(g.zi, d, zi + o);
    hn::Store(g.at, di, at + o);
    hn::Store(g.n, di, nn + o);
  };
  // The tests before the step. A lane that ends here, or whose offset
  // (after a rebase) is small enough for a skip, leaves with the state the
  // pass started from; a rebase (rare) is made lane by lane, after which
  // the pass is tested again. Kept off the vector path, neither lengthens
  // the chain of dependent steps.
  auto tests = [&](const Group& g, double* HWY_RESTRICT fl) {
    const M count_end = hn::RebindMask(d, hn::Not(hn::Lt(g.n, maxit)));
    const M escape = hn::Not(hn::Lt(g.z2, bail));
    const V dn = hn::Add(hn::Mul(g.dzr, g.dzr), hn::Mul(g.dzi, g.dzi));
    const M rebase = hn::Or(hn::Lt(g.z2, dn), hn::RebindMask(d, hn::Eq(g.at, g.last)));
    const M small = hn::Lt(dn, back_below);
    const M leave = hn::And(g.live, hn::Or(hn::Or(count_end, escape), hn::Or(small, rebase)));
    hn::Store(hn::VecFromMask(d, leave), d, fl);
    return !hn::AllFalse(d, leave);
  };
  // The step; true when the new offset needs extended exponents.
  auto step = [&](Group& g, int64_t* HWY_RESTRICT e, double* HWY_RESTRICT fl) {
    g.n = hn::Add(g.n, one);
    const V dr = g.dzr, dim = g.dzi;
    hn::Store(g.at, di, e);
    // acc = a(P-1) + dz; acc = a(k) + acc*dz; dz' = acc*dz + dc.
    V ar, ai;
    LoadComplex(d, tab + 2 * P, e, ar, ai);
    V accr = hn::Add(ar, dr);
    V acci = hn::Add(ai, dim);
    for (int k = P - 3; k >= 0; --k) {
      const V pr = hn::Sub(hn::Mul(accr, dr), hn::Mul(acci, dim));
      const V pi = hn::Add(hn::Mul(accr, dim), hn::Mul(acci, dr));
      LoadComplex(d, tab + 4 + 2 * k, e, ar, ai);
      accr = hn::Add(ar, pr);
      acci = hn::Add(ai, pi);
    }
    const V nr = hn::Add(hn::Sub(hn::Mul(accr, dr), hn::Mul(acci, dim)), g.dcr);
    const V ni = hn::Add(hn::Add(hn::Mul(accr, dim), hn::Mul(acci, dr)), g.dci);
    g.dzr = nr;
    g.dzi = ni;
    g.at = hn::Add(g.at, g.step);
    V hr, hi, lr, li;
    LoadComplex(d, tab + S, e, hr, hi);
    LoadComplex(d, tab + S + 2, e, lr, li);
    g.zr = hn::Add(hr, hn::Add(lr, nr));
    g.zi = hn::Add(hi, hn::Add(li, ni));
    g.z2 = hn::Add(hn::Mul(g.zr, g.zr), hn::Mul(g.zi, g.zi));
    if (!j.may_switch) return false;
    const M tiny = hn::And(hn::Lt(hn::Abs(nr), switch_below), hn::Lt(hn::Abs(ni), switch_below));
    const M nonzero = hn::Not(hn::And(hn::Eq(nr, zero), hn::Eq(ni, zero)));
    const M leave = hn::And(g.live, hn::And(tiny, nonzero));
    hn::Store(hn::VecFromMask(d, leave), d, fl);
    return !hn::AllFalse(d, leave);
  };

  static_assert(kNV == 2, "two vectors in flight");
  Group g0, g1;
  load(g0, 0);
  load(g1, W);
  int since_abort = 0;
  while (live_count > 0) {
    if (++since_abort >= kAbortEvery) {
      since_abort = 0;
      if (j.abort && j.abort->load(std::memory_order_relaxed)) {
        store(g0, 0);
        store(g1, W);
        for (int i = 0; i < L; ++i)
          if (live[i]) j.give(j.ctx, get(i), LaneExit::Aborted);
        return;
      }
    }
    const bool e0 = tests(g0, flag), e1 = tests(g1, flag + W);
    if (e0 || e1) {
      store(g0, 0);
      store(g1, W);
      for (int i = 0; i < L; ++i) {
        if (!live[i] || flag[i] == 0) continue;
        const double z2 = zr[i] * zr[i] + zi[i] * zi[i];
        if (!(nn[i] < j.maxit) || !(z2 < j.bailout)) {
          LaneWalk w = get(i);
          w.n += 1;
          j.give(j.ctx, w, LaneExit::Done);
        } else {
          const double dn = dzr[i] * dzr[i] + dzi[i] * dzi[i];
          const bool rebase = z2 < dn || at[i] == last[i];
          if ((rebase ? z2 : dn) < j.back_below) {
            j.give(j.ctx, get(i), LaneExit::Back);
          } else {
            // z is unchanged by the rebase; the pass goes on from here.
            dzr[i] = zr[i];
            dzi[i] = zi[i];
            at[i] = j.rebase_at;
            last[i] = j.rebase_last_at;
            reb[i] += 1;
            continue;
          }
        }
        fill(i);
        live_count -= !live[i];
      }
      load(g0, 0);
      load(g1, W);
      continue;
    }
    const bool s0 = step(g0, idx, flag), s1 = step(g1, idx + W, flag + W);
    if (s0 || s1) {
      // The offset needs extended exponents: the pass is made, the lane
      // goes back after it.
      store(g0, 0);
      store(g1, W);
      for (int i = 0; i < L; ++i) {
        if (!live[i] || flag[i] == 0) continue;
        j.give(j.ctx, get(i), LaneExit::Switch);
        fill(i);
        live_count -= !live[i];
      }
      load(g0, 0);
      load(g1, W);
    }
  }
}

void Run(const DeepLaneJob& j) {
  switch (j.power) {
    case 2: RunLanes<2>(j); break;
    case 3: RunLanes<3>(j); break;
    case 4: RunLanes<4>(j); break;
    case 5: RunLanes<5>(j); break;
    default: RunLanes<6>(j); break;
  }
}

const char* Unit() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace deep
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace deep {
HWY_EXPORT(Run);
HWY_EXPORT(Unit);

void run_deep_lanes(const DeepLaneJob& job) { HWY_DYNAMIC_DISPATCH(Run)(job); }
const char* deep_lane_unit() { return HWY_DYNAMIC_DISPATCH(Unit)(); }
}  // namespace deep
#endif

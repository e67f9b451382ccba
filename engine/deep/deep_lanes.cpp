// The lanes of the perturbed steps, built for every instruction set that
// Highway targets (foreach_target), picked at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/deep/deep_lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/deep/deep_lanes.h"
#include "engine/deep/error_bound.h"
#include "engine/deep/power.h"
#include "hwy/highway.h"
#include "engine/deep/load_complex-inl.h"
#include "engine/deep/bound_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace deep {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// NV vectors in flight, so that the steps of independent pixels hide each
// other's latency.
constexpr int kNV = 2;
constexpr int kMaxLanes = 16;
constexpr int64_t kAbortEvery = 1024;

// One pass per lane, as the scalar walk makes it without skipping:
//   n <- n + 1 after the count test on the old n; the escape test on z;
//   rebase when |z|^2 < |dz|^2 or at the reference's last value;
//   dz <- dz*(a1 + dz*(a2 + ... + dz)) + dc with the entry's coefficients;
//   z <- hi + (lo + dz) of the next entry.

// Up to `passes` passes of two vectors of lanes, in registers, without the
// count test and without reaching a reference's last value (the caller
// bounds `passes` so). Returns the passes made; `why` is 0 when all were
// made, 1 when a lane must leave before the next pass (escape, rebase, or
// an offset small enough for a skip: flag set, nothing of that pass made),
// 2 when a lane's new offset needs extended exponents (flag set, the pass
// made). The state is written back in every case.
// Verified: the error bound err and the doubt flag of each lane (0 or 1)
// go along, as the scalar walk keeps them.
template <int P, bool Verified, class D>
HWY_NOINLINE int Spin(D d, const double* HWY_RESTRICT tab, double* HWY_RESTRICT dzr, double* HWY_RESTRICT dzi,
                      const double* HWY_RESTRICT dcr, const double* HWY_RESTRICT dci, double* HWY_RESTRICT zr,
                      double* HWY_RESTRICT zi, int64_t* HWY_RESTRICT at, const int64_t* HWY_RESTRICT stepv,
                      const double* HWY_RESTRICT livef, double* HWY_RESTRICT flag, double bailout,
                      double back_below, bool may_switch, double switch_below, int passes, int& why,
                      double* HWY_RESTRICT errv, double* HWY_RESTRICT doubtv, double step_k, double scale) {
  const hn::RebindToSigned<D> di;
  using V = hn::Vec<D>;
  using VI = hn::Vec<decltype(di)>;
  using M = hn::Mask<D>;
  constexpr int W = static_cast<int>(hn::MaxLanes(d));
  constexpr int64_t S = 2 * (P + 1);
  const V bail = hn::Set(d, bailout), below = hn::Set(d, back_below), tiny_below = hn::Set(d, switch_below);
  const V zero = hn::Zero(d);
  V dzr0 = hn::Load(d, dzr), dzi0 = hn::Load(d, dzi), dzr1 = hn::Load(d, dzr + W), dzi1 = hn::Load(d, dzi + W);
  V zr0 = hn::Load(d, zr), zi0 = hn::Load(d, zi), zr1 = hn::Load(d, zr + W), zi1 = hn::Load(d, zi + W);
  VI at0 = hn::Load(di, at), at1 = hn::Load(di, at + W);
  const VI st0 = hn::Load(di, stepv), st1 = hn::Load(di, stepv + W);
  const V dcr0 = hn::Load(d, dcr), dci0 = hn::Load(d, dci), dcr1 = hn::Load(d, dcr + W), dci1 = hn::Load(d, dci + W);
  const M live0 = hn::Ne(hn::Load(d, livef), zero), live1 = hn::Ne(hn::Load(d, livef + W), zero);
  HWY_ALIGN int64_t e0[W], e1[W];
  V err0 = zero, err1 = zero, db0 = zero, db1 = zero, g0 = zero, g1 = zero;
  if constexpr (Verified) {
    err0 = hn::Load(d, errv);
    err1 = hn::Load(d, errv + W);
    db0 = hn::Load(d, doubtv);
    db1 = hn::Load(d, doubtv + W);
  }
  const V unit = hn::Set(d, kUnit), two = hn::Set(d, 2.0), fine = hn::Set(d, 0x1p-104), vscale = hn::Set(d, scale);
  const V eight_u = hn::Set(d, 8 * kUnit * scale), one = hn::Set(d, 1.0), kstep = hn::Set(d, step_k);
  const V dcterms = hn::Set(d, kDcTerms), power = hn::Set(d, static_cast<double>(P));
  auto n1 = [&](V r, V i) { return hn::Add(hn::Abs(r), hn::Abs(i)); };
  // The escape test's doubt, and the growth of the error through the step.
  auto check = [&](V r, V i, V zre, V zim, V z2, V e, V& db, V& g, M live) {
    const V zabs = ModulusAbove(d, z2, live);
    const V z1 = n1(zre, zim);
    // escape_error's operations.
    const V ez = hn::Add(e, hn::Mul(vscale, hn::Add(hn::Mul(unit, hn::Add(n1(r, i), hn::Mul(two, z1))), hn::Mul(fine, z1))));
    const V m = hn::Add(hn::Mul(hn::Add(hn::Mul(two, zabs), ez), ez), hn::Mul(eight_u, z2));
    const M in_doubt = hn::And(live, hn::Not(hn::Gt(hn::Abs(hn::Sub(z2, bail)), m)));
    db = hn::IfThenElse(in_doubt, one, db);
    const V mm = hn::Add(zabs, ez);
    V f = power;
    for (int k = 1; k < P; ++k) f = hn::Mul(f, mm);
    g = f;
  };

  // The tests before a pass: escape, rebase, small offset.
  auto leaves = [&](V r, V i, V z2, M live) {
    const V dn = hn::Add(hn::Mul(r, r), hn::Mul(i, i));
    const M m = hn::Or(hn::Or(hn::Not(hn::Lt(z2, bail)), hn::Lt(z2, dn)), hn::Lt(dn, below));
    return hn::And(live, m);
  };
  // dz' = dz*(a1 + dz*(a2 + ... + dz)) + dc; z = hi + (lo + dz').
  auto step = [&](V& r, V& i, V& zre, V& zim, const int64_t* HWY_RESTRICT e, V cr, V ci, V& er, V g) {
    V ar, ai;
    LoadComplex(d, tab + 2 * P, e, ar, ai);
    V accr = hn::Add(ar, r);
    V acci = hn::Add(ai, i);
    V dd = zero, h = zero;
    if constexpr (Verified) {
      dd = n1(r, i);
      h = hn::Add(n1(ar, ai), dd);
    }
    for (int k = P - 3; k >= 0; --k) {
      const V pr = hn::Sub(hn::Mul(accr, r), hn::Mul(acci, i));
      const V pi = hn::Add(hn::Mul(accr, i), hn::Mul(acci, r));
      LoadComplex(d, tab + 4 + 2 * k, e, ar, ai);
      accr = hn::Add(ar, pr);
      acci = hn::Add(ai, pi);
      if constexpr (Verified) h = hn::Add(n1(ar, ai), hn::Mul(h, dd));
    }
    if constexpr (Verified) {
      const V inj = hn::Add(hn::Mul(h, dd), hn::Mul(dcterms, n1(cr, ci)));
      er = hn::Add(hn::Mul(g, er), hn::Mul(kstep, inj));
    }
    const V nr = hn::Add(hn::Sub(hn::Mul(accr, r), hn::Mul(acci, i)), cr);
    const V ni = hn::Add(hn::Add(hn::Mul(accr, i), hn::Mul(acci, r)), ci);
    r = nr;
    i = ni;
    V hr, hi, lr, li;
    LoadComplex(d, tab + S, e, hr, hi);
    LoadComplex(d, tab + S + 2, e, lr, li);
    zre = hn::Add(hr, hn::Add(lr, nr));
    zim = hn::Add(hi, hn::Add(li, ni));
  };
  auto tiny = [&](V r, V i, M live) {
    const M t = hn::And(hn::Lt(hn::Abs(r), tiny_below), hn::Lt(hn::Abs(i), tiny_below));
    const M nonzero = hn::Not(hn::And(hn::Eq(r, zero), hn::Eq(i, zero)));
    return hn::And(live, hn::And(t, nonzero));
  };

  int made = 0;
  why = 0;
  for (; made < passes; ++made) {
    const V z20 = hn::Add(hn::Mul(zr0, zr0), hn::Mul(zi0, zi0));
    const V z21 = hn::Add(hn::Mul(zr1, zr1), hn::Mul(zi1, zi1));
    if constexpr (Verified) {
      check(dzr0, dzi0, zr0, zi0, z20, err0, db0, g0, live0);
      check(dzr1, dzi1, zr1, zi1, z21, err1, db1, g1, live1);
    }
    const M l0 = leaves(dzr0, dzi0, z20, live0), l1 = leaves(dzr1, dzi1, z21, live1);
    if (!hn::AllFalse(d, hn::Or(l0, l1))) {
      hn::Store(hn::VecFromMask(d, l0), d, flag);
      hn::Store(hn::VecFromMask(d, l1), d, flag + W);
      why = 1;
      break;
    }
    hn::Store(at0, di, e0);
    hn::Store(at1, di, e1);
    step(dzr0, dzi0, zr0, zi0, e0, dcr0, dci0, err0, g0);
    step(dzr1, dzi1, zr1, zi1, e1, dcr1, dci1, err1, g1);
    at0 = hn::Add(at0, st0);
    at1 = hn::Add(at1, st1);
    if (may_switch) {
      const M t0 = tiny(dzr0, dzi0, live0), t1 = tiny(dzr1, dzi1, live1);
      if (!hn::AllFalse(d, hn::Or(t0, t1))) {
        hn::Store(hn::VecFromMask(d, t0), d, flag);
        hn::Store(hn::VecFromMask(d, t1), d, flag + W);
        why = 2;
        ++made;
        break;
      }
    }
  }
  hn::Store(dzr0, d, dzr);
  hn::Store(dzi0, d, dzi);
  hn::Store(dzr1, d, dzr + W);
  hn::Store(dzi1, d, dzi + W);
  hn::Store(zr0, d, zr);
  hn::Store(zi0, d, zi);
  hn::Store(zr1, d, zr + W);
  hn::Store(zi1, d, zi + W);
  hn::Store(at0, di, at);
  hn::Store(at1, di, at + W);
  if constexpr (Verified) {
    hn::Store(err0, d, errv);
    hn::Store(err1, d, errv + W);
    hn::Store(db0, d, doubtv);
    hn::Store(db1, d, doubtv + W);
  }
  return made;
}

template <int P>
void RunLanes(const DeepLaneJob& j) {
  const hn::ScalableTag<double> d;
  const int W = static_cast<int>(hn::Lanes(d));
  const int L = W * kNV;
  constexpr int64_t S = 2 * (P + 1);

  // The lanes' state between passes, as arrays (read into vectors and
  // written back around each event).
  HWY_ALIGN double dzr[kMaxLanes], dzi[kMaxLanes], dcr[kMaxLanes], dci[kMaxLanes], zr[kMaxLanes], zi[kMaxLanes];
  HWY_ALIGN int64_t at[kMaxLanes], last[kMaxLanes], nn[kMaxLanes], reb[kMaxLanes];
  HWY_ALIGN double flag[kMaxLanes], livef[kMaxLanes];
  HWY_ALIGN int64_t stepv[kMaxLanes];
  HWY_ALIGN double errv[kMaxLanes], doubtv[kMaxLanes];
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
    errv[i] = doubtv[i] = 0;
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
    errv[i] = w.err;
    doubtv[i] = w.doubt ? 1 : 0;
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
    w.err = errv[i];
    w.doubt = doubtv[i] != 0;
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

  static_assert(kNV == 2, "two vectors in flight");
  while (live_count > 0) {
    if (j.abort && j.abort->load(std::memory_order_relaxed)) {
      for (int i = 0; i < L; ++i)
        if (live[i]) j.give(j.ctx, get(i), LaneExit::Aborted);
      return;
    }
    // The tests before the next pass, lane by lane: the count, the escape,
    // a rebase (made here, rare), an offset small enough for a skip.
    for (int i = 0; i < L; ++i) {
      if (!live[i]) continue;
      for (;;) {
        const double z2 = zr[i] * zr[i] + zi[i] * zi[i];
        const double dn = dzr[i] * dzr[i] + dzi[i] * dzi[i];
        if (j.verified && nn[i] < j.maxit) {
          const ComplexValue zv{zr[i], zi[i]};
          const double ez = escape_error(errv[i], norm1(ComplexValue{dzr[i], dzi[i]}), norm1(zv), j.bound_scale);
          if (escape_in_doubt_at(z2, norm1(zv), ez, j.bailout, j.bound_scale)) doubtv[i] = 1;
        }
        LaneExit why;
        if (!(nn[i] < j.maxit) || !(z2 < j.bailout)) {
          why = LaneExit::Done;
        } else if (z2 < dn || at[i] == last[i]) {
          if (z2 < j.back_below) {
            why = LaneExit::Back;
          } else {
            // z is unchanged by the rebase; the pass goes on from here.
            dzr[i] = zr[i];
            dzi[i] = zi[i];
            errv[i] += j.bound_scale * 2 * kUnit * norm1(ComplexValue{zr[i], zi[i]});
            at[i] = j.rebase_at;
            last[i] = j.rebase_last_at;
            reb[i] += 1;
            break;
          }
        } else if (dn < j.back_below) {
          why = LaneExit::Back;
        } else {
          break;
        }
        LaneWalk w = get(i);
        if (why == LaneExit::Done) w.n += 1;
        j.give(j.ctx, w, why);
        fill(i);
        if (!live[i]) {
          --live_count;
          break;
        }
      }
    }
    if (live_count == 0) break;
    // As many passes as no lane reaches its count limit or its
    // reference's last value in.
    int64_t bound = kAbortEvery;
    for (int i = 0; i < L; ++i) {
      if (!live[i]) continue;
      bound = std::min(bound, j.maxit - nn[i]);
      bound = std::min(bound, (last[i] - at[i]) / S);
    }
    int why = 0;
    const int made =
        j.verified ? Spin<P, true>(d, j.table, dzr, dzi, dcr, dci, zr, zi, at, stepv, livef, flag, j.bailout,
                                   j.back_below, j.may_switch, j.switch_below, static_cast<int>(bound), why, errv,
                                   doubtv, j.step_rounding, j.bound_scale)
                   : Spin<P, false>(d, j.table, dzr, dzi, dcr, dci, zr, zi, at, stepv, livef, flag, j.bailout,
                                    j.back_below, j.may_switch, j.switch_below, static_cast<int>(bound), why, errv,
                                    doubtv, j.step_rounding, j.bound_scale);
    for (int i = 0; i < L; ++i) nn[i] += made;
    if (why == 2) {
      // The offset needs extended exponents: the pass is made, the lane
      // goes back after it.
      for (int i = 0; i < L; ++i) {
        if (!live[i] || flag[i] == 0) continue;
        j.give(j.ctx, get(i), LaneExit::Switch);
        fill(i);
        live_count -= !live[i];
      }
    }
  }
}

void Run(const DeepLaneJob& j) {
  with_power(j.power, [&](auto p) { RunLanes<decltype(p)::value>(j); });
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

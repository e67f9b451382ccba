// The two-double lanes of one formula on one instruction set; included once
// per target by the group files (two_double_group-inl.h, through Highway's
// foreach_target).
//
// Each lane holds one pixel: z (and z2 where the step reads it) as pairs of
// doubles, d, the step count j and the constants. Per pass and lane, as in
// the double loops (formulas/loops.h): the count test (exit once 2 + j
// reaches maxit), the orbit test on z (or d) rounded to doubles, then the
// step and, with a filter, Do_Filter on the lane's own orbit record with z
// rounded. j steps made give n_color = j + 3 at exit. A lane that exits
// takes the next pixel at once.

#if defined(KELVO_TWO_DOUBLE_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KELVO_TWO_DOUBLE_KERNEL_INL_H_
#undef KELVO_TWO_DOUBLE_KERNEL_INL_H_
#else
#define KELVO_TWO_DOUBLE_KERNEL_INL_H_
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/lanes/lane_formulas.h"
#include "engine/lanes/two_double.h"
#include "filters/filters.h"
#include "formulas/formula_defs.h"
#include "fractal/render_job.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kelvo {
namespace HWY_NAMESPACE {
namespace dd {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<double>;
using VF = hn::Vec<DF>;
using MF = hn::Mask<DF>;

// A two-double per lane.
struct VD {
  VF hi, lo;
};

HWY_INLINE VD two_sum(VF a, VF b) {
  const VF s = hn::Add(a, b);
  const VF bb = hn::Sub(s, a);
  return {s, hn::Add(hn::Sub(a, hn::Sub(s, bb)), hn::Sub(b, bb))};
}
HWY_INLINE VD quick_two_sum(VF a, VF b) {
  const VF s = hn::Add(a, b);
  return {s, hn::Sub(b, hn::Sub(s, a))};
}
#if HWY_NATIVE_FMA
HWY_INLINE VD two_prod(VF a, VF b) {
  const VF p = hn::Mul(a, b);
  return {p, hn::MulSub(a, b, p)};
}
#else
// Without a fused multiply-add: Dekker's product of the halves.
HWY_INLINE void split(VF a, VF& h, VF& l) {
  const DF d;
  const VF t = hn::Mul(hn::Set(d, 134217729.0), a);
  h = hn::Sub(t, hn::Sub(t, a));
  l = hn::Sub(a, h);
}
HWY_INLINE VD two_prod(VF a, VF b) {
  const VF p = hn::Mul(a, b);
  VF ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  const VF e = hn::Add(
      hn::Add(hn::Add(hn::Sub(hn::Mul(ah, bh), p), hn::Mul(ah, bl)), hn::Mul(al, bh)), hn::Mul(al, bl));
  return {p, e};
}
#endif

// The same operations as orbit/two_double.h's scalar ones.
HWY_INLINE VD operator+(const VD& a, const VD& b) {
  const VD s = two_sum(a.hi, b.hi);
  return quick_two_sum(s.hi, hn::Add(s.lo, hn::Add(a.lo, b.lo)));
}
HWY_INLINE VD operator-(const VD& a) { return {hn::Neg(a.hi), hn::Neg(a.lo)}; }
HWY_INLINE VD operator-(const VD& a, const VD& b) { return a + (-b); }
HWY_INLINE VD operator*(const VD& a, const VD& b) {
  const VD p = two_prod(a.hi, b.hi);
  // The cross terms need no exact sum: fused where the unit fuses.
  return quick_two_sum(p.hi, hn::MulAdd(a.hi, b.lo, hn::MulAdd(a.lo, b.hi, p.lo)));
}
HWY_INLINE VD operator/(const VD& a, const VD& b) {
  const VF q1 = hn::Div(a.hi, b.hi);
  const VD r = a - b * VD{q1, hn::Zero(DF())};
  return quick_two_sum(q1, hn::Div(r.hi, b.hi));
}

struct VC {
  VD re, im;
};
HWY_INLINE VC operator+(const VC& a, const VC& b) { return {a.re + b.re, a.im + b.im}; }
HWY_INLINE VC operator-(const VC& a, const VC& b) { return {a.re - b.re, a.im - b.im}; }
HWY_INLINE VC operator-(const VC& a) { return {-a.re, -a.im}; }
// x.y - u.v (sign -1) or x.y + u.v (sign +1) with one renormalisation:
// the exact products of the leading parts, their exact sum, and every
// smaller term added to its error.
template <int Sign>
HWY_INLINE VD dot2(const VD& x, const VD& y, const VD& u, const VD& v) {
  const VD p = two_prod(x.hi, y.hi);
  VD q = two_prod(u.hi, v.hi);
  if (Sign < 0) q = VD{hn::Neg(q.hi), hn::Neg(q.lo)};
  const VD s = two_sum(p.hi, q.hi);
  VF e = hn::Add(s.lo, hn::Add(p.lo, q.lo));
  e = hn::MulAdd(x.hi, y.lo, hn::MulAdd(x.lo, y.hi, e));
  if (Sign < 0)
    e = hn::NegMulAdd(u.hi, v.lo, hn::NegMulAdd(u.lo, v.hi, e));
  else
    e = hn::MulAdd(u.hi, v.lo, hn::MulAdd(u.lo, v.hi, e));
  return quick_two_sum(s.hi, e);
}
HWY_INLINE VC operator*(const VC& a, const VC& b) {
  return {dot2<-1>(a.re, b.re, a.im, b.im), dot2<1>(a.re, b.im, a.im, b.re)};
}
// 1/q from one quotient of the leading part and its remainder.
HWY_INLINE VD reciprocal(const VD& q) {
  const DF d;
  const VF one = hn::Set(d, 1.0);
  const VF r1 = hn::Div(one, q.hi);
  const VD rem = VD{one, hn::Zero(d)} - q * VD{r1, hn::Zero(d)};
  return quick_two_sum(r1, hn::Mul(rem.hi, r1));
}
// The textbook quotient with one division: both parts times 1/|b|^2.
HWY_INLINE VC operator/(const VC& a, const VC& b) {
  const VD r = reciprocal(dot2<1>(b.re, b.re, b.im, b.im));
  return {dot2<1>(a.re, b.re, a.im, b.im) * r, dot2<-1>(a.im, b.re, a.re, b.im) * r};
}
// On z rounded to doubles, as the double formulas compute it.
HWY_INLINE VF sum_sqrs(const VC& a) { return hn::Add(hn::Mul(a.re.hi, a.re.hi), hn::Mul(a.im.hi, a.im.hi)); }

struct VDNum {
  using C = VC;
  static HWY_INLINE VC k(ComplexValue v) {
    const DF d;
    return {{hn::Set(d, v.re), hn::Zero(d)}, {hn::Set(d, v.im), hn::Zero(d)}};
  }
};

struct VDVars {
  VC z, z1, z2, z3, z4, z5, z8, z12, zd;
  VF d;
  HWY_INLINE VF sum_sqrs_z3() const { return sum_sqrs(z3); }
  HWY_INLINE VF sum_sqrs_zd() const { return sum_sqrs(zd); }
};

#include "formulas/steps-inl.h"

// Passes between two looks at the abort flag.
constexpr long long kAbortEvery = 1024;

template <class F, class Step, int NV, bool Filt>
class DDLanes {
 public:
  static constexpr int W = static_cast<int>(hn::MaxLanes(DF()));
  static constexpr int L = NV * W;
  static constexpr int K = F::kConsts;
  static constexpr bool kZ2 = F::kReadsZ2;
  static constexpr bool kConv = F::kShape == Shape::Convergence;
  static constexpr bool kHookBefore = std::is_same_v<F, formula_defs::F01>;

  DDLanes(const TwoDoubleJob& j, const PixelPos* p, int count, unsigned char* o, const std::atomic<bool>* a)
      : job(j), px(p), n(count), out(o), abort(a) {
    for (bool& b : live) b = false;
  }

  int run(long long* steps_made) {
    for (int l = 0; l < L; ++l)
      if (fill(l)) ++active;
    passes();
    if (steps_made != nullptr) *steps_made += made;
    return finished;
  }

 private:
  const TwoDoubleJob& job;
  const PixelPos* px;
  const int n;
  unsigned char* out;
  const std::atomic<bool>* abort;

  // Per lane: z as (re hi, re lo, im hi, im lo), z2 the same, d, the steps
  // made, the constants (four doubles each), where the pixel goes.
  HWY_ALIGN double zs[4][L], ws[4][L], dd[L], jv[L], livem[L];
  HWY_ALIGN double kc[4 * K][L];
  // The old z of a vector (rounded) and the new one, for the hook and exits.
  HWY_ALIGN double ozr[W], ozi[W], nzr[W], nzi[W];
  std::uint8_t failbits[(W + 7) / 8 < 8 ? 8 : (W + 7) / 8];
  int pix[L];
  bool live[L];
  int busy[NV] = {};
  Orbit rec[Filt ? L : 1];
  int active = 0, next_px = 0, finished = 0;
  long long made = 0;  // steps of the finished pixels

  bool aborted() const { return abort != nullptr && abort->load(std::memory_order_relaxed); }

  bool fill(int l) {
    const int v = l / W;
    if (next_px < n && !aborted()) {
      const int i = next_px++;
      TwoDoubleEntry r;
      two_double_start(job, px[i].col, px[i].row, r.z, r.c);
      if constexpr (Filt) {
        Orbit& o = rec[l];
        o = Orbit{};
        o.z = r.z.rounded();
        o.c = r.c.rounded();
        o.n_color = 2;
        reset_filter_state(o, job.op);
      }
      F::entry(r, job.op);
      const auto k = F::consts(r);
      zs[0][l] = r.z.re.hi;
      zs[1][l] = r.z.re.lo;
      zs[2][l] = r.z.im.hi;
      zs[3][l] = r.z.im.lo;
      ws[0][l] = r.z2.re.hi;
      ws[1][l] = r.z2.re.lo;
      ws[2][l] = r.z2.im.hi;
      ws[3][l] = r.z2.im.lo;
      dd[l] = r.d;
      jv[l] = 0;
      for (int q = 0; q < K; ++q) {
        kc[4 * q][l] = k.k[q].re.hi;
        kc[4 * q + 1][l] = k.k[q].re.lo;
        kc[4 * q + 2][l] = k.k[q].im.hi;
        kc[4 * q + 3][l] = k.k[q].im.lo;
      }
      const std::uint64_t ones = ~std::uint64_t{0};
      std::memcpy(&livem[l], &ones, sizeof ones);
      pix[l] = i;
      if (!live[l]) ++busy[v];
      live[l] = true;
      return true;
    }
    for (int q = 0; q < 4; ++q) zs[q][l] = ws[q][l] = 0;
    for (int q = 0; q < 4 * K; ++q) kc[q][l] = 0;
    dd[l] = jv[l] = 0;
    livem[l] = 0;
    if (live[l]) --busy[v];
    live[l] = false;
    return false;
  }

  void finish(int l, int n_color, double fzr, double fzi) {
    int colour;
    if constexpr (Filt) {
      Orbit& o = rec[l];
      o.z = ComplexValue{fzr, fzi};
      o.n_color = n_color;
      Filter_Complete(o, job.op);
      colour = fold_colour(o.n_color, o.n_color_z);
    } else {
      colour = fold_colour(n_color, 0);
    }
    out[pix[l]] = static_cast<unsigned char>(colour);
    ++finished;
    if (!fill(l)) --active;
  }

  HWY_NOINLINE void exits(int v) {
    for (int i = 0; i < W; ++i) {
      if (!((failbits[i >> 3] >> (i & 7)) & 1)) continue;
      const int l = v * W + i;
      // jv was counted up with the step this lane did not keep.
      made += static_cast<long long>(jv[l]) - 1;
      finish(l, static_cast<int>(jv[l]) + 2, ozr[i], ozi[i]);
    }
  }

  HWY_NOINLINE void hooks(int v, const double* hr, const double* hi) {
    for (int i = 0; i < W; ++i) {
      const int l = v * W + i;
      if (!live[l] || ((failbits[i >> 3] >> (i & 7)) & 1)) continue;
      Orbit& o = rec[l];
      o.z = ComplexValue{hr[i], hi[i]};
      o.n_color = static_cast<int>(jv[l]) + 2;
      Do_Filter(o, job.op);
    }
  }

  static HWY_INLINE VC load(const double (*a)[L], int o) {
    const DF d;
    return {{hn::Load(d, a[0] + o), hn::Load(d, a[1] + o)}, {hn::Load(d, a[2] + o), hn::Load(d, a[3] + o)}};
  }
  static HWY_INLINE void store(const VC& c, double (*a)[L], int o) {
    const DF d;
    hn::Store(c.re.hi, d, a[0] + o);
    hn::Store(c.re.lo, d, a[1] + o);
    hn::Store(c.im.hi, d, a[2] + o);
    hn::Store(c.im.lo, d, a[3] + o);
  }

  void passes() {
    const DF d;
    const VF vbail = hn::Set(d, static_cast<double>(job.op.bailout));
    const VF vmin = hn::Set(d, job.op.minsize), vmax = hn::Set(d, job.op.maxsize);
    // Exit once 2 + j reaches maxit.
    const VF vlim = hn::Set(d, static_cast<double>(job.op.maxit) - 2.0), vone = hn::Set(d, 1.0);
    for (long long pass = 0; active > 0; ++pass) {
      if (pass % kAbortEvery == 0 && aborted()) break;
      for (int v = 0; v < NV; ++v) {
        if (busy[v] == 0) continue;
        const int o = v * W;
        VDVars s;
        s.z = load(zs, o);
        if (kZ2) s.z2 = load(ws, o);
        if (kConv) s.d = hn::Load(d, dd + o);
        const VC oz = s.z;
        VC k[K];
        for (int q = 0; q < K; ++q)
          k[q] = VC{{hn::Load(d, kc[4 * q] + o), hn::Load(d, kc[4 * q + 1] + o)},
                    {hn::Load(d, kc[4 * q + 2] + o), hn::Load(d, kc[4 * q + 3] + o)}};
        const VF j = hn::Load(d, jv + o);
        MF fail;
        if constexpr (kConv)
          fail = hn::Not(hn::And(hn::Lt(vmin, s.d), hn::Lt(s.d, vmax)));
        else
          fail = hn::Not(hn::Lt(sum_sqrs(s.z), vbail));
        fail = hn::And(hn::Or(fail, hn::Ge(j, vlim)), hn::MaskFromVec(hn::Load(d, livem + o)));
        Step::template step<VDNum>(s, k);
        store(s.z, zs, o);
        if (kZ2) store(s.z2, ws, o);
        if (kConv) hn::Store(s.d, d, dd + o);
        hn::Store(hn::Add(j, vone), d, jv + o);
        const bool any_exit = !hn::AllFalse(d, fail);
        if (any_exit || Filt) {
          hn::StoreMaskBits(d, fail, failbits);
          hn::Store(oz.re.hi, d, ozr);
          hn::Store(oz.im.hi, d, ozi);
        }
        if constexpr (Filt) {
          if (kHookBefore) {
            hooks(v, ozr, ozi);
          } else {
            hn::Store(s.z.re.hi, d, nzr);
            hn::Store(s.z.im.hi, d, nzi);
            hooks(v, nzr, nzi);
          }
        }
        if (HWY_UNLIKELY(any_exit)) exits(v);
      }
    }
  }
};

template <class F, class Step, int NV, bool Filt>
int run_dd_with(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,
                const std::atomic<bool>* abort, long long* steps_made) {
  auto* lanes = new DDLanes<F, Step, NV, Filt>(job, px, n, out, abort);
  const int done = lanes->run(steps_made);
  delete lanes;
  return done;
}

template <class F, class Step>
int run_dd(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out, const std::atomic<bool>* abort,
           long long* steps_made) {
  // Two vectors in flight: the steps of one pixel already hold many
  // independent products.
  if (job.filtered) return run_dd_with<F, Step, 2, true>(job, px, n, out, abort, steps_made);
  return run_dd_with<F, Step, 2, false>(job, px, n, out, abort, steps_made);
}

// The formulas of group G.
template <LaneGroup G>
int run_dd_group(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,
                 const std::atomic<bool>* abort, long long* steps_made) {
  switch (job.formula) {
#define KELVO_DD_CASE(N, NN, GROUP)                                                                  \
  case N:                                                                                            \
    if constexpr (LaneGroup::GROUP == G)                                                             \
      return run_dd<formula_defs::F##NN, steps::Step##NN>(job, px, n, out, abort, steps_made);                 \
    break;
    KELVO_LANE_FORMULAS(KELVO_DD_CASE)
#undef KELVO_DD_CASE
    default: break;
  }
  return 0;
}

}  // namespace dd
}  // namespace HWY_NAMESPACE
}  // namespace kelvo
HWY_AFTER_NAMESPACE();

#endif  // KELVO_TWO_DOUBLE_KERNEL_INL_H_ toggle

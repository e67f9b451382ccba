// The lane loop of one formula on one instruction set; included once per
// target by the group files (Highway's foreach_target, through
// lanes_group-inl.h).
//
// Each lane holds one pixel's orbit; NV vectors of W lanes are in flight so
// that the steps of independent pixels hide each other's latency. Per lane
// and pass, the pass of the scalar loop shapes (formulas/loops.h): the orbit
// test on the state the previous step left (escape: !(|z|^2 < bailout);
// convergence: !(minsize < d && d < maxsize)), then the step of
// formulas/steps-inl.h with the same operations in the same order. j steps
// made give n_color = j + 3 at exit, whether the count or the orbit test
// ends the loop.
//
// All lanes make one step per pass, so a lane's j is the pass number less
// the pass at which its pixel started, and the step limit and the keep
// steps ("marks") are known in advance: each vector carries the pass of its
// next mark. The vector path itself tests only for a failed orbit test and
// (with the cycle check) a repeat of the real part of z; such a pass and a
// mark are handled lane by lane beside the vector step ("event"), where
// finished lanes take the next pixel.
//
// Cycle check: the lane keeps its state (z, and z2 where the step reads it)
// at the marks, first its start state; every later state is compared with
// the kept one bit for bit. The kept state passed its orbit test and so did
// every state after it (each was stepped); the step depends on that state
// and the pixel's constants alone, so an exact repeat means the orbit goes
// round those states for ever and every later test passes: the pixel leaves
// at the count test, n_color = maxit + 1. In the convergence loop the test
// reads d, which the step that made the repeat computed from the state
// before it; so the repeat counts only if that d passes the test too (then
// the d of every later step is one already tested). Nothing else is
// guessed: an orbit that never repeats exactly runs its full count.

#if defined(KELVO_LANES_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KELVO_LANES_KERNEL_INL_H_
#undef KELVO_LANES_KERNEL_INL_H_
#else
#define KELVO_LANES_KERNEL_INL_H_
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/lanes/lane_formulas.h"
#include "engine/lanes/lane_job.h"
#include "formulas/formula_defs.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kelvo {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<double>;
using VF = hn::Vec<DF>;
using MF = hn::Mask<DF>;

// A complex number per lane, with the textbook arithmetic of
// orbit/complex.h.
struct Cx {
  VF re, im;
};
HWY_INLINE Cx operator+(const Cx& a, const Cx& b) { return {hn::Add(a.re, b.re), hn::Add(a.im, b.im)}; }
HWY_INLINE Cx operator-(const Cx& a, const Cx& b) { return {hn::Sub(a.re, b.re), hn::Sub(a.im, b.im)}; }
HWY_INLINE Cx operator-(const Cx& a) { return {hn::Neg(a.re), hn::Neg(a.im)}; }
HWY_INLINE Cx operator*(const Cx& a, const Cx& b) {
  return {hn::Sub(hn::Mul(a.re, b.re), hn::Mul(a.im, b.im)), hn::Add(hn::Mul(a.re, b.im), hn::Mul(a.im, b.re))};
}
HWY_INLINE Cx operator/(const Cx& a, const Cx& b) {
  const VF q = hn::Add(hn::Mul(b.re, b.re), hn::Mul(b.im, b.im));
  return {hn::Div(hn::Add(hn::Mul(a.re, b.re), hn::Mul(a.im, b.im)), q), hn::Div(hn::Sub(hn::Mul(a.im, b.re), hn::Mul(a.re, b.im)), q)};
}
HWY_INLINE VF sum_sqrs(const Cx& a) { return hn::Add(hn::Mul(a.re, a.re), hn::Mul(a.im, a.im)); }

// The number policy of the vector steps.
struct VNum {
  using C = Cx;
  static HWY_INLINE Cx k(ComplexValue v) {
    const DF d;
    return {hn::Set(d, v.re), hn::Set(d, v.im)};
  }
};

// The orbit's variables as the steps write them; the ones a formula does
// not read again are dead and cost nothing.
struct VVars {
  Cx z, z1, z2, z3, z4, z5, z8, z12, zd;
  VF d;
  HWY_INLINE VF sum_sqrs_z3() const { return sum_sqrs(z3); }
  HWY_INLINE VF sum_sqrs_zd() const { return sum_sqrs(zd); }
};

#include "formulas/steps-inl.h"

inline bool same_bits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Steps between keep steps: at least kKeep, later an eighth of the steps
// made, so that periods up to that length are found at a cost of a few
// events per pixel.
constexpr long long kKeep = 1024;
// Passes between two looks at the abort flag.
constexpr long long kAbortEvery = 1024;

template <class F, class Step, int NV, bool Filt>
class Lanes {
 public:
  static constexpr int W = static_cast<int>(hn::MaxLanes(DF()));
  static constexpr int L = NV * W;
  static constexpr int K = F::kConsts;
  static constexpr bool kZ2 = F::kReadsZ2;
  static constexpr bool kConv = F::kShape == Shape::Convergence;
  // Formula 01's filtered loop calls the hook before the step, on the z
  // that passed the test; the other loops after the step, on the new z.
  static constexpr bool kHookBefore = std::is_same_v<F, formula_defs::F01>;

  explicit Lanes(LaneJob& j)
      : lj(j),
        job(*j.job),
        maxit(j.job->op.maxit),
        lim(static_cast<long long>(j.job->op.maxit) - 2),
        bail(static_cast<double>(j.job->op.bailout)),
        minsize(j.job->op.minsize),
        maxsize(j.job->op.maxsize),
        cycle(j.cycle_check && lim > kKeep),
        first_mark(cycle ? kKeep : std::max(lim, 0LL)),
        hook(j.hook),
        strands(j.job->op.dStrands),
        ring_sqrt(filter_traits(j.job->op.filter).ring_on_modulus) {}

  void run() {
    for (int l = 0; l < L; ++l)
      if (fill(l, 0)) ++active;
    for (int v = 0; v < NV; ++v) schedule(v);
    if constexpr (Filt) {
      if (cycle)
        passes<true>();
      else
        passes<false>();
    } else {
      if (cycle)
        register_passes<true>();
      else
        register_passes<false>();
    }
    lj.finished = finished;
    lj.repeats = repeats;
  }

 private:
  LaneJob& lj;
  const RenderJob& job;
  const int maxit;
  const long long lim;  // steps allowed: maxit - 2
  const double bail, minsize, maxsize;
  const bool cycle;
  const long long first_mark;
  const LaneHook hook;
  const double strands;
  const bool ring_sqrt;

  // Per lane: the state (z, z2 in w, d) as of the last event, the kept
  // state, the constants, where the pixel goes, the pass it started at and
  // its next mark as a step count.
  HWY_ALIGN double zr[L], zi[L], wr[L], wi[L], dd[L];
  HWY_ALIGN double kzr[L], kzi[L], kwr[L], kwi[L];
  HWY_ALIGN double kc[2 * K][L];
  HWY_ALIGN double livem[L];  // all bits set where the lane holds a pixel
  // The old state of the vector in a full event, and which lanes failed.
  HWY_ALIGN double ozr[W], ozi[W], owr[W], owi[W];
  std::uint8_t failbits[(W + 7) / 8 < 8 ? 8 : (W + 7) / 8];
  // With a filter: the hook's records per lane (values and the counts they
  // were met at: zsav, n_color_z and the like, per LaneHook), the band
  // limits the rings read (dStrands_LO, dStrands_HI, limit), and the start
  // pass as a double.
  static constexpr int HL = Filt ? L : 1;
  HWY_ALIGN double h0[HL], h1[HL], h2[HL], h3[HL];
  HWY_ALIGN double blo_[HL], bhi_[HL], blim_[HL];
  HWY_ALIGN double startd[HL];
  long long start[L], mark[L];
  int pix[L];
  bool live[L];
  long long next_event[NV];
  int busy[NV];
  int active = 0, next_px = 0, finished = 0;
  long long repeats = 0;
  bool stop = false;

  // The start states of the next pixels, set up a batch at a time ahead of
  // the lanes (one tight loop over independent pixels rather than one
  // pixel inside each event).
  static constexpr int B = 64;
  HWY_ALIGN double bzr[B], bzi[B], bwr[B], bwi[B], bd[B];
  HWY_ALIGN double bk[2 * K][B];
  HWY_ALIGN double bblo[Filt ? B : 1], bbhi[Filt ? B : 1], bblim[Filt ? B : 1];
  int bpos = 0, bend = 0;

  HWY_NOINLINE void prepare() {
    const int cnt = std::min(B, lj.n - next_px);
    // A local record, so that the compiler keeps the fields the entry
    // touches in registers; the entries read only what they set and z, c.
    Orbit o;
    for (int q = 0; q < cnt; ++q) {
      const PixelPos p = lj.px[next_px + q];
      // Only z and c: without a filter the accumulators are not read.
      pixel_start_values(job, p.col, p.row, lj.c0, o.z, o.c);
      if constexpr (Filt) {
        if (hook == LaneHook::Rings || hook == LaneHook::Ring) {
          // The band limits come from c as set up, before the entry.
          reset_filter_state(o, job.op);
          bblo[q] = o.dStrands_LO;
          bbhi[q] = o.dStrands_HI;
          bblim[q] = o.limit;
        }
      }
      F::entry(o, job.op);
      const auto k = F::consts(o);
      bzr[q] = o.z.re;
      bzi[q] = o.z.im;
      bwr[q] = o.z2.re;
      bwi[q] = o.z2.im;
      bd[q] = o.d;
      for (int r = 0; r < K; ++r) {
        bk[2 * r][q] = k.k[r].re;
        bk[2 * r + 1][q] = k.k[r].im;
      }
    }
    bpos = 0;
    bend = cnt;
  }

  // A new pixel in lane l, its first test in pass `pass`; an inert lane
  // when there is none or the render is stopped.
  bool fill(int l, long long pass) {
    if (next_px < lj.n && !lj.abort->load(std::memory_order_relaxed)) {
      if (bpos == bend) prepare();
      const int q = bpos++;
      const int i = next_px++;
      zr[l] = bzr[q];
      zi[l] = bzi[q];
      if (kZ2) {
        wr[l] = bwr[q];
        wi[l] = bwi[q];
      }
      if (kConv) dd[l] = bd[q];
      if (cycle) {
        kzr[l] = bzr[q];
        kzi[l] = bzi[q];
        kwr[l] = bwr[q];
        kwi[l] = bwi[q];
      }
      for (int r = 0; r < 2 * K; ++r) kc[r][l] = bk[r][q];
      const std::uint64_t ones = ~std::uint64_t{0};
      std::memcpy(&livem[l], &ones, sizeof ones);
      if constexpr (Filt) {
        h0[l] = h1[l] = h2[l] = h3[l] = 0;
        if (hook == LaneHook::Rings || hook == LaneHook::Ring) {
          blo_[l] = bblo[q];
          bhi_[l] = bbhi[q];
          blim_[l] = bblim[q];
        }
        startd[l] = static_cast<double>(pass);
      }
      start[l] = pass;
      mark[l] = first_mark;
      pix[l] = i;
      live[l] = true;
      return true;
    }
    if (next_px < lj.n) stop = true;
    zr[l] = zi[l] = wr[l] = wi[l] = dd[l] = 0;
    for (int q = 0; q < 2 * K; ++q) kc[q][l] = 0;
    kzr[l] = kzi[l] = kwr[l] = kwi[l] = std::numeric_limits<double>::quiet_NaN();
    livem[l] = 0;
    if constexpr (Filt) h0[l] = h1[l] = h2[l] = h3[l] = blo_[l] = bhi_[l] = blim_[l] = startd[l] = 0;
    start[l] = 0;
    mark[l] = -1;
    live[l] = false;
    return false;
  }

  // The colour of lane l's pixel, whose orbit ended with n_color and the
  // final z (fzr, fzi). With a filter, the completion runs on a record that
  // holds what the scalar loop leaves in the fields it reads: z, n_color,
  // the hook's records (as reset where the hook has none) and the band
  // limits. The completions of the filters on the lanes read nothing else.
  HWY_INLINE int colour(int l, int n_color, double fzr, double fzi) {
    if constexpr (!Filt) {
      return fold_colour(n_color, 0);
    } else {
      rec.z = ComplexValue{fzr, fzi};
      rec.n_color = n_color;
      // The counts are at most maxit: exact as doubles, and ints again.
      rec.n_color_x = rec.n_color_y = rec.n_color_z = rec.n_color_z1 = 0;
      rec.xsav = rec.ysav = rec.zsav = rec.zsav1 = 0;
      rec.xtot = rec.ytot = rec.ztot = 0;
      switch (hook) {
        case LaneHook::Stalks:
          rec.xsav = h0[l];
          rec.n_color_x = static_cast<int>(h1[l]);
          rec.ysav = h2[l];
          rec.n_color_y = static_cast<int>(h3[l]);
          break;
        case LaneHook::Rings:
        case LaneHook::Ring:
          rec.limit = blim_[l];
          rec.dStrands_HI = bhi_[l];
          rec.dStrands_LO = blo_[l];
          [[fallthrough]];
        case LaneHook::Bubbles:
          rec.zsav = h0[l];
          rec.n_color_z = static_cast<int>(h1[l]);
          break;
        case LaneHook::DualBubbles:
          rec.zsav = h0[l];
          rec.n_color_z = static_cast<int>(h1[l]);
          rec.zsav1 = h2[l];
          rec.n_color_z1 = static_cast<int>(h3[l]);
          break;
        default:
          break;
      }
      Filter_Complete(rec, job.op);
      return fold_colour(rec.n_color, rec.n_color_z);
    }
  }
  Orbit rec;

  void finish(int l, int n_color, long long next_pass, double fzr = 0, double fzi = 0) {
    lj.out[pix[l]] = static_cast<unsigned char>(colour(l, n_color, fzr, fzi));
    ++finished;
    if (!fill(l, next_pass)) --active;
  }

  long long next_mark(long long m) const {
    const long long next = m + std::max(kKeep, m / 8);
    return next < lim ? next : lim;
  }

  void schedule(int v) {
    long long next = LLONG_MAX;
    int b = 0;
    for (int l = v * W; l < v * W + W; ++l)
      if (live[l]) {
        ++b;
        next = std::min(next, start[l] + mark[l]);
      }
    next_event[v] = next;
    busy[v] = b;
  }

  // Pass `pass` of vector v beside the vector step: the new state is in the
  // lane arrays, the old one in ozr..owi, the failed tests in failbits.
  // Unless `full`, only lanes failed: they leave and take new pixels. A full
  // event (a mark, or a possible repeat) looks at every lane.
  template <bool Cycle>
  HWY_NOINLINE void event(int v, long long pass, bool full) {
    if (!full) {
      // The new pixels' next events come no sooner than their marks, and
      // next_event may stay below the true next one (the full event then
      // finds nothing due and schedules again): no schedule here.
      unsigned bits = failbits[0];
      if constexpr (W > 8) bits |= static_cast<unsigned>(failbits[1]) << 8;
      while (bits != 0) {
        const int i = __builtin_ctz(bits);
        bits &= bits - 1;
        const int l = v * W + i;
        lj.out[pix[l]] = static_cast<unsigned char>(colour(l, static_cast<int>(pass - start[l] + 3), ozr[i], ozi[i]));
        ++finished;
        if (fill(l, pass + 1)) {
          next_event[v] = std::min(next_event[v], pass + 1 + mark[l]);
        } else {
          --active;
          --busy[v];
        }
      }
      return;
    }
    for (int i = 0; i < W; ++i) {
      const int l = v * W + i;
      if (!live[l]) continue;
      const long long j = pass - start[l];
      if (j >= lim || ((failbits[i >> 3] >> (i & 7)) & 1)) {
        finish(l, static_cast<int>(j + 3), pass + 1, ozr[i], ozi[i]);
        continue;
      }
      if (Cycle && j == mark[l]) {
        kzr[l] = ozr[i];
        kzi[l] = ozi[i];
        if (kZ2) {  // owr/owi are only stored where the step reads z2
          kwr[l] = owr[i];
          kwi[l] = owi[i];
        }
        mark[l] = next_mark(mark[l]);
      }
      if (Cycle && same_bits(zr[l], kzr[l]) && same_bits(zi[l], kzi[l]) &&
          (!kZ2 || (same_bits(wr[l], kwr[l]) && same_bits(wi[l], kwi[l]))) &&
          (!kConv || (minsize < dd[l] && dd[l] < maxsize))) {
        // The final z is not known here; the dispatcher leaves the cycle
        // check on only for filters that do not read it at the count limit.
        ++repeats;
        finish(l, maxit + 1, pass + 1, std::numeric_limits<double>::quiet_NaN(),
               std::numeric_limits<double>::quiet_NaN());
      }
    }
    schedule(v);
  }

  // The passes of the lanes without a filter: the state stays in registers
  // from pass to pass and goes through the lane arrays only around the
  // events (a failed test, a mark, a possible repeat), which are made by
  // event() exactly as in passes(): the same steps in the same order, the
  // same lanes finished and filled at the same passes.
  template <bool Cycle>
  HWY_NOINLINE void register_passes() {
    const DF d;
    const VF vbail = hn::Set(d, bail), vmin = hn::Set(d, minsize), vmax = hn::Set(d, maxsize);
    Cx z[NV], w[NV], k[NV][K];
    VF dv[NV], kz[NV];
    MF lv[NV];
    long long soonest = LLONG_MAX;
    const auto load = [&] {
      soonest = LLONG_MAX;
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        const int o = v * W;
        z[v] = Cx{hn::Load(d, zr + o), hn::Load(d, zi + o)};
        if (kZ2) w[v] = Cx{hn::Load(d, wr + o), hn::Load(d, wi + o)};
        if (kConv) dv[v] = hn::Load(d, dd + o);
        for (int q = 0; q < K; ++q) k[v][q] = Cx{hn::Load(d, kc[2 * q] + o), hn::Load(d, kc[2 * q + 1] + o)};
        lv[v] = hn::MaskFromVec(hn::Load(d, livem + o));
        if (Cycle) kz[v] = hn::Load(d, kzr + o);
        soonest = std::min(soonest, next_event[v]);
      }
    };
    load();
    for (long long pass = 0; active > 0 && !stop; ++pass) {
      if (pass % kAbortEvery == 0 && lj.abort->load(std::memory_order_relaxed)) break;
      MF fail[NV];
      MF any = hn::FirstN(d, 0);
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        MF ok;
        if constexpr (kConv)
          ok = hn::And(hn::Lt(vmin, dv[v]), hn::Lt(dv[v], vmax));
        else
          ok = hn::Lt(sum_sqrs(z[v]), vbail);
        fail[v] = hn::AndNot(ok, lv[v]);  // live lanes whose test fails
        any = hn::Or(any, fail[v]);
      }
      VVars s[NV];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        s[v].z = z[v];
        if (kZ2) s[v].z2 = w[v];
        if (kConv) s[v].d = dv[v];
        Step::template step<VNum>(s[v], k[v]);
      }
      MF rep[NV];
      if constexpr (Cycle) {
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
          rep[v] = hn::Eq(s[v].z.re, kz[v]);
          any = hn::Or(any, rep[v]);
        }
      }
      if (HWY_UNLIKELY(!hn::AllFalse(d, any) || pass >= soonest)) {
        // The new state to the lane arrays, then the events of this pass,
        // vector by vector, each with its old state and failed lanes.
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
          const int o = v * W;
          hn::Store(s[v].z.re, d, zr + o);
          hn::Store(s[v].z.im, d, zi + o);
          if (kZ2) {
            hn::Store(s[v].z2.re, d, wr + o);
            hn::Store(s[v].z2.im, d, wi + o);
          }
          if (kConv) hn::Store(s[v].d, d, dd + o);
        }
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) {
          const bool full = (Cycle && !hn::AllFalse(d, rep[v])) || pass == next_event[v];
          if (busy[v] == 0 || !(full || !hn::AllFalse(d, fail[v]))) continue;
          if (Cycle && full) {
            hn::Store(z[v].re, d, ozr);
            hn::Store(z[v].im, d, ozi);
            if (kZ2) {
              hn::Store(w[v].re, d, owr);
              hn::Store(w[v].im, d, owi);
            }
          }
          hn::StoreMaskBits(d, fail[v], failbits);
          event<Cycle>(v, pass, full);
        }
        load();
        continue;
      }
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        z[v] = s[v].z;
        if (kZ2) w[v] = s[v].z2;
        if (kConv) dv[v] = s[v].d;
      }
    }
  }

  // The state of the lanes lives in the lane arrays; a vector is loaded,
  // stepped and stored back in each pass (arrays of vectors held across the
  // passes came out as slow copies through the stack).
  template <bool Cycle>
  void passes() {
    const DF d;
    const VF vbail = hn::Set(d, bail), vmin = hn::Set(d, minsize), vmax = hn::Set(d, maxsize);
    const VF vstrands = hn::Set(d, strands), vmaxit = hn::Set(d, static_cast<double>(maxit));
    const VF vstrands3 = hn::Set(d, strands / 3), vone = hn::Set(d, 1.0);
    for (long long pass = 0; active > 0 && !stop; ++pass) {
      if (pass % kAbortEvery == 0 && lj.abort->load(std::memory_order_relaxed)) break;
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        if (busy[v] == 0) continue;
        const int o = v * W;
        VVars s;
        s.z = Cx{hn::Load(d, zr + o), hn::Load(d, zi + o)};
        if (kZ2) s.z2 = Cx{hn::Load(d, wr + o), hn::Load(d, wi + o)};
        if (kConv) s.d = hn::Load(d, dd + o);
        const Cx oz = s.z, ow = s.z2;
        Cx k[K];
        for (int q = 0; q < K; ++q) k[q] = Cx{hn::Load(d, kc[2 * q] + o), hn::Load(d, kc[2 * q + 1] + o)};
        MF fail;
        if constexpr (kConv)
          fail = hn::Not(hn::And(hn::Lt(vmin, s.d), hn::Lt(s.d, vmax)));
        else
          fail = hn::Not(hn::Lt(sum_sqrs(s.z), vbail));
        const VF lv = hn::Load(d, livem + o);
        fail = hn::And(fail, hn::MaskFromVec(lv));
        Step::template step<VNum>(s, k);
        if constexpr (Filt) {
          if (hook != LaneHook::Complete) {
            // The lanes that made this step (live, test passed, count not
            // at its limit), their count as the hook sees it, and z.
            const VF n = hn::Sub(hn::Set(d, static_cast<double>(pass + 3)), hn::Load(d, startd + o));
            const MF ok = hn::AndNot(fail, hn::And(hn::MaskFromVec(lv), hn::Le(n, vmaxit)));
            const Cx& hz = kHookBefore ? oz : s.z;
            // One record: where `hit`, value v at count n.
            const auto trap = [&](double* val, double* cnt, MF hit, VF v) {
              hn::Store(hn::IfThenElse(hit, v, hn::Load(d, val + o)), d, val + o);
              hn::Store(hn::IfThenElse(hit, n, hn::Load(d, cnt + o)), d, cnt + o);
            };
            switch (hook) {
              case LaneHook::Bubbles: {  // the trap on the squared modulus
                const VF sq = sum_sqrs(hz);
                trap(h0, h1, hn::And(ok, hn::Lt(sq, vstrands)), sq);
                break;
              }
              case LaneHook::DualBubbles: {  // and on a third of it
                const VF sq = sum_sqrs(hz);
                trap(h0, h1, hn::And(ok, hn::Lt(sq, vstrands)), sq);
                trap(h2, h3, hn::And(ok, hn::Lt(sq, vstrands3)), sq);
                break;
              }
              case LaneHook::Stalks:  // |x| and |y| near the axes
                trap(h0, h1, hn::And(ok, hn::Lt(hn::Abs(hz.re), vstrands)), hz.re);
                trap(h2, h3, hn::And(ok, hn::Lt(hn::Abs(hz.im), vstrands)), hz.im);
                break;
              case LaneHook::Rings:
              case LaneHook::Ring: {
                // ssq1 = |z| (10, 14) or 1/|z|^2 (11, 12) inside the band
                // about |c|; the rings keep the largest, 14 the last.
                const VF sq = sum_sqrs(hz);
                const VF r = ring_sqrt ? hn::Sqrt(sq) : hn::Div(vone, sq);
                MF hit = hn::And(ok, hn::And(hn::Lt(r, hn::Load(d, bhi_ + o)), hn::Gt(r, hn::Load(d, blo_ + o))));
                if (hook == LaneHook::Rings) hit = hn::And(hit, hn::Gt(r, hn::Load(d, h0 + o)));
                trap(h0, h1, hit, r);
                break;
              }
              default:
                break;
            }
          }
        }
        hn::Store(s.z.re, d, zr + o);
        hn::Store(s.z.im, d, zi + o);
        if (kZ2) {
          hn::Store(s.z2.re, d, wr + o);
          hn::Store(s.z2.im, d, wi + o);
        }
        if (kConv) hn::Store(s.d, d, dd + o);
        VF kz;
        bool rep = false;
        if constexpr (Cycle) {
          kz = hn::Load(d, kzr + o);
          rep = !hn::AllFalse(d, hn::Eq(s.z.re, kz));
        }
        const bool full = rep || pass == next_event[v];
        if (HWY_UNLIKELY(full || !hn::AllFalse(d, fail))) {
          if (Filt || (Cycle && full)) {
            hn::Store(oz.re, d, ozr);
            hn::Store(oz.im, d, ozi);
            if (kZ2) {
              hn::Store(ow.re, d, owr);
              hn::Store(ow.im, d, owi);
            }
          }
          hn::StoreMaskBits(d, fail, failbits);
          event<Cycle>(v, pass, full);
        }
      }
    }
  }
};

template <class F, class Step, int NV, bool Filt>
void run_lanes_with(LaneJob& lj) {
  // The lanes are big for the stack of a worker; one per call on the heap.
  auto* lanes = new Lanes<F, Step, NV, Filt>(lj);
  lanes->run();
  delete lanes;
}

template <class F, class Step, int NV>
void run_lanes(LaneJob& lj) {
  if (lj.hook == LaneHook::None)
    run_lanes_with<F, Step, NV, false>(lj);
  else
    run_lanes_with<F, Step, NV, true>(lj);
}

// The formulas of group G (the others are not built here).
template <LaneGroup G>
void run_group(LaneJob& lj) {
#if KELVO_LANES_ON_TARGET
  switch (lj.formula) {
#define KELVO_LANE_CASE(N, NN, GROUP)                                                          \
  case N:                                                                                      \
    if constexpr (LaneGroup::GROUP == G)                                                       \
      run_lanes<formula_defs::F##NN, steps::Step##NN, lane_vectors(LaneGroup::GROUP)>(lj);     \
    break;
    KELVO_LANE_FORMULAS(KELVO_LANE_CASE)
#undef KELVO_LANE_CASE
    default: break;
  }
#else
  (void)lj;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kelvo
HWY_AFTER_NAMESPACE();

#endif  // KELVO_LANES_KERNEL_INL_H_ toggle

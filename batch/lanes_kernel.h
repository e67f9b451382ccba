// The lane loop of formula 01 without a filter, for one vector unit V
// (V::W doubles per vector, NV vectors in flight to hide the latency of the
// step). Included by lanes_<unit>.cpp inside that unit's target region, after
// <cstdint>, <cstring> and <limits>.
//
// Per lane and pass, the same operations in the same order as the scalar
// loop of formula 01: sum = zr*zr + zi*zi; escape test !(sum < bail); new
// zr = (zr*zr - zi*zi) + cr; new zi = (zi*zr + zi*zr) + ci. The count j of
// steps made gives n_color = j + 3 at exit (n_color starts at 2 and rises
// on every pass, also the leaving one).
//
// Cycle check: at the keep steps (32, 64, 128, ... up to kKeepCap, then every
// kKeepCap steps) the lane keeps its z, and every later z is compared with
// the kept one bit for bit. The kept z passed the escape test, and so did
// every z after it (each was stepped); the map depends on z alone (c is
// fixed for the pixel), so an exact repeat means the orbit goes round those
// values for ever: the pixel leaves at the count test, n_color = maxit + 1.
// Before the first keep step the kept value is the start value. Nothing
// else is guessed: an orbit that never repeats exactly runs its full count.
//
// The vector path looks for events: an escape, a repeat, or a lane at its
// next mark (a keep step or, last, the step limit, so that the count test
// needs no vector operation of its own). A keep step alone is done with
// vector blends; any other event makes the vector's pass in scalar code,
// lane by lane, with the same operations, and refills the lanes whose pixel
// is done. A lane without pixels is inert: z = c = 0, counters that never
// meet a mark, and a kept value (NaN bits) that 0 never equals.

namespace {

inline bool bits_equal(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// First keep step, and the longest window between keep steps: periods up
// to kKeepCap steps are found.
constexpr double kFirstKeep = 32;
constexpr double kKeepCap = 256;

inline double next_keep(double mark, double lim) {
  const double next = mark < kKeepCap ? mark + mark : mark + kKeepCap;
  return next < lim ? next : lim;
}

template <class V, int NV, bool Cycle>
struct QuadraticLanes {
  static constexpr int W = V::W;
  static constexpr int L = NV * W;

  alignas(64) double zr[L], zi[L], cr[L], ci[L], j[L], mark[L], sr[L], si[L];
  int col[L], row[L];
  bool live[L];
  int active = 0;

  const LaneFeed& feed;
  const int maxit;
  const double bail;
  const double lim;         // steps allowed: maxit - 2
  const double first_mark;

  QuadraticLanes(const LaneFeed& f, const LaneParams& p)
      : feed(f),
        maxit(p.maxit),
        bail(p.bail),
        lim(static_cast<double>(p.maxit) - 2.0),
        first_mark(initial_mark(static_cast<double>(p.maxit) - 2.0)) {}

  // The first step at which the count test can end the orbit is max(0, lim);
  // with the cycle check the first keep step may come before it.
  static double initial_mark(double lim) {
    const double count_mark = lim < 0 ? 0 : lim;
    if (Cycle && count_mark > kFirstKeep) return kFirstKeep;
    return count_mark;
  }

  bool fill(int l) {
    LanePixel px;
    if (feed.next(feed.ctx, px)) {
      zr[l] = px.zr;
      zi[l] = px.zi;
      cr[l] = px.cr;
      ci[l] = px.ci;
      j[l] = 0;
      mark[l] = first_mark;
      sr[l] = px.zr;  // the start value is tested before the first step
      si[l] = px.zi;
      col[l] = px.col;
      row[l] = px.row;
      live[l] = true;
      return true;
    }
    zr[l] = zi[l] = cr[l] = ci[l] = 0;
    j[l] = -1;
    mark[l] = -2;
    sr[l] = si[l] = std::numeric_limits<double>::quiet_NaN();
    live[l] = false;
    return false;
  }

  void finish(int l, int n_color) {
    feed.done(feed.ctx, col[l], row[l], n_color);
    if (!fill(l)) --active;
  }

  // One pass for the lanes of vector v, in scalar code.
  __attribute__((noinline)) void pass_scalar(int v) {
    for (int l = v * W; l < v * W + W; ++l) {
      if (!live[l]) continue;
      const double x = zr[l], y = zi[l];
      if (j[l] >= lim || !(x * x + y * y < bail)) {
        finish(l, static_cast<int>(j[l]) + 3);
        continue;
      }
      if (Cycle && j[l] == mark[l]) {
        sr[l] = x;
        si[l] = y;
        mark[l] = next_keep(mark[l], lim);
      }
      const double t = y * x;
      const double nx = (x * x - y * y) + cr[l];
      const double ny = (t + t) + ci[l];
      if (Cycle && bits_equal(nx, sr[l]) && bits_equal(ny, si[l])) {
        finish(l, maxit + 1);
        continue;
      }
      zr[l] = nx;
      zi[l] = ny;
      j[l] += 1;
    }
  }

  void run() {
    for (int l = 0; l < L; ++l)
      if (fill(l)) ++active;
    using D = typename V::D;
    const D vbail = V::set1(bail), vlim = V::set1(lim), vcap = V::set1(kKeepCap), one = V::set1(1.0);
    D x[NV], y[NV], n[NV];
    for (int v = 0; v < NV; ++v) {
      x[v] = V::load(zr + v * W);
      y[v] = V::load(zi + v * W);
      n[v] = V::load(j + v * W);
    }
    while (active > 0) {
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        const D x2 = V::mul(x[v], x[v]);
        const D y2 = V::mul(y[v], y[v]);
        const D t = V::mul(y[v], x[v]);
        const D nx = V::add(V::sub(x2, y2), V::load(cr + v * W));
        const D ny = V::add(V::add(t, t), V::load(ci + v * W));
        D ev = V::not_less(V::add(x2, y2), vbail);
        // The real part alone flags a repeat; pass_scalar checks both parts.
        if (Cycle) ev = V::or_(ev, V::same_bits(nx, V::load(sr + v * W)));
        const D m = V::load(mark + v * W);
        const D at_mark = V::equal(n[v], m);
        if (V::any(V::or_(ev, at_mark))) {
          if (!Cycle || V::any(ev) || V::any(V::and_(at_mark, V::not_less(n[v], vlim)))) {
            V::store(zr + v * W, x[v]);
            V::store(zi + v * W, y[v]);
            V::store(j + v * W, n[v]);
            pass_scalar(v);
            x[v] = V::load(zr + v * W);
            y[v] = V::load(zi + v * W);
            n[v] = V::load(j + v * W);
            continue;
          }
          // Keep steps only: keep z (it has just passed the test) and move
          // the marks on, as pass_scalar would.
          V::store(sr + v * W, V::select(at_mark, x[v], V::load(sr + v * W)));
          V::store(si + v * W, V::select(at_mark, y[v], V::load(si + v * W)));
          const D next = V::select(V::less(m, vcap), V::add(m, m), V::add(m, vcap));
          V::store(mark + v * W, V::select(at_mark, V::min(next, vlim), m));
        }
        x[v] = nx;
        y[v] = ny;
        n[v] = V::add(n[v], one);
      }
    }
  }
};

template <class V, int NV>
void run_quadratic_lanes(const LaneFeed& feed, const LaneParams& p) {
  if (p.cycle_check) {
    QuadraticLanes<V, NV, true> lanes(feed, p);
    lanes.run();
  } else {
    QuadraticLanes<V, NV, false> lanes(feed, p);
    lanes.run();
  }
}

}  // namespace

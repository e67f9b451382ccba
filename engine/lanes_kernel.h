// The lane loop of formula 01 without a filter, for one vector unit V
// (V::W doubles per vector, NV vectors in flight to hide the latency of the
// step). Included by lanes_<unit>.cpp inside that unit's target region, after
// <climits>, <cstdint>, <cstring> and <limits>.
//
// Per lane and pass, the same operations in the same order as the scalar
// loop of formula 01: sum = zr*zr + zi*zi; escape test !(sum < bail); new
// zr = (zr*zr - zi*zi) + cr; new zi = (zi*zr + zi*zr) + ci. The count j of
// steps made gives n_color = j + 3 at exit (n_color starts at 2 and rises
// on every pass, also the leaving one).
//
// Cycle check: at the keep steps (every kKeep steps) the lane keeps its z,
// and every later z is compared with the kept one bit for bit. The kept z passed the escape test, and so
// did every z after it (each was stepped); the map depends on z alone (c is
// fixed for the pixel), so an exact repeat means the orbit goes round those
// values for ever: the pixel leaves at the count test, n_color = maxit + 1.
// Before the first keep step the kept value is the start value. Nothing
// else is guessed: an orbit that never repeats exactly runs its full count.
//
// All lanes make one step per pass, so a lane's j is the pass number less
// the pass at which its pixel started; the step limit and the keep steps
// ("marks") are thus known in advance, and each vector carries the pass of
// its next mark as a plain integer. The vector path itself tests only for
// an escape and (with the cycle check) a repeat of the real part. Escapes
// and keep steps are handled beside the vector step (escaped lanes take new
// pixels, kept values are blended in); a possible repeat or the step limit
// makes the vector's pass in scalar code, lane by lane, with the same
// operations. A lane without pixels is inert: z = c = 0, no marks, and a
// kept value (NaN bits) that 0 never equals.

namespace {

inline bool bits_equal(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Steps between keep steps: periods up to kKeep steps are found. Each keep
// step costs an event, and exact repeats come late where they matter most
// (orbits slowly settling on long cycles near the boundary), so the keep
// steps are few; orbits that settle early are still cut at the first one.
constexpr double kKeep = 1024;

inline double next_keep(double mark, double lim) {
  const double next = mark + kKeep;
  return next < lim ? next : lim;
}

template <class V, int NV, bool Cycle>
struct QuadraticLanes {
  static constexpr int W = V::W;
  static constexpr int L = NV * W;
  using D = typename V::D;

  // Per lane: orbit, constant, kept value, the pass its pixel started at
  // (start) and its next mark as a step count (mark); both are whole
  // numbers held as doubles for the vector compares.
  alignas(64) double zr[L], zi[L], cr[L], ci[L], sr[L], si[L], start[L], mark[L];
  int index[L];  // the lane's pixel in the feed
  bool live[L];
  long long next_event[NV];  // pass of the vector's next mark
  int active = 0;

  LaneFeed& feed;
  const int maxit;
  const double bail;
  const double lim;  // steps allowed: maxit - 2
  const double first_mark;

  QuadraticLanes(LaneFeed& f, const LaneParams& p)
      : feed(f),
        maxit(p.maxit),
        bail(p.bail),
        lim(static_cast<double>(p.maxit) - 2.0),
        first_mark(initial_mark(static_cast<double>(p.maxit) - 2.0)) {}

  // The first step at which the count test can end the orbit is max(0, lim);
  // with the cycle check the first keep step may come before it.
  static double initial_mark(double lim) {
    const double count_mark = lim < 0 ? 0 : lim;
    if (Cycle && count_mark > kKeep) return kKeep;
    return count_mark;
  }

  // A new pixel in lane l, its step 0 made in pass `pass`.
  bool fill(int l, long long pass) {
    if (feed.next(zr[l], zi[l], cr[l], ci[l], index[l])) {
      start[l] = static_cast<double>(pass);
      mark[l] = first_mark;
      sr[l] = zr[l];  // the start value is tested before the first step
      si[l] = zi[l];
      live[l] = true;
      return true;
    }
    zr[l] = zi[l] = cr[l] = ci[l] = 0;
    start[l] = 0;
    mark[l] = -1;
    sr[l] = si[l] = std::numeric_limits<double>::quiet_NaN();
    live[l] = false;
    return false;
  }

  void finish(int l, int n_color, long long next_pass) {
    feed.done(index[l], n_color);
    if (!fill(l, next_pass)) --active;
  }

  void schedule(int v) {
    long long next = LLONG_MAX;
    for (int l = v * W; l < v * W + W; ++l)
      if (live[l]) {
        const long long at = static_cast<long long>(start[l] + mark[l]);
        if (at < next) next = at;
      }
    next_event[v] = next;
  }

  // Pass `pass` for the lanes of vector v, in scalar code.
  __attribute__((noinline)) void pass_scalar(int v, long long pass) {
    const double g = static_cast<double>(pass);
    for (int l = v * W; l < v * W + W; ++l) {
      if (!live[l]) continue;
      const double j = g - start[l];
      const double x = zr[l], y = zi[l];
      if (j >= lim || !(x * x + y * y < bail)) {
        finish(l, static_cast<int>(j) + 3, pass + 1);
        continue;
      }
      if (Cycle && j == mark[l]) {
        sr[l] = x;
        si[l] = y;
        mark[l] = next_keep(mark[l], lim);
      }
      const double t = y * x;
      const double nx = (x * x - y * y) + cr[l];
      const double ny = (t + t) + ci[l];
      if (Cycle && bits_equal(nx, sr[l]) && bits_equal(ny, si[l])) {
        ++feed.repeats;
        finish(l, maxit + 1, pass + 1);
        continue;
      }
      zr[l] = nx;
      zi[l] = ny;
    }
    schedule(v);
  }

  // An event in pass `pass` for vector v, whose step (nx, ny) is computed.
  // Returns with the lanes' state in the arrays.
  void event(int v, long long pass, D x, D y, D nx, D ny, D esc, D rep) {
    const D g = V::set1(static_cast<double>(pass));
    const D j = V::sub(g, V::load(start + v * W));
    const D m = V::load(mark + v * W);
    const D at_mark = V::equal(j, m);
    V::store(zr + v * W, x);
    V::store(zi + v * W, y);
    if ((Cycle && V::any(rep)) || V::any(V::and_(at_mark, V::not_less(j, V::set1(lim))))) {
      pass_scalar(v, pass);
      return;
    }
    // Keep steps: keep z (it is tested in this pass; a lane that escapes
    // now takes a new pixel below, which resets its kept value) and move
    // the marks on, as pass_scalar would.
    if (Cycle && V::any(at_mark)) {
      V::store(sr + v * W, V::select(at_mark, x, V::load(sr + v * W)));
      V::store(si + v * W, V::select(at_mark, y, V::load(si + v * W)));
      const D next = V::min(V::add(m, V::set1(kKeep)), V::set1(lim));
      V::store(mark + v * W, V::select(at_mark, next, m));
    }
    // Every lane makes its step; the escaped ones leave with n_color = j + 3
    // and take new pixels. Inert lanes stay at 0 either way.
    V::store(zr + v * W, nx);
    V::store(zi + v * W, ny);
    for (int bits = V::any(esc); bits; bits &= bits - 1) {
      const int l = v * W + __builtin_ctz(static_cast<unsigned>(bits));
      if (live[l]) finish(l, static_cast<int>(static_cast<double>(pass) - start[l]) + 3, pass + 1);
    }
    schedule(v);
  }

  void run() {
    for (int l = 0; l < L; ++l)
      if (fill(l, 0)) ++active;
    for (int v = 0; v < NV; ++v) schedule(v);
    const D vbail = V::set1(bail), two = V::set1(2.0);
    D x[NV], y[NV];
    for (int v = 0; v < NV; ++v) {
      x[v] = V::load(zr + v * W);
      y[v] = V::load(zi + v * W);
    }
    for (long long pass = 0; active > 0; ++pass) {
      // A stop is seen within kAbortStride passes; the lanes in flight are
      // left unfinished.
      if ((pass & (kAbortStride - 1)) == 0 && feed.stopped()) return;
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        const D x2 = V::mul(x[v], x[v]);
        const D y2 = V::mul(y[v], y[v]);
        const D t = V::mul(y[v], x[v]);
        const D nx = V::add(V::sub(x2, y2), V::load(cr + v * W));
        // t * 2 is exactly t + t (doubling never rounds), but runs on the
        // multiplier, which has room.
        const D ny = V::add(V::mul(t, two), V::load(ci + v * W));
        const D esc = V::not_less(V::add(x2, y2), vbail);
        // The real part alone flags a possible repeat; pass_scalar checks
        // both parts.
        const D rep = Cycle ? V::same_bits(nx, V::load(sr + v * W)) : V::zero();
        if (V::any(Cycle ? V::or_(esc, rep) : esc) || pass == next_event[v]) {
          event(v, pass, x[v], y[v], nx, ny, esc, rep);
          x[v] = V::load(zr + v * W);
          y[v] = V::load(zi + v * W);
        } else {
          x[v] = nx;
          y[v] = ny;
        }
      }
    }
  }
};

template <class V, int NV>
void run_quadratic_lanes(LaneFeed& feed, const LaneParams& p) {
  // Without a keep step before the step limit the check could only find a
  // return to the start value: not worth its compares.
  if (p.cycle_check && static_cast<double>(p.maxit) - 2.0 > kKeep) {
    QuadraticLanes<V, NV, true> lanes(feed, p);
    lanes.run();
  } else {
    QuadraticLanes<V, NV, false> lanes(feed, p);
    lanes.run();
  }
}

}  // namespace

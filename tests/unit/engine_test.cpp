// The engine against the sequential pass scheme (run_passes): the picture
// and the progress variables after every pass, at several thread counts,
// for every formula with and without filters; a stop during a pass and
// the state it leaves; pixels whose order matters; the row bands.
#include <sched.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/batch_render.h"
#include "engine/engine.h"
#include "formulas/formula_impl.h"
#include "lane_pick.h"
#include "picture_buffer.h"
#include "startup_state.h"

namespace {

bool same_bits(ComplexValue a, ComplexValue b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The progress variables and the picture at one moment.
struct Snapshot {
  int kr, kc, row, col;
  double num_pixls;
  ComplexValue c;
  std::vector<unsigned char> px;
};

Snapshot take(const FractalState& s, const Picture& p) { return {s.kr, s.kc, s.row, s.col, s.num_pixls, s.c, p.px}; }

void expect_same(const Snapshot& want, const Snapshot& got, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(want.kr, got.kr);
  EXPECT_EQ(want.kc, got.kc);
  EXPECT_EQ(want.row, got.row);
  EXPECT_EQ(want.col, got.col);
  EXPECT_EQ(want.num_pixls, got.num_pixls);
  EXPECT_TRUE(same_bits(want.c, got.c)) << "c (" << want.c.re << ", " << want.c.im << ") vs (" << got.c.re << ", "
                                        << got.c.im << ")";
  ASSERT_EQ(want.px.size(), got.px.size());
  size_t diffs = 0, first = 0;
  for (size_t i = 0; i < want.px.size(); ++i)
    if (want.px[i] != got.px[i] && diffs++ == 0) first = i;
  EXPECT_EQ(diffs, 0u) << "first at byte " << first << ": " << int(want.px[first]) << " vs " << int(got.px[first]);
}

// Sequential scheme: a snapshot before every pass, and one at the end.
struct SequentialSnapshots {
  FractalState& s;
  Picture& p;
  std::vector<Snapshot> shots;
  void before_pass() { shots.push_back(take(s, p)); }
  bool after_pixel() { return false; }
};

struct EngineSnapshots : RenderHost {
  FractalState& s;
  Picture& p;
  std::vector<Snapshot> shots;
  EngineSnapshots(FractalState& st, Picture& pic) : s(st), p(pic) {}
  void before_pass() override { shots.push_back(take(s, p)); }
};

std::vector<Snapshot> sequential_render(FractalState s, const RenderJob* job_override = nullptr) {
  Picture p(s.WIDTH_BM, s.HEIGTH_BM, 77);
  const RenderJob job = job_override ? *job_override : prepare_render(s);
  if (job_override) prepare_render(s);
  SequentialSnapshots host{s, p, {}};
  Orbit o;
  run_passes(s, job, o, p.raster(), host);
  host.shots.push_back(take(s, p));
  return host.shots;
}

std::vector<Snapshot> engine_render(WorkerPool& pool, FractalState s, const EngineConfig& cfg = {},
                                    const RenderJob* job_override = nullptr, EngineReport* rep = nullptr) {
  Picture p(s.WIDTH_BM, s.HEIGTH_BM, 77);
  const RenderJob job = job_override ? *job_override : prepare_render(s);
  if (job_override) prepare_render(s);
  EngineSnapshots host(s, p);
  const EngineReport r = render_passes(pool, s, job, p.raster(), host, cfg);
  if (rep) *rep = r;
  host.shots.push_back(take(s, p));
  return host.shots;
}

void expect_same_passes(const std::vector<Snapshot>& want, const std::vector<Snapshot>& got) {
  ASSERT_EQ(want.size(), 17u);
  ASSERT_EQ(got.size(), 17u);
  for (size_t i = 0; i < want.size(); ++i)
    expect_same(want[i], got[i], i < 16 ? "before pass " + std::to_string(i) : "after the render");
}

std::vector<int> thread_counts() {
  return {1, 2, 3, std::max(4, static_cast<int>(std::thread::hardware_concurrency()))};
}

enum class Mode { Plane, Julia, Inverted, Carried };
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Plane: return "plane";
    case Mode::Julia: return "julia";
    case Mode::Inverted: return "inverted";
    default: return "carried julia";
  }
}

// Renders s again, each picture compared with the sequential scheme's after
// every pass, until the report's counter shows the event (a loaded machine
// may deny it a few renders in a row), at most 200 times; the count.
int render_until_counted(WorkerPool& pool, const FractalState& s, const EngineConfig& cfg,
                         int EngineReport::*counter) {
  const std::vector<Snapshot> want = sequential_render(s);
  int n = 0;
  for (int tries = 0; n == 0 && tries < 200; ++tries) {
    EngineReport rep;
    expect_same_passes(want, engine_render(pool, s, cfg, nullptr, &rep));
    n += rep.*counter;
  }
  return n;
}

FractalState case_state(int formula, int filter, Mode mode, int w = 321, int h = 241) {
  FractalState s = startup_state(w, h);
  s.formula = formula;
  s.filter = filter;
  s.maxit = 64;
  if (mode == Mode::Julia || mode == Mode::Carried) {
    s.jul = 1;
    s.jul_save = mode == Mode::Carried ? 1 : 0;
    s.CRMID_JUL = -0.12;
    s.CIMID_JUL = 0.66;
    s.c = ComplexValue{0.28, 0.008};
  }
  if (mode == Mode::Inverted) s.bInvert = 1;
  return s;
}

// Every formula: the engine's picture and state after every pass equal the
// sequential scheme's, without a filter and with one reading every z (3),
// one reading the final z (5) and a windowed capture (22); in the plane, in
// a fresh Julia frame, inverted, and (without a filter) with a carried c.
class EngineFormula : public ::testing::TestWithParam<int> {};

TEST_P(EngineFormula, EveryPassEqualsTheSequentialScheme) {
  const int formula = GetParam();
  std::vector<std::unique_ptr<WorkerPool>> pools;
  for (int t : thread_counts()) pools.push_back(std::make_unique<WorkerPool>(t));
  for (int filter : {0, 3, 5, 22})
    for (Mode mode : {Mode::Plane, Mode::Julia, Mode::Inverted, Mode::Carried}) {
      if (mode == Mode::Carried && filter != 0) continue;
      const FractalState s = case_state(formula, filter, mode);
      const std::vector<Snapshot> want = sequential_render(s);
      for (auto& pool : pools) {
        SCOPED_TRACE("formula " + std::to_string(formula) + ", filter " + std::to_string(filter) + ", " +
                     mode_name(mode) + ", " + std::to_string(pool->size()) + " threads");
        expect_same_passes(want, engine_render(*pool, s));
      }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormulas, EngineFormula, ::testing::Range(0, kFormulaCount + 1));

// The other filters that run on the vector lanes (the traps at every
// step; the completions on the final z), at a smaller odd size.
TEST_P(EngineFormula, TheLaneFiltersEqualTheSequentialScheme) {
  const int formula = GetParam();
  std::vector<std::unique_ptr<WorkerPool>> pools;
  for (int t : thread_counts()) pools.push_back(std::make_unique<WorkerPool>(t));
  for (int filter : {1, 2, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16})
    for (Mode mode : {Mode::Plane, Mode::Julia, Mode::Inverted}) {
      FractalState s = case_state(formula, filter, mode, 97, 73);
      s.maxit = 200;
      const std::vector<Snapshot> want = sequential_render(s);
      for (auto& pool : pools) {
        SCOPED_TRACE("formula " + std::to_string(formula) + ", filter " + std::to_string(filter) + ", " +
                     mode_name(mode) + ", " + std::to_string(pool->size()) + " threads");
        EngineReport rep;
        expect_same_passes(want, engine_render(*pool, s, {}, nullptr, &rep));
        if (formula >= 1 && formula < kFormulaCount) {
          EXPECT_EQ(rep.lanes, std::string(lane_unit()) != "none");
        }
      }
    }
}

// Small and odd sizes, block fills at the edges, and long orbits on the
// lanes (with and without the cycle check, on the narrowest unit too).
TEST(Engine, SizesAndLanesEqualTheSequentialScheme) {
  WorkerPool pool(5);
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 7}, {3, 2}, {5, 5}, {17, 3}, {64, 48}, {321, 241}};
  for (const Size& z : sizes)
    for (const auto& [tuning, narrowest] : {std::pair{LaneTuning{true}, false}, std::pair{LaneTuning{false}, false},
                                            std::pair{LaneTuning{true}, true}}) {
      FractalState s = startup_state(z.w, z.h);
      s.maxit = 3000;
      EngineConfig cfg;
      cfg.lanes = tuning;
      SCOPED_TRACE(std::to_string(z.w) + " x " + std::to_string(z.h) + (tuning.cycle_check ? "" : ", no cycle check") +
                   (narrowest ? ", narrowest unit" : ""));
      const LanePick pick(narrowest ? lane_units_here().back() : 0);
      EngineReport rep;
      expect_same_passes(sequential_render(s), engine_render(pool, s, cfg, nullptr, &rep));
      EXPECT_EQ(rep.lanes, std::string(lane_unit()) != "none");
    }
}

// A bitmap smaller than the render: nothing outside it is read or
// written, and the counters run over the whole grid as before.
TEST(Engine, ABitmapSmallerThanTheRender) {
  WorkerPool pool(3);
  FractalState s = startup_state(40, 30);
  for (const auto& [w, h] : {std::pair{23, 30}, std::pair{40, 9}, std::pair{13, 11}}) {
    FractalState a = s, b = s;
    Picture pa(w, h, 77), pb(w, h, 77);
    const RenderJob ja = prepare_render(a), jb = prepare_render(b);
    Orbit o;
    NoHost seq;
    run_passes(a, ja, o, pa.raster(), seq);
    RenderHost host;
    render_passes(pool, b, jb, pb.raster(), host);
    expect_same(take(a, pa), take(b, pb), std::to_string(w) + " x " + std::to_string(h));
  }
}

// A formula that changes the carried c after some pixels: the pixels after
// such a one depend on the order, and the engine must keep it.
void turning_formula(Orbit& o, const OrbitParams& p) {
  Formula_01_plain(o, p);
  if (o.n_color % 7 == 3) o.c = ComplexValue{o.c.re * 0.999 + 0.0001, o.c.im - 0.0002};
}

TEST(EngineThreads, PixelsThatDependOnTheOrderKeepIt) {
  for (int threads : {1, 3, 8}) {
    WorkerPool pool(threads);
    FractalState s = case_state(1, 0, Mode::Carried, 97, 61);
    RenderJob job = make_render_job(s);
    job.fn = &turning_formula;
    EngineReport rep;
    SCOPED_TRACE(std::to_string(threads) + " threads");
    expect_same_passes(sequential_render(s, &job), engine_render(pool, s, {}, &job, &rep));
    EXPECT_TRUE(rep.sequential);
    EXPECT_FALSE(rep.lanes);
  }
}

// The threaded cases that also run alone under ThreadSanitizer.
TEST(EngineThreads, PassesOnManyWorkers) {
  WorkerPool pool(7);
  for (int filter : {0, 21})
    for (Mode mode : {Mode::Plane, Mode::Carried}) {
      const FractalState s = case_state(1, filter, mode, 64, 48);
      SCOPED_TRACE("filter " + std::to_string(filter) + ", " + mode_name(mode));
      expect_same_passes(sequential_render(s), engine_render(pool, s));
      const LanePick narrowest(lane_units_here().back());
      expect_same_passes(sequential_render(s), engine_render(pool, s));
    }
}

// Stops the render `after` from its start; notes when it asked.
struct TimedStop : RenderHost {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), asked{};
  std::chrono::milliseconds after;
  int polls = 0, stops = 0;
  explicit TimedStop(std::chrono::milliseconds a) : after(a) {}
  bool poll() override {
    ++polls;
    if (std::chrono::steady_clock::now() - start < after) return false;
    if (asked == std::chrono::steady_clock::time_point{}) asked = std::chrono::steady_clock::now();
    return true;
  }
  void stopped() override { ++stops; }
};

// The sequential scheme stopped by its host right after pixel n.
struct StopAfter {
  double n;
  FractalState& s;
  void before_pass() {}
  bool after_pixel() { return s.num_pixls >= n; }
};

// What the sequential scheme leaves, from the state `from`, on a picture
// like `like` (same size and fill), when stopped after n pixels.
Snapshot sequential_stop(FractalState from, const Picture& like, double n) {
  Picture p(like.w, like.h, 77);
  const RenderJob job = prepare_render(from);
  StopAfter stop{n, from};
  Orbit o;
  run_passes(from, job, o, p.raster(), stop);
  return take(from, p);
}

struct StopCase {
  const char* name;
  int formula, filter;
  bool vector, cycle_check;
  int jul;
};

// At the largest maxit a stop during a pass returns at once, even with
// orbits that never end (no cycle check, or the scalar loops), and leaves
// what the sequential scheme leaves when stopped after the last pixel of
// the completed prefix: the picture up to that pixel and nothing after it,
// kr, kc, row, col, num_pixls and c.
TEST(EngineThreads, AStopDuringAPassReturnsAtOnceAndLeavesAPrefix) {
  const StopCase cases[] = {
      {"lanes without cycle check", 1, 0, true, false, 0},
      {"formula 01 scalar", 1, 0, false, true, 0},
      {"formula 01 with filter 3", 1, 3, true, true, 0},
      // Formulas 10 and 15 run on the lanes (with filter 5 too), whose
      // cycle check ends the orbits inside this view: without it they
      // never end.
      {"formula 10 (escape loop)", 10, 0, true, false, 0},
      {"formula 10 with filter 5", 10, 5, true, false, 0},
      {"formula 15", 15, 0, true, false, 0},
      {"formula 01 julia, scalar", 1, 0, false, true, 1},
  };
  WorkerPool pool(4);
  for (const StopCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    FractalState s = startup_state(160, 120);
    s.formula = sc.formula;
    s.filter = sc.filter;
    s.maxit = 2147483647;
    if (sc.jul) {
      s.jul = 1;
      s.CRMID_JUL = -0.12;
      s.CIMID_JUL = 0.66;
    }
    FractalState e = s;
    Picture pe(160, 120, 77);
    const RenderJob job = prepare_render(e);
    EngineConfig cfg;
    cfg.vector = sc.vector;
    cfg.lanes.cycle_check = sc.cycle_check;
    TimedStop host(std::chrono::milliseconds(40));
    const EngineReport rep = render_passes(pool, e, job, pe.raster(), host, cfg);
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_TRUE(rep.stopped);
    EXPECT_EQ(host.stops, 1);
    EXPECT_LT(std::chrono::duration<double>(returned - host.asked).count(), 2.0);
    // Nothing is written after the return.
    const std::vector<unsigned char> at_return = pe.px;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(at_return, pe.px);

    // Some pixels are done, and the ones inside never finish.
    ASSERT_GT(e.num_pixls, 0);
    ASSERT_LT(e.num_pixls, e.max_pixls);
    expect_same(sequential_stop(s, pe, e.num_pixls), take(e, pe), "state after the stop");
  }
}

// A piece that holds up its pass may be computed a second time by another
// worker (its own may have been put aside by the system); here that happens
// whenever it can. Whichever computation finishes first gives the colours:
// the picture after every pass, a carried c that turns, and a stop are as
// the sequential scheme has them.
TEST(EngineThreads, SecondComputationsOfAPieceChangeNothing) {
  EngineConfig eager;
  eager.eager_second = true;
  int seconds = 0;
  for (int threads : {2, 7}) {
    WorkerPool pool(threads);
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (int filter : {0, 21})
      for (Mode mode : {Mode::Plane, Mode::Carried}) {
        const FractalState s = case_state(1, filter, mode, 97, 61);
        SCOPED_TRACE("filter " + std::to_string(filter) + ", " + mode_name(mode));
        EngineReport rep;
        expect_same_passes(sequential_render(s), engine_render(pool, s, eager, nullptr, &rep));
        seconds += rep.second_pieces;
      }
    FractalState s = case_state(1, 0, Mode::Carried, 97, 61);
    RenderJob job = make_render_job(s);
    job.fn = &turning_formula;
    expect_same_passes(sequential_render(s, &job), engine_render(pool, s, eager, &job));

    FractalState e = startup_state(160, 120);
    e.maxit = 2147483647;
    const FractalState start = e;
    Picture pe(160, 120, 77);
    const RenderJob je = prepare_render(e);
    EngineConfig stop_cfg = eager;
    stop_cfg.lanes.cycle_check = false;
    TimedStop host(std::chrono::milliseconds(30));
    ASSERT_TRUE(render_passes(pool, e, je, pe.raster(), host, stop_cfg).stopped);
    expect_same(sequential_stop(start, pe, e.num_pixls), take(e, pe), "state after the stop");
  }
  // A second computation needs a free worker while the piece is still
  // running, which a loaded machine may deny a few renders in a row.
  // Longer orbits keep a piece running for longer, and so give a worker
  // the chance on a machine of two busy cores.
  WorkerPool pool(7);
  if (seconds == 0)
    seconds = render_until_counted(pool, case_state(1, 21, Mode::Plane, 97, 61), eager, &EngineReport::second_pieces);
  if (seconds == 0) {
    FractalState slow = case_state(1, 21, Mode::Plane, 97, 61);
    slow.maxit = 5000;
    seconds = render_until_counted(pool, slow, eager, &EngineReport::second_pieces);
  }
  EXPECT_GT(seconds, 0);
}

// Formula 01 whose first orbit with Im c from `slow_from_im` on (a row
// further down) takes a long time and does not look at the stop: a worker the system has put aside in the
// middle of an orbit. The pixels before it in pass order, at the top of
// the view, are quick. Chosen by place, not by the count of calls: under
// load the calls come in any order across the workers, and the first
// piece may be the one that holds the slow orbit (then nothing would be
// done before it).
std::atomic<bool> slow_taken{false};
std::atomic<bool> slow_done{false};
double slow_from_im = 0;
void slow_first_formula(Orbit& o, const OrbitParams& p) {
  if (o.c.im >= slow_from_im && !slow_taken.exchange(true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    slow_done.store(true);
  }
  Formula_01_plain(o, p);
}

// A stop returns once nothing can write the raster any more, without
// waiting for a worker that is still in its orbit: the state is the
// prefix a stop defines, nothing is written after the return (also once
// that worker is done), and the next render on the pool is right.
TEST(EngineThreads, AStopDoesNotWaitForAWorkerPutAside) {
  for (int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    slow_taken.store(false);
    slow_done.store(false);
    WorkerPool pool(threads);
    FractalState s = startup_state(160, 120);
    s.maxit = 2147483647;
    FractalState e = s;
    Picture pe(160, 120, 77);
    RenderJob job = prepare_render(e);
    job.fn = &slow_first_formula;
    // From row 32 on: the first pass has 8 rows of 40 quick pixels before.
    ASSERT_GT(job.deltay, 0);
    slow_from_im = job.miny + 31.5 * job.deltay;
    EngineConfig cfg;
    cfg.vector = false;  // the scalar loop calls the formula
    TimedStop host(std::chrono::milliseconds(100));
    const EngineReport rep = render_passes(pool, e, job, pe.raster(), host, cfg);
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_TRUE(rep.stopped);
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(slow_done.load());
    EXPECT_LT(std::chrono::duration<double>(returned - host.asked).count(), 0.5);
    const std::vector<unsigned char> at_return = pe.px;
    for (int i = 0; i < 400 && !slow_done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(slow_done.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(at_return, pe.px);
    ASSERT_LT(e.num_pixls, e.max_pixls);
    expect_same(sequential_stop(s, pe, e.num_pixls), take(e, pe), "state after the stop");

    const FractalState next = case_state(1, 0, Mode::Plane, 97, 61);
    expect_same_passes(sequential_render(next), engine_render(pool, next, cfg));
  }
}

// With two workers or more the calling thread computes beside them (on
// the lanes, a band of a group of passes on the same rows at a time), and
// its computations are broken off to poll and taken up again later, here
// after every 50 microseconds: the picture after every pass, a carried c
// and a stop are as the sequential scheme has them, and as they are when
// the calling thread only waits.
TEST(EngineThreads, TheCallerComputesInSlicesChangingNothing) {
  EngineConfig sliced;
  sliced.caller_computes = true;
  sliced.caller_slice = std::chrono::microseconds(50);
  sliced.lanes.cycle_check = false;  // long orbits inside, so slices end mid-band
  EngineConfig waiting = sliced;
  waiting.caller_computes = false;
  int breaks = 0;
  for (int threads : {2, 3, 7}) {
    WorkerPool pool(threads);
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (int filter : {0, 21})
      for (Mode mode : {Mode::Plane, Mode::Julia, Mode::Inverted, Mode::Carried}) {
        if (mode == Mode::Carried && filter != 0) continue;
        FractalState s = case_state(1, filter, mode, 97, 73);
        s.maxit = 3000;
        SCOPED_TRACE("filter " + std::to_string(filter) + ", " + mode_name(mode));
        const std::vector<Snapshot> want = sequential_render(s);
        EngineReport rep;
        expect_same_passes(want, engine_render(pool, s, sliced, nullptr, &rep));
        breaks += rep.caller_breaks;
        expect_same_passes(want, engine_render(pool, s, waiting, nullptr, &rep));
        EXPECT_EQ(rep.caller_breaks, 0);
      }
    FractalState e = startup_state(160, 120);
    e.maxit = 2147483647;
    const FractalState start = e;
    Picture pe(160, 120, 77);
    const RenderJob je = prepare_render(e);
    TimedStop host(std::chrono::milliseconds(30));
    const EngineReport rep = render_passes(pool, e, je, pe.raster(), host, sliced);
    ASSERT_TRUE(rep.stopped);
    breaks += rep.caller_breaks;
    expect_same(sequential_stop(start, pe, e.num_pixls), take(e, pe), "state after the stop");
  }
  // The first pieces are the workers' (they set the typical time), and a
  // loaded machine may finish the rest before the calling thread gets to
  // break one off: renders again until it has.
  WorkerPool pool(3);
  FractalState s = case_state(1, 0, Mode::Plane, 97, 73);
  s.maxit = 3000;
  if (breaks == 0) breaks = render_until_counted(pool, s, sliced, &EngineReport::caller_breaks);
  EXPECT_GT(breaks, 0);
}

// No worker could start: the calling thread computes in slices and polls
// its host between them, so the picture after every pass is the same and
// a stop is seen during a pass, leaving the prefix a stop defines.
TEST(EngineThreads, WithoutWorkersTheCallerPollsAndStops) {
  WorkerPool pool(4, 0);
  ASSERT_EQ(pool.threads(), 0);
  for (Mode mode : {Mode::Plane, Mode::Carried}) {
    const FractalState s = case_state(1, 0, mode, 97, 61);
    SCOPED_TRACE(mode_name(mode));
    expect_same_passes(sequential_render(s), engine_render(pool, s));
  }
  {
    FractalState s = case_state(1, 0, Mode::Carried, 97, 61);
    RenderJob job = make_render_job(s);
    job.fn = &turning_formula;
    EngineReport rep;
    expect_same_passes(sequential_render(s, &job), engine_render(pool, s, {}, &job, &rep));
    EXPECT_TRUE(rep.sequential);
  }
  for (bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "lanes" : "scalar");
    // Long orbits inside the set: the render takes far longer than the
    // time of the stop.
    FractalState s = startup_state(160, 120);
    s.maxit = 200000;
    FractalState e = s;
    Picture pe(160, 120, 77);
    const RenderJob job = prepare_render(e);
    EngineConfig cfg;
    cfg.vector = vector;
    cfg.lanes.cycle_check = false;
    // Stops at its fifth poll.
    struct FifthPoll : RenderHost {
      int polls = 0, stops = 0;
      std::chrono::steady_clock::time_point asked{};
      bool poll() override {
        if (++polls < 5) return false;
        asked = std::chrono::steady_clock::now();
        return true;
      }
      void stopped() override { ++stops; }
    } host;
    const EngineReport rep = render_passes(pool, e, job, pe.raster(), host, cfg);
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_TRUE(rep.stopped);
    EXPECT_EQ(host.stops, 1);
    EXPECT_LT(std::chrono::duration<double>(returned - host.asked).count(), 0.5);
    ASSERT_LT(e.num_pixls, e.max_pixls);
    expect_same(sequential_stop(s, pe, e.num_pixls), take(e, pe), "state after the stop");
  }
}

// The host's closing steps run after the state is set; they see P's
// progress values, and the increments follow, as in run_passes.
TEST(Engine, TheHostClosesWithTheStoppedState) {
  struct Closing : RenderHost {
    FractalState& s;
    double seen = -1;
    explicit Closing(FractalState& st) : s(st) {}
    bool poll() override { return s.kr == 1; }  // at the first poll of pass (1, 0)
    void stopped() override {
      seen = s.num_pixls;
      s.row = s.HEIGTH_BM;  // as do_fractal_abort
      s.col = s.WIDTH_BM;
      s.kr = s.kc = 5;
    }
  };
  WorkerPool pool(2);
  FractalState s = startup_state(40, 32);
  Picture p(40, 32, 77);
  Closing host(s);
  const RenderJob job = prepare_render(s);
  render_passes(pool, s, job, p.raster(), host);
  EXPECT_GE(host.seen, 4 * 10 * 8);  // pass (0, 0) to (0, 3): 4 x 80 pixels
  EXPECT_LE(host.seen, 5 * 10 * 8);
  EXPECT_EQ(s.kr, 6);
  EXPECT_EQ(s.kc, 6);
  EXPECT_EQ(s.row, 36);
  EXPECT_EQ(s.col, 44);
}

// A stop before any pixel: the state as the render began, nothing written.
TEST(Engine, AStopBeforeAnyPixel) {
  struct AtOnce : RenderHost {
    bool poll() override { return true; }
  };
  WorkerPool pool(2);
  FractalState s = startup_state(1, 1);
  s.WIDTH_BM = 0;  // no pixel in any pass
  box_coordinates(s);
  s.c = ComplexValue{0.5, 0.25};
  Picture p(1, 1, 77);
  AtOnce host;
  const RenderJob job = prepare_render(s);
  const EngineReport rep = render_passes(pool, s, job, p.raster(), host);
  EXPECT_TRUE(rep.stopped);
  EXPECT_EQ(s.num_pixls, 0);
  EXPECT_TRUE(same_bits(s.c, ComplexValue{0.5, 0.25}));
  EXPECT_EQ(p.px[0], 77);
}

// The c a pixel leaves is its formula entry's: the same as after the orbit.
TEST(Engine, PixelConstantIsTheOneThePixelLeaves) {
  for (int formula = 0; formula < kFormulaCount; ++formula)
    for (int filter : {0, 5})
      for (Mode mode : {Mode::Plane, Mode::Julia, Mode::Inverted, Mode::Carried}) {
        FractalState s = case_state(formula, filter, mode, 9, 7);
        const RenderJob job = prepare_render(s);
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 9; ++col) {
            Orbit o;
            ComplexValue c = s.c;
            compute_pixel(job, o, col, row, c);
            EXPECT_TRUE(same_bits(c, pixel_constant(job, col, row, s.c)))
                << "formula " << formula << " filter " << filter << " " << mode_name(mode) << " (" << col << ", "
                << row << ")";
          }
      }
}

// Row bands: rows [y0, y1) of the grid into caller lines, pixel for pixel
// compute_pixel.
TEST(EngineThreads, RowBandsEqualComputePixel) {
  for (int threads : {1, 3})
    for (int filter : {0, 3, 5}) {
      WorkerPool pool(threads);
      FractalState s = startup_state(75, 50);
      s.filter = filter;
      s.maxit = 2000;
      const RenderJob job = prepare_render(s);
      const int y0 = 7, y1 = 31;
      Picture band(75, y1 - y0, 77);
      const RowsReport rep = render_rows(pool, job, s.c, y0, y1, band.lines.data());
      EXPECT_FALSE(rep.order_dependent);
      // Filter 3's rule reads every z and stays with the scalar formulas.
      EXPECT_EQ(rep.lanes, filter != 3 && std::string(lane_unit()) != "none");
      Orbit o;
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < 75; ++x) {
          ComplexValue c = s.c;
          ASSERT_EQ(band.lines[y - y0][x], compute_pixel(job, o, x, y, c)) << x << ", " << y;
        }
    }
}

// One pool serves many renders and many tasks.
TEST(EngineThreads, ThePoolIsReused) {
  WorkerPool pool(4);
  EXPECT_EQ(pool.size(), 4);
  std::atomic<int> sum{0};
  for (int round = 0; round < 200; ++round) {
    pool.start([&](int w) { sum.fetch_add(w + 1); });
    pool.wait();
  }
  EXPECT_EQ(sum.load(), 200 * (1 + 2 + 3 + 4));
  const FractalState s = case_state(1, 0, Mode::Plane, 33, 20);
  const std::vector<Snapshot> want = sequential_render(s);
  for (int i = 0; i < 3; ++i) expect_same_passes(want, engine_render(pool, s));
}

TEST(Engine, ThreadSetting) {
  EXPECT_EQ(parse_thread_count(nullptr), default_thread_count());
  EXPECT_EQ(parse_thread_count(""), default_thread_count());
  EXPECT_EQ(parse_thread_count("1"), 1);
  EXPECT_EQ(parse_thread_count("12"), 12);
  EXPECT_EQ(parse_thread_count("1024"), 1024);
  for (const char* bad : {"0", "-3", "1025", "4x", "x", "99999999999999999999", "2.5"})
    EXPECT_EQ(parse_thread_count(bad), 0) << bad;
  EXPECT_GE(default_thread_count(), 1);
}

// A process held to some processors (taskset, a Slurm task's cpuset) makes
// as many threads as it may run, not as many as the machine has.
TEST(Engine, DefaultThreadsFollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (size_t keep : {size_t{1}, std::min<size_t>(2, cpus.size()), cpus.size()}) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < keep; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(default_thread_count(), static_cast<int>(keep));
    EXPECT_EQ(parse_thread_count(nullptr), static_cast<int>(keep));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace

// A worker that runs out of memory stops the explorer's render as a stop
// of its host would: the render returns, says so, and leaves the prefix
// the sequential scheme leaves, the raster untouched after the return.
TEST(EngineThreads, AWorkerOutOfMemoryStopsThePassesAndLeavesAPrefix) {
  WorkerPool pool(4);
  for (const int failing : {0, 3}) {
    SCOPED_TRACE(failing);
    FractalState s = startup_state(160, 120);
    s.maxit = 2147483647;  // the inside never finishes: only the failure ends the render
    FractalState e = s;
    Picture pe(160, 120, 77);
    const RenderJob job = prepare_render(e);
    EngineConfig cfg;
    cfg.lanes.cycle_check = false;
    TimedStop host(std::chrono::hours(1));
    pool.fail_worker_for_tests(failing);
    const EngineReport rep = render_passes(pool, e, job, pe.raster(), host, cfg);
    pool.fail_worker_for_tests(-1);
    ASSERT_TRUE(rep.out_of_memory);
    ASSERT_TRUE(rep.stopped);
    EXPECT_EQ(host.stops, 1);
    const std::vector<unsigned char> at_return = pe.px;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(at_return, pe.px);
    EXPECT_LT(e.num_pixls, e.max_pixls);
    if (e.num_pixls > 0) {
      expect_same(sequential_stop(s, pe, e.num_pixls), take(e, pe), "state after the failure");
    } else {
      // Stopped before the first pixel: nothing written.
      EXPECT_EQ(pe.px, Picture(160, 120, 77).px);
    }
  }
  // The pool renders whole again afterwards.
  FractalState s = startup_state(160, 120);
  s.maxit = 200;
  Picture pe(160, 120, 77);
  TimedStop host(std::chrono::hours(1));
  const EngineReport rep = render_view(pool, s, pe.raster(), host);
  EXPECT_FALSE(rep.out_of_memory);
  EXPECT_FALSE(rep.stopped);
}

// The same for complete pictures: the rows stop, the report says why.
TEST(EngineRows, AWorkerOutOfMemoryStopsTheRows) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    FractalState s = startup_state(640, 480);
    s.maxit = 20000;
    Picture p(640, 480, 77);
    BatchConfig cfg;
    cfg.threads = threads;
    cfg.fail_worker = threads - 1;
    const BatchReport rep = render_batch(s, p.raster(), cfg);
    EXPECT_TRUE(rep.out_of_memory);
    if (threads > 1) {
      // The workers left stop at their next piece: most rows stay unwritten.
      size_t untouched = 0;
      for (unsigned char v : p.px) untouched += v == 77;
      EXPECT_GT(untouched, p.px.size() / 2);
    }
  }
}

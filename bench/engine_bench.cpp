// The engine on every core: the explorer's full 16-pass render (render_view,
// the code path plot_fractal runs, with a host that draws nothing) against
// kelvo-render's complete render (render_batch) of the same picture, the
// first pass against the whole, and the time a stop takes at the largest
// maxit. 2400 x 1800, formula 01, no filter; medians of KELVO_BENCH_RUNS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench.h"
#include "engine/batch_render.h"
#include "engine/engine.h"
#include "tests/unit/picture_buffer.h"
#include "tests/unit/startup_state.h"

namespace {

constexpr int kWidth = 2400, kHeight = 1800;

FractalState view_state(bool deep) {
  FractalState s = startup_state(kWidth, kHeight);
  if (deep) {
    // Centre -0.7436438870371587 + 0.1318259042053119i, width 3e-6.
    s.minx = -0.7436453870371587;
    s.maxx = -0.7436423870371587;
    s.miny = 0.1318247792053119;
    s.maxy = 0.1318270542053119;
    s.maxit = 5000;
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Notes the end of the first pass; draws nothing.
struct PassClock : RenderHost {
  int passes = 0;
  double first_pass_end = 0;
  void before_pass() override {
    if (++passes == 2) first_pass_end = bench::now_seconds();
  }
};

void compare_section(WorkerPool& pool, const char* name, bool deep) {
  Picture explorer(kWidth, kHeight, 0), batch(kWidth, kHeight, 0);
  std::vector<double> t_explorer, t_batch, ratios, shares;
  for (int i = 0; i < bench::runs(); ++i) {
    double te, tb, share;
    auto run_explorer = [&] {
      FractalState s = view_state(deep);
      PassClock host;
      const double t0 = bench::now_seconds();
      render_view(pool, s, explorer.raster(), host);
      te = bench::now_seconds() - t0;
      share = (host.first_pass_end - t0) / te;
    };
    auto run_batch = [&] {
      FractalState s = view_state(deep);
      BatchConfig cfg;
      cfg.pool = &pool;
      const double t0 = bench::now_seconds();
      render_batch(s, batch.raster(), cfg);
      tb = bench::now_seconds() - t0;
    };
    // Alternate the order so that neither side always runs on warm caches.
    if (i % 2 == 0) {
      run_explorer();
      run_batch();
    } else {
      run_batch();
      run_explorer();
    }
    t_explorer.push_back(te);
    t_batch.push_back(tb);
    ratios.push_back(te / tb);
    shares.push_back(share);
  }
  std::printf("%s view %dx%d, formula 01, no filter, %d threads (lanes: %s); median of %d runs\n", name, kWidth,
              kHeight, pool.size(), lane_unit(), bench::runs());
  std::printf("  explorer, 16 passes     %8.3f s\n", median(t_explorer));
  std::printf("  kelvo-render's render   %8.3f s\n", median(t_batch));
  std::printf("  first pass              %8.4f of the full render (target <= 1/12 = %.4f)\n", median(shares),
              1.0 / 12);
  std::printf("  pictures                %s\n", explorer.px == batch.px ? "agree" : "DIFFER");
  std::printf("ratio_explorer_to_batch[%s]=%.4f\n", name, median(ratios));
  std::printf("first_pass_share[%s]=%.4f\n", name, median(shares));
  std::fflush(stdout);
}

// A stop at maxit 2147483647: the "key" goes down `after` into the render;
// the latency runs from then to the render's return (the poll interval
// included).
struct KeyAt : RenderHost {
  double press_at;
  explicit KeyAt(double t) : press_at(t) {}
  bool poll() override { return bench::now_seconds() >= press_at; }
};

void abort_section(WorkerPool& pool) {
  Picture buf(kWidth, kHeight, 0);
  std::vector<double> latencies, shares;
  // The render unstopped, for its length: the key goes down within it.
  double whole;
  {
    FractalState s = view_state(false);
    s.maxit = 2147483647;
    RenderHost host;
    const double t0 = bench::now_seconds();
    render_view(pool, s, buf.raster(), host);
    whole = bench::now_seconds() - t0;
  }
  for (int i = 0; i < bench::runs(); ++i) {
    FractalState s = view_state(false);
    s.maxit = 2147483647;
    // The runs press the key at moments spread over the render.
    KeyAt host(bench::now_seconds() + whole * (0.05 + 0.9 * i / bench::runs()));
    render_view(pool, s, buf.raster(), host);
    const double back = bench::now_seconds();
    latencies.push_back((back - host.press_at) * 1000);
    shares.push_back(s.num_pixls / s.max_pixls);
  }
  std::printf("stop at maxit 2147483647, start-up view %dx%d, %d threads; median of %d runs\n", kWidth, kHeight,
              pool.size(), bench::runs());
  std::printf("  render unstopped        %8.3f s\n", whole);
  std::printf("  share done at the stop  %8.4f (median)\n", median(shares));
  std::printf("  slowest stop            %8.3f ms (target <= 20)\n",
              *std::max_element(latencies.begin(), latencies.end()));
  std::printf("abort_latency_ms=%.3f\n", median(latencies));
  std::fflush(stdout);
}

void engine_section() {
  WorkerPool pool(default_thread_count());
  compare_section(pool, "startup", false);
  compare_section(pool, "deep", true);
  abort_section(pool);
}

}  // namespace

KELVO_BENCH_SECTION(15, "engine", engine_section);

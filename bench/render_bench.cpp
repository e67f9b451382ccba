// The renderer against a plain escape-time loop: the start-up view at
// 2400 x 1800, maxit 256, formula 01, no filter, rendered through the real
// pass scheme into a memory raster, and the same pixels through a tight
// loop with the same counting and folding.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench.h"
#include "bench/plain_loop.h"
#include "engine/job.h"
#include "tests/unit/picture_buffer.h"
#include "tests/unit/startup_state.h"

namespace {

constexpr int kWidth = 2400, kHeight = 1800;

// Notes when the first pass is over and adds up the steps of every pixel;
// it reads the orbit after each pixel, as the explorer's host reads the keys.
struct TimingHost {
  const Orbit* orbit;
  int passes = 0;
  double first_pass_end = 0;
  long long steps = 0;
  void before_pass() {
    if (++passes == 2) first_pass_end = bench::now_seconds();
  }
  bool after_pixel() {
    steps += orbit->n_color - 3;
    return false;
  }
};

FractalState bench_state() { return startup_state(kWidth, kHeight); }

struct RenderRun {
  double seconds, first_pass;
  long long steps;
};

RenderRun render_once(Picture& buf) {
  FractalState s = bench_state();
  Orbit o;
  TimingHost host{&o};
  const double t0 = bench::now_seconds();
  const RenderJob job = prepare_render(s);
  run_passes(s, job, o, buf.raster(), host);
  const double t1 = bench::now_seconds();
  return {t1 - t0, host.first_pass_end - t0, host.steps};
}

// The plain loop: same points, same count rules, same folding, row order.
RenderRun reference_once(Picture& buf) {
  const FractalState s = bench_state();
  const double t0 = bench::now_seconds();
  const double minx = s.minx, miny = s.miny;
  const double dx = (s.maxx - s.minx) / (kWidth - 1), dy = (s.maxy - s.miny) / (kHeight - 1);
  const int maxit = s.maxit;
  const double bail = s.bailout;
  long long steps = 0;
  for (int row = 0; row < kHeight; ++row) {
    unsigned char* line = buf.lines[row];
    const double ci = miny + row * dy;
    for (int col = 0; col < kWidth; ++col) {
      const int n = bench::plain_count(minx + col * dx, ci, maxit, bail);
      steps += n - 3;
      line[col] = static_cast<unsigned char>(fold_colour(n, 0));
    }
  }
  const double t1 = bench::now_seconds();
  return {t1 - t0, 0, steps};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void render_section() {
  Picture rendered(kWidth, kHeight, 0), reference(kWidth, kHeight, 0);
  const int runs = bench::runs();
  std::vector<double> t_render, t_ref, ratios, t_first, shares;
  long long steps_render = 0, steps_ref = 0;
  for (int i = 0; i < runs; ++i) {
    // Alternate the order so that neither side always runs on a warm core.
    RenderRun r, p;
    if (i % 2 == 0) {
      r = render_once(rendered);
      p = reference_once(reference);
    } else {
      p = reference_once(reference);
      r = render_once(rendered);
    }
    t_render.push_back(r.seconds);
    t_ref.push_back(p.seconds);
    ratios.push_back(r.seconds / p.seconds);
    t_first.push_back(r.first_pass);
    shares.push_back(r.first_pass / r.seconds);
    steps_render = r.steps;
    steps_ref = p.steps;
  }
  const bool same_picture = rendered.px == reference.px;
  const double ratio = median(ratios);
  std::printf("start-up view %dx%d, maxit 256, formula 01, no filter; median of %d runs\n", kWidth, kHeight, runs);
  std::printf("  renderer (16 passes)    %8.3f s\n", median(t_render));
  std::printf("  plain escape-time loop  %8.3f s\n", median(t_ref));
  std::printf("  ratio renderer/plain    %8.3f   (target <= 1.15)\n", ratio);
  std::printf("  first pass complete     %8.3f s, %.4f of the full render (target <= 1/12 = %.4f)\n",
              median(t_first), median(shares), 1.0 / 12);
  std::printf("  iteration steps         renderer %lld, plain %lld: %s\n", steps_render, steps_ref,
              steps_render == steps_ref ? "agree" : "DIFFER");
  std::printf("  pictures                %s\n", same_picture ? "agree" : "DIFFER");
  std::printf("  peak memory             %8.1f MiB\n", bench::peak_rss_mib());
  std::printf("ratio_render_to_reference=%.4f\n", ratio);
  std::fflush(stdout);
}

}  // namespace

KELVO_BENCH_SECTION(10, "render", render_section);

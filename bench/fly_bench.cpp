// Flying on every core: frames of the explorer's flight (the view set by the
// flight's own rule, then its frame render, with no screen), the view
// shrinking by 2^(1/30) a frame about the middle of a 640 x 480 bitmap, from
// the shipped start-up view and from the Deep40 view (magnification 1e40,
// perturbation). Every frame is rendered whole: the figure is complete
// frames a second. Also the share of frames that would be whole within the
// flight's frame budget.
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "engine/job.h"
#include "explorer/core/fly.h"
#include "fractal/deep_state.h"
#include "panel/core/param_file.h"
#include "tests/unit/picture_buffer.h"
#include "tests/unit/startup_state.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kStepsPerFrame = kFlyStepsPerDoubling / 30;

bool pair_state(const char* stem, FractalState& s) {
  s = startup_state(kWidth, kHeight);
  const std::string path = std::string(KELVO_SOURCE_DIR) + "/assets/startup/" + stem + ".prx";
  const ParamRead r = read_param_values(path.c_str());
  if (r.status != ParamRead::Ok) {
    std::printf("cannot read %s\n", path.c_str());
    return false;
  }
  apply_param_values(s, r.values);
  box_coordinates(s);
  return true;
}

void fly_run(WorkerPool& pool, const char* name, const char* stem, int frames) {
  FractalState s;
  if (!pair_state(stem, s)) return;
  const ViewSnapshot anchor = take_snapshot(s);
  Picture pic(kWidth, kHeight, 0);
  render_complete(s, pic.raster());  // warm: the pool, the caches
  int in_budget = 0;
  const double t0 = bench::now_seconds();
  for (int k = 1; k <= frames; ++k) {
    const double f0 = bench::now_seconds();
    fly_view(s, anchor, (kWidth - 1) / 2.0, (kHeight - 1) / 2.0, static_cast<long long>(k) * kStepsPerFrame);
    FlyFrameHost host;
    render_fly_frame(pool, s, pic.raster(), host);
    s.jul_save = s.jul;
    if (bench::now_seconds() - f0 <= std::chrono::duration<double>(kFlyFrameBudget).count()) ++in_budget;
  }
  const double seconds = bench::now_seconds() - t0;
  refresh_status_values(s);
  std::printf("%s: %d frames %dx%d, %d threads, %.3f s, last magnification %s\n", name, frames, kWidth, kHeight,
              pool.size(), seconds, magnification_text(s).c_str());
  std::printf("  whole within the frame budget of %.1f ms: %d of %d\n",
              std::chrono::duration<double, std::milli>(kFlyFrameBudget).count(), in_budget, frames);
  std::printf("fly_frames_per_second[%s,%dx%d]=%.1f\n", name, kWidth, kHeight, frames / seconds);
  std::fflush(stdout);
}

void fly_section() {
  WorkerPool pool(default_thread_count());
  fly_run(pool, "startup", "StartUp", 150);
  fly_run(pool, "deep40", "Deep40", 60);
}

}  // namespace

KELVO_BENCH_SECTION(17, "fly", fly_section);

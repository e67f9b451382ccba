// Every formula on one thread, scalar (compute_pixel, pixel after pixel)
// against the vector lanes (lanes_compute) over the same pixels: the
// default view of the formula at 800 x 600, maxit 256, no filter, so that
// no keep step of the cycle check comes before the count limit and both
// paths make the same steps. Nanoseconds per step are the time over the
// steps the scalar orbits made (n_color - 3 per pixel), set-up included.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/bench_state.h"
#include "engine/job.h"
#include "engine/lanes/lanes.h"

namespace {

constexpr int kWidth = 800, kHeight = 600, kMaxit = 256;

FractalState lanes_state(int formula) { return bench::formula_state(formula, kMaxit, kWidth, kHeight); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The vector units this CPU reports (/proc/cpuinfo flags), for the record.
std::string cpu_vector_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w, out;
    while (words >> w)
      if (w.rfind("sse", 0) == 0 || w.rfind("avx", 0) == 0 || w == "fma" || w == "ssse3") out += (out.empty() ? "" : " ") + w;
    return out;
  }
  return "unknown";
}

void lanes_section() {
  const int runs = std::min(bench::runs(), 3);
  std::printf("%d x %d, maxit %d, no filter, 1 thread, median of %d runs; vector unit %s; cpu: %s\n", kWidth,
              kHeight, kMaxit, runs, lane_unit(), cpu_vector_flags().c_str());
  std::printf("lanes_unit=%s\n", lane_unit());
  std::printf("%-8s %10s %12s %12s %8s\n", "formula", "Msteps", "scalar ns", "vector ns", "ratio");
  std::vector<PixelPos> px;
  for (int row = 0; row < kHeight; ++row)
    for (int col = 0; col < kWidth; ++col) px.push_back({col, row});
  std::vector<unsigned char> want(px.size()), got(px.size());
  const std::atomic<bool> no_abort{false};
  for (int f = 1; f < kFormulaCount; ++f) {
    const FractalState s = lanes_state(f);
    const RenderJob job = make_render_job(s);
    std::vector<double> ts, tv;
    long long steps = 0;
    Orbit o;
    for (int run = 0; run < runs; ++run) {
      steps = 0;
      double t0 = bench::now_seconds();
      for (size_t i = 0; i < px.size(); ++i) {
        ComplexValue c = s.c;
        want[i] = static_cast<unsigned char>(compute_pixel(job, o, px[i].col, px[i].row, c));
        steps += o.n_color - 3;
      }
      ts.push_back(bench::now_seconds() - t0);
      t0 = bench::now_seconds();
      lanes_compute(job, px.data(), static_cast<int>(px.size()), s.c, got.data(), no_abort, nullptr);
      tv.push_back(bench::now_seconds() - t0);
    }
    if (got != want) std::printf("formula %02d: the lanes' picture differs from the scalar one\n", f);
    const double scalar_ns = median(ts) * 1e9 / static_cast<double>(steps);
    const double vector_ns = median(tv) * 1e9 / static_cast<double>(steps);
    std::printf("%02d       %10.1f %12.2f %12.2f %8.3f\n", f, steps / 1e6, scalar_ns, vector_ns, vector_ns / scalar_ns);
    std::printf("ratio_vector_to_scalar[%02d]=%.3f\n", f, vector_ns / scalar_ns);
    std::fflush(stdout);
  }
}

// The filters on one thread, formula 01 at the same view: scalar
// (compute_pixel) against lanes_compute, nanoseconds per step of the
// orbits. The filters that lanes_cover refuses run the scalar path in
// both columns (ratio about 1).
void lanes_filters_section() {
  const int runs = std::min(bench::runs(), 3);
  std::printf("formula 01, %d x %d, maxit %d, 1 thread, median of %d runs; vector unit %s\n", kWidth, kHeight,
              kMaxit, runs, lane_unit());
  std::printf("%-8s %6s %10s %12s %12s %8s\n", "filter", "lanes", "Msteps", "scalar ns", "vector ns", "ratio");
  std::vector<PixelPos> px;
  for (int row = 0; row < kHeight; ++row)
    for (int col = 0; col < kWidth; ++col) px.push_back({col, row});
  std::vector<unsigned char> want(px.size()), got(px.size());
  const std::atomic<bool> no_abort{false};
  for (int filter : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 3, 4, 13, 17, 21, 26}) {
    FractalState s = lanes_state(1);
    s.filter = filter;
    const RenderJob job = make_render_job(s);
    Orbit o;
    long long steps = 0;
    for (const PixelPos& p : px) {
      ComplexValue c = s.c;
      start_pixel(job, o, p.col, p.row, c);
      job.fn(o, job.op);
      steps += o.n_color - 3;
    }
    std::vector<double> ts, tv;
    for (int run = 0; run < runs; ++run) {
      double t0 = bench::now_seconds();
      for (size_t i = 0; i < px.size(); ++i) {
        ComplexValue c = s.c;
        want[i] = static_cast<unsigned char>(compute_pixel(job, o, px[i].col, px[i].row, c));
      }
      ts.push_back(bench::now_seconds() - t0);
      t0 = bench::now_seconds();
      lanes_compute(job, px.data(), static_cast<int>(px.size()), s.c, got.data(), no_abort, nullptr);
      tv.push_back(bench::now_seconds() - t0);
    }
    if (got != want) std::printf("filter %02d: the lanes' picture differs from the scalar one\n", filter);
    const double scalar_ns = median(ts) * 1e9 / static_cast<double>(steps);
    const double vector_ns = median(tv) * 1e9 / static_cast<double>(steps);
    std::printf("%02d       %6s %10.1f %12.2f %12.2f %8.3f\n", filter, lanes_cover(job, false) ? "yes" : "no",
                steps / 1e6, scalar_ns, vector_ns, vector_ns / scalar_ns);
    std::printf("ratio_vector_to_scalar_filter[%02d]=%.3f\n", filter, vector_ns / scalar_ns);
    std::fflush(stdout);
  }
}

}  // namespace

KELVO_BENCH_SECTION(25, "lanes", lanes_section);
KELVO_BENCH_SECTION(26, "lanes_filters", lanes_filters_section);

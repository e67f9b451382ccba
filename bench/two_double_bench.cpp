// The two-double route's lanes: 640 x 480 on every core, maxit 2000, at a
// magnification of 1e25 around a point where the formula's count changes
// (found in MPFR, tests/unit/formula_edges.h), against the same formula in
// doubles at 1e6 around the same point on the double lanes (without their
// exact cycle check, which ends orbits without stepping them). Both count
// the steps the pixels made. For the convergent formulas (02, 18, 27) 1e25
// lies past the route's reach (fractal/route.h): the figure is the cost of
// their steps on two-double numbers.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/bench_state.h"
#include "engine/deep/deep_attach.h"
#include "engine/lanes/lanes.h"
#include "engine/lanes/two_double.h"
#include "tests/unit/deep_compare.h"
#include "tests/unit/formula_edges.h"

namespace {

constexpr int kW = 640, kH = 480, kMaxit = 2000;

// CPU time of the whole process: on a shared machine the wall time on
// every core says as much about the other load as about the render.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Figure {
  double seconds = 0, cpu = 0;
  long long steps = 0;
  int threads = 0;
  double ns_per_step_per_core() const { return seconds * 1e9 * threads / static_cast<double>(steps); }
  double cpu_ns_per_step() const { return cpu * 1e9 / static_cast<double>(steps); }
};

// Rows handed out one at a time to every core; the wall time, and the
// CPU time added to *cpu.
template <class Row>
double on_every_core(int threads, Row row, double* cpu = nullptr) {
  std::atomic<int> next{0};
  const double c0 = cpu_seconds();
  const double t0 = bench::now_seconds();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int r = next++; r < kH; r = next++) row(r);
    });
  for (auto& t : pool) t.join();
  if (cpu != nullptr) *cpu += cpu_seconds() - c0;
  return bench::now_seconds() - t0;
}

std::vector<PixelPos> row_pixels(int r) {
  std::vector<PixelPos> px(kW);
  for (int c = 0; c < kW; ++c) px[c] = PixelPos{c, r};
  return px;
}

Figure two_double_figure(const deep::DeepJob& dj, int threads) {
  const TwoDoubleJob job = make_two_double_job(dj);
  std::atomic<long long> steps{0};
  Figure f;
  f.threads = threads;
  f.seconds = on_every_core(threads, [&](int r) {
    const std::vector<PixelPos> px = row_pixels(r);
    std::vector<unsigned char> out(kW);
    long long made = 0;
    two_double_compute(job, px.data(), kW, out.data(), nullptr, &made);
    steps += made;
  }, &f.cpu);
  f.steps = steps;
  return f;
}

Figure double_figure(int formula, double x, double y, double width, int threads) {
  FractalState s = bench::formula_state(formula, kMaxit, kW, kH);
  s.minx = x - width / 2;
  s.maxx = x + width / 2;
  s.miny = y - width * (kH - 1) / (kW - 1) / 2;
  s.maxy = y + width * (kH - 1) / (kW - 1) / 2;
  const RenderJob job = make_double_job(s);
  const std::atomic<bool> never{false};
  LaneTuning tuning;
  tuning.cycle_check = false;
  Figure f;
  f.threads = threads;
  f.seconds = on_every_core(threads, [&](int r) {
    const std::vector<PixelPos> px = row_pixels(r);
    std::vector<unsigned char> out(kW);
    lanes_compute(job, px.data(), kW, ComplexValue{0, 0}, out.data(), never, nullptr, tuning);
  }, &f.cpu);
  // The steps, counted apart by the scalar formulas (the same counts).
  std::atomic<long long> steps{0};
  on_every_core(threads, [&](int r) {
    long long made = 0;
    Orbit o;
    for (int c = 0; c < kW; ++c) {
      start_pixel(job, o, c, r, ComplexValue{0, 0});
      job.fn(o, job.op);
      made += o.n_color - 3;
    }
    steps += made;
  });
  f.steps = steps;
  return f;
}

void two_double_section() {
  std::ifstream load("/proc/loadavg");
  std::string l1;
  if (load >> l1) std::printf("two_double_load_average=%s\n", l1.c_str());
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("two_double_unit=%s\n", two_double_unit());
  std::printf("two_double_threads=%d\n", cores);
  for (int formula : {2, 3, 4, 14, 18, 27}) {
    formula_oracle::Mode m{formula};
    m.maxit = kMaxit;
    deep::Mpfr cx, cy;
    if (!formula_oracle::key_edge(m, 0, cx, cy, 84)) continue;
    // Width 4e-25, about magnification 1e25 of the start-up view.
    deep::DeepJob dj = deep_test::make_job(cx, cy, 4, -25, kW, kH, formula, kMaxit);
    const Figure dd = two_double_figure(dj, cores);
    const Figure dbl = double_figure(formula, mpfr_get_d(cx.get(), MPFR_RNDN), mpfr_get_d(cy.get(), MPFR_RNDN), 4e-6,
                                     cores);
    std::printf("deep_ns_per_iteration_per_core[%02d,1e25]=%.3f\n", formula, dd.ns_per_step_per_core());
    std::printf("double_ns_per_iteration_per_core[%02d,1e6]=%.3f\n", formula, dbl.ns_per_step_per_core());
    std::printf("ratio_two_double_to_double[%02d]=%.2f\n", formula,
                dd.ns_per_step_per_core() / dbl.ns_per_step_per_core());
    std::printf("deep_cpu_ns_per_iteration[%02d,1e25]=%.3f\n", formula, dd.cpu_ns_per_step());
    std::printf("double_cpu_ns_per_iteration[%02d,1e6]=%.3f\n", formula, dbl.cpu_ns_per_step());
    std::printf("ratio_two_double_to_double_cpu[%02d]=%.2f\n", formula, dd.cpu_ns_per_step() / dbl.cpu_ns_per_step());
    std::printf("two_double_iterations[%02d,1e25]=%lld\n", formula, dd.steps);
    std::printf("two_double_seconds[%02d,1e25]=%.3f\n", formula, dd.seconds);
    std::fflush(stdout);
  }
}

KELVO_BENCH_SECTION(72, "two_double", two_double_section);

}  // namespace

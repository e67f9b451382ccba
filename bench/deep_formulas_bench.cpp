// Deep zoom for the formulas other than z^p + c, 640 x 480 at maxit 2000 on
// every core: perturbation of 03, 04 and 14 at width 1e-100, and the best
// route of 02 and 18 at 1e-60 (perturbation; a formula on the MPFR route
// would be sampled on a band of rows, the figure being per iteration).
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/worker_pool.h"
#include "bench/bench.h"
#include "engine/deep/deep_render.h"
#include "tests/unit/deep_formula_oracle.h"

namespace {

constexpr int kMaxit = 2000;

// CPU time of the process: on a shared machine the wall time on every core
// says as much about the other load.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const char* method_name(deep::DeepMethod m) {
  switch (m) {
    case deep::DeepMethod::Power:
    case deep::DeepMethod::Pair: return "perturbation";
    case deep::DeepMethod::Mpfr: break;
  }
  return "MPFR";
}

void run_formula_at(int formula, long width_exp10, const char* label, int row_step) {
  OrbitParams op;
  op.maxit = kMaxit;
  deep::Mpfr x, y;
  // The edge of the set at the picture's limit: pixels that leave at once
  // and pixels that stay to the end.
  if (!deep_oracle::boundary_point(formula, op, 3.33 * -width_exp10 + 40, x, y)) {
    std::printf("deep_route[%02d,%s]=none\n", formula, label);
    return;
  }
  const deep::DeepJob job = deep_test::make_job(x, y, 1.5, width_exp10, 640, 480, formula, kMaxit);
  const int cores = default_thread_count();
  const double t0 = bench::now_seconds(), c0 = cpu_seconds();
  // As in a render, the workers are there while the first of them makes
  // the plan, and the others wait on it.
  std::once_flag once;
  std::shared_ptr<const deep::DeepPlan> plan;
  double reference_seconds = 0;
  std::atomic<int> next{0};
  std::atomic<long long> steps{0}, skipped{0}, rebases{0}, lane_passes{0};
  auto work = [&] {
    std::call_once(once, [&] {
      const double r0 = bench::now_seconds();
      plan = deep::prepare_deep(job);
      reference_seconds = bench::now_seconds() - r0;
    });
    std::vector<int> cols(640), rows(640);
    std::vector<unsigned char> out(640);
    for (int c = 0; c < 640; ++c) cols[static_cast<size_t>(c)] = c;
    deep::DeepCounts k;
    for (int r = next.fetch_add(row_step); r < 480; r = next.fetch_add(row_step)) {
      std::fill(rows.begin(), rows.end(), r);
      deep::compute_deep_pixels(*plan, cols.data(), rows.data(), 640, out.data(), &k);
    }
    steps += k.steps;
    skipped += k.skipped;
    rebases += k.rebases;
    lane_passes += k.lane_passes;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < cores; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  const double seconds = bench::now_seconds() - t0, cpu = cpu_seconds() - c0;
  std::printf("deep_ns_per_iteration_per_core[%02d,%s]=%.3f\n", formula, label,
              seconds * 1e9 * cores / static_cast<double>(std::max(1LL, steps.load())));
  std::printf("deep_cpu_ns_per_iteration[%02d,%s]=%.3f\n", formula, label,
              cpu * 1e9 / static_cast<double>(std::max(1LL, steps.load())));
  std::printf("deep_route[%02d,%s]=%s\n", formula, label, plan->untrusted ? "untrusted" : method_name(plan->method));
  std::printf("deep_iterations[%02d,%s]=%lld\n", formula, label, steps.load());
  // The reference orbits and tables are made on one thread while the others wait.
  std::printf("deep_reference_share[%02d,%s]=%.3f\n", formula, label, reference_seconds / seconds);
  std::printf("deep_skipped_share[%02d,%s]=%.3f\n", formula, label,
              static_cast<double>(skipped.load()) / static_cast<double>(std::max(1LL, steps.load())));
  std::printf("deep_lane_share[%02d,%s]=%.3f\n", formula, label,
              static_cast<double>(lane_passes.load()) / static_cast<double>(std::max(1LL, steps.load())));
  std::printf("deep_rebases_per_pixel[%02d,%s]=%.3f\n", formula, label,
              static_cast<double>(rebases.load()) / (640.0 * ((480 + row_step - 1) / row_step)));
  std::printf("deep_rows_sampled[%02d,%s]=%d\n", formula, label, (480 + row_step - 1) / row_step);
}

void deep_formulas_section() {
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("deep_formulas_load_average=%.2f\n", load[0]);
  for (int f : {3, 4, 14}) run_formula_at(f, -100, "1e100", 1);
  for (int f : {2, 18}) run_formula_at(f, -60, "1e60", 1);
}

KELVO_BENCH_SECTION(71, "deep_formulas", deep_formulas_section);

}  // namespace

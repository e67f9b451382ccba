// The plain tight escape-time loop on the batch benchmark's deep view (the
// reference that bench/vs_xaos.py holds kelvo-render's single-thread rate
// against): the steps of the whole picture, counted on every core, and the
// loop's own rate on one core over a sample of rows (KELVO_BENCH_REF_ROWS:
// every N-th row, default 8).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/worker_pool.h"
#include "bench/bench.h"
#include "bench/plain_loop.h"

namespace {

// Centre -0.7436438870371587 + 0.1318259042053119i, width 3e-6, 2400 x 1800.
constexpr int kWidth = 2400, kHeight = 1800, kMaxit = 5000;
constexpr double kMinx = -0.7436453870371587, kMaxx = -0.7436423870371587;
constexpr double kMiny = 0.1318247792053119, kMaxy = 0.1318270542053119;

// The plain loop over one row, |z|^2 < 4.
#if defined(__GNUC__) && !defined(__clang__)
// Packing the two parts into one vector lengthens the chain of dependent
// steps; the reference is the fastest plain loop, so without it.
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
long long row_steps(int row) {
  const double dx = (kMaxx - kMinx) / (kWidth - 1), dy = (kMaxy - kMiny) / (kHeight - 1);
  const double ci = kMiny + row * dy;
  long long steps = 0;
  for (int col = 0; col < kWidth; ++col) {
    steps += bench::plain_count(kMinx + col * dx, ci, kMaxit, 4.0) - 3;
  }
  return steps;
}

void batch_reference_section() {
  const char* env = std::getenv("KELVO_BENCH_REF_ROWS");
  const int every = std::max(1, env ? std::atoi(env) : 8);

  // Every row, on all cores: the picture's steps.
  std::atomic<int> next{0};
  std::atomic<long long> total{0};
  std::vector<std::thread> pool;
  const unsigned cores = static_cast<unsigned>(default_thread_count());
  for (unsigned t = 0; t < cores; ++t)
    pool.emplace_back([&] {
      long long mine = 0;
      for (int row; (row = next.fetch_add(1)) < kHeight;) mine += row_steps(row);
      total += mine;
    });
  for (auto& t : pool) t.join();

  // A sample of rows on this thread alone: the loop's rate.
  long long sampled = 0;
  const double t0 = bench::now_seconds();
  for (int row = 0; row < kHeight; row += every) sampled += row_steps(row);
  const double seconds = bench::now_seconds() - t0;
  const double rate = sampled / seconds;

  std::printf("deep view %dx%d, maxit %d, formula 01, no filter\n", kWidth, kHeight, kMaxit);
  std::printf("  steps of the picture    %lld (%.0f per pixel)\n", total.load(),
              static_cast<double>(total.load()) / (static_cast<double>(kWidth) * kHeight));
  std::printf("  plain loop, one thread  %lld steps of every %d-th row in %.3f s\n", sampled, every, seconds);
  std::printf("  plain loop rate         %.4g steps/s (whole picture at this rate: %.1f s)\n", rate,
              total.load() / rate);
  std::printf("deep_view_steps=%lld\n", total.load());
  std::printf("reference_steps_per_second=%.6g\n", rate);
  std::fflush(stdout);
}

}  // namespace

KELVO_BENCH_SECTION(80, "batch_reference", batch_reference_section);

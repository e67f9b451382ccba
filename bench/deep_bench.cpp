// Deep zoom: 1920 x 1080 at width 4e-30 around a point of the seahorse
// valley (maxit 100000) on every core, the same at width 1e-400 around the
// Misiurewicz point i with extended-exponent offsets, and the renderer
// against brute-force MPFR on one thread.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "engine/deep/deep_lanes.h"
#include "tests/unit/deep_compare.h"

namespace {

constexpr const char* kSeahorseX = "-0.743643887037158704752191506114774";
constexpr const char* kSeahorseY = "0.131825904205311970493132056385139";

// CPU time of the whole process: on a shared machine the wall time of a
// render on every core says more about the other load than about it.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct DeepRun {
  double seconds = 0, reference_seconds = 0, cpu = 0, reference_cpu = 0;
  long long steps = 0, skipped = 0, lane_passes = 0;
  int threads = 0;
  double ns_per_iteration_per_core() const { return seconds * 1e9 * threads / static_cast<double>(steps); }
  double cpu_ns_per_iteration() const { return cpu * 1e9 / static_cast<double>(steps); }
};

DeepRun run(const deep::DeepJob& job, int threads) {
  std::vector<unsigned char> bytes(static_cast<size_t>(job.maxcol) * job.maxrow);
  std::vector<unsigned char*> lines;
  for (int r = 0; r < job.maxrow; ++r) lines.push_back(&bytes[static_cast<size_t>(r) * job.maxcol]);
  DeepRun out;
  out.threads = threads;
  const double c0 = cpu_seconds();
  const double t0 = bench::now_seconds();
  const auto plan = deep::prepare_deep(job);
  const double t1 = bench::now_seconds();
  out.reference_cpu = cpu_seconds() - c0;
  deep::DeepCounts counts;
  out.steps = deep::render_deep_picture(*plan, lines.data(), threads, &counts);
  out.seconds = bench::now_seconds() - t0;
  out.cpu = cpu_seconds() - c0;
  out.skipped = counts.skipped;
  out.lane_passes = counts.lane_passes;
  out.reference_seconds = t1 - t0;
  return out;
}

void print(const char* depth, const DeepRun& r) {
  std::printf("deep_ns_per_iteration_per_core[%s]=%.3f\n", depth, r.ns_per_iteration_per_core());
  std::printf("deep_seconds[%s]=%.2f\n", depth, r.seconds);
  std::printf("deep_reference_share[%s]=%.3f\n", depth, r.reference_seconds / r.seconds);
  std::printf("deep_cpu_ns_per_iteration[%s]=%.3f\n", depth, r.cpu_ns_per_iteration());
  std::printf("deep_iterations[%s]=%lld\n", depth, r.steps);
  std::printf("deep_skipped_share[%s]=%.3f\n", depth, static_cast<double>(r.skipped) / static_cast<double>(r.steps));
  // Of the passes made (not skipped), those on the vector lanes.
  std::printf("deep_lane_share[%s]=%.3f\n", depth,
              static_cast<double>(r.lane_passes) / static_cast<double>(r.steps - r.skipped));
  std::printf("deep_threads[%s]=%d\n", depth, r.threads);
}

void deep_section() {
  std::ifstream load("/proc/loadavg");
  std::string l1;
  if (load >> l1) std::printf("deep_load_average=%s\n", l1.c_str());
  std::printf("deep_lane_unit=%s\n", deep::deep_lane_unit());
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const DeepRun shallow = run(deep_test::make_job(kSeahorseX, kSeahorseY, 4, -30, 1920, 1080, 1, 100000), cores);
  print("1e30", shallow);
  const DeepRun deep400 = run(deep_test::make_job("0", "1", 1, -400, 1920, 1080, 1, 100000), cores);
  print("1e400", deep400);
  std::printf("ratio_deep_extended_to_double=%.2f\n",
              deep400.ns_per_iteration_per_core() / shallow.ns_per_iteration_per_core());
  std::printf("ratio_deep_extended_to_double_cpu=%.2f\n",
              deep400.cpu_ns_per_iteration() / shallow.cpu_ns_per_iteration());

  // One thread, a small grid at 1e-30: the renderer against MPFR per pixel
  // at the oracle's precision, per iteration.
  const deep::DeepJob small = deep_test::make_job(kSeahorseX, kSeahorseY, 1, -30, 12, 9, 1, 100000);
  const DeepRun mine = run(small, 1);
  const long bits = -static_cast<long>(small.spacing_x.e) + 96;
  deep_oracle::Oracle oracle(small, bits);
  long long brute_steps = 0;
  const double c0 = cpu_seconds();
  for (int r = 0; r < small.maxrow; ++r)
    for (int c = 0; c < small.maxcol; ++c) brute_steps += oracle.pixel(c, r).n_color - 3;
  const double brute_ns = (cpu_seconds() - c0) * 1e9 / static_cast<double>(brute_steps);
  std::printf("mpfr_brute_ns_per_iteration[1e30]=%.1f\n", brute_ns);
  std::printf("mpfr_brute_bits[1e30]=%ld\n", bits);
  const double steps_only = (mine.cpu - mine.reference_cpu) * 1e9 / static_cast<double>(mine.steps);
  std::printf("deep_one_thread_ns_per_iteration[1e30]=%.3f\n", mine.cpu_ns_per_iteration());
  std::printf("deep_one_thread_ns_per_iteration_without_reference[1e30]=%.3f\n", steps_only);
  // CPU time on both sides (one thread each); the deep side with its
  // reference orbits, which weigh much on so few pixels.
  std::printf("ratio_deep_to_mpfr_brute=%.5f\n", mine.cpu_ns_per_iteration() / brute_ns);
  std::printf("ratio_deep_to_mpfr_brute_without_reference=%.5f\n", steps_only / brute_ns);
}

KELVO_BENCH_SECTION(70, "deep", deep_section);

}  // namespace

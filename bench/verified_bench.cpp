// Verified deep counts against the plain render of the same view: the deep
// bench's views (width 4e-30 around a point of the seahorse valley and
// width 1e-400 around the Misiurewicz point i, maxit 100000) on 640 x 360
// pixels on every core, plain then verified; the share of pixels recounted
// in MPFR and of those left uncertain at the cap.
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/worker_pool.h"
#include "bench/bench.h"
#include "tests/unit/deep_compare.h"

namespace {

constexpr const char* kSeahorseX = "-0.743643887037158704752191506114774";
constexpr const char* kSeahorseY = "0.131825904205311970493132056385139";

// CPU time of the process: steadier than the wall time on a shared machine.
double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Timed {
  double seconds = 0, cpu = 0;
  deep::DeepCounts counts;
};

// The reference orbits are built for both runs alike (not shared).
Timed timed(const deep::DeepJob& job, bool verified, int threads) {
  std::vector<unsigned char> bytes(static_cast<size_t>(job.maxcol) * job.maxrow);
  std::vector<unsigned char*> lines;
  for (int r = 0; r < job.maxrow; ++r) lines.push_back(&bytes[static_cast<size_t>(r) * job.maxcol]);
  deep::DeepOptions opt;
  opt.verified = verified;
  Timed t;
  const double t0 = bench::now_seconds(), c0 = cpu_seconds();
  const auto plan = deep::prepare_deep(job, nullptr, opt);
  deep::render_deep_picture(*plan, lines.data(), threads, &t.counts);
  t.seconds = bench::now_seconds() - t0;
  t.cpu = cpu_seconds() - c0;
  return t;
}

void one(const char* depth, const deep::DeepJob& job, int threads) {
  const Timed plain = timed(job, false, threads);
  const Timed ver = timed(job, true, threads);
  const double pixels = static_cast<double>(job.maxcol) * job.maxrow;
  std::printf("plain_seconds[%s]=%.2f\n", depth, plain.seconds);
  std::printf("verified_seconds[%s]=%.2f\n", depth, ver.seconds);
  std::printf("ratio_verified_to_plain[%s]=%.2f\n", depth, ver.seconds / plain.seconds);
  std::printf("ratio_verified_to_plain_cpu[%s]=%.2f\n", depth, ver.cpu / plain.cpu);
  std::printf("verified_recomputed_share[%s]=%.4f\n", depth, static_cast<double>(ver.counts.recomputed) / pixels);
  std::printf("verified_uncertain_share[%s]=%.5f\n", depth, static_cast<double>(ver.counts.uncertain) / pixels);
  std::printf("verified_mpfr_share[%s]=%.5f\n", depth, static_cast<double>(ver.counts.mpfr_recounted) / pixels);
  std::printf("verified_recount_passes_per_recount[%s]=%.0f\n", depth,
              static_cast<double>(ver.counts.recount_steps) / static_cast<double>(std::max(1LL, ver.counts.recomputed)));
  std::printf("plain_passes_per_pixel[%s]=%.0f\n", depth, static_cast<double>(plain.counts.steps) / pixels);
}

void verified_section() {
  const int cores = default_thread_count();
  std::printf("verified_threads=%d\n", cores);
  std::ifstream load("/proc/loadavg");
  std::string l1;
  if (load >> l1) std::printf("verified_load_average=%s\n", l1.c_str());
  one("1e30", deep_test::make_job(kSeahorseX, kSeahorseY, 4, -30, 640, 360, 1, 100000), cores);
  one("1e400", deep_test::make_job("0", "1", 1, -400, 640, 360, 1, 100000), cores);
}

}  // namespace

KELVO_BENCH_SECTION(73, "verified", verified_section);

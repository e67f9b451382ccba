// Sections of the bench program. A section registers itself with
// KELVO_BENCH_SECTION(order, name, fn); main runs them by order (or those
// named on the command line) and each prints its own figures.
#pragma once

#include <chrono>

namespace bench {

using SectionFn = void (*)();
int register_section(int order, const char* name, SectionFn fn);

inline double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Peak resident set size of the process so far, in MiB.
double peak_rss_mib();

// Number of repetitions for medians (KELVO_BENCH_RUNS, default 5).
int runs();

}  // namespace bench

#define KELVO_BENCH_CONCAT2(a, b) a##b
#define KELVO_BENCH_CONCAT(a, b) KELVO_BENCH_CONCAT2(a, b)
#define KELVO_BENCH_SECTION(order, name, fn) \
  static const int KELVO_BENCH_CONCAT(kelvo_bench_reg_, __LINE__) = ::bench::register_section(order, name, fn)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {

namespace {
struct Section {
  int order;
  const char* name;
  SectionFn fn;
};
std::vector<Section>& sections() {
  static std::vector<Section> all;
  return all;
}
}  // namespace

int register_section(int order, const char* name, SectionFn fn) {
  sections().push_back({order, name, fn});
  return 0;
}

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

int runs() {
  const char* v = std::getenv("KELVO_BENCH_RUNS");
  const int n = v ? std::atoi(v) : 5;
  return n > 0 ? n : 1;
}

}  // namespace bench

int main(int argc, char** argv) {
  auto all = bench::sections();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& s : all) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted |= std::strcmp(argv[i], s.name) == 0;
    if (!wanted) continue;
    std::printf("== %s\n", s.name);
    std::fflush(stdout);
    s.fn();
  }
  return 0;
}

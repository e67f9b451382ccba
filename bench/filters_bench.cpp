// Cost of the colouring filters: the default view at 2400 x 1800, maxit 256,
// formula 01, rendered through the core (every pixel once) with a few
// filters, each against filter 0.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench.h"
#include "engine/job.h"

namespace {

// Median seconds of one full render; the checksum keeps the work alive.
double render_seconds(int filter, unsigned long long& checksum) {
  FractalState s;
  set_start_values(s);
  s.WIDTH_BM = 2400;
  s.HEIGTH_BM = 1800;
  adjust_coords(s);
  box_coordinates(s);
  s.maxit = 256;
  s.formula = 1;
  s.filter = filter;
  const RenderJob job = make_render_job(s);
  std::vector<double> times;
  for (int run = 0; run < bench::runs(); ++run) {
    Orbit o;
    ComplexValue c = s.c;
    unsigned long long sum = 0;
    const double t0 = bench::now_seconds();
    for (int row = 0; row < s.maxrow; ++row)
      for (int col = 0; col < s.maxcol; ++col) sum += compute_pixel(job, o, col, row, c);
    times.push_back(bench::now_seconds() - t0);
    checksum = sum;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void filters_section() {
  const int filters[] = {0, 5, 10, 21, 26};
  double base = 0;
  std::printf("default view 2400x1800, maxit 256, formula 01, median of %d runs\n", bench::runs());
  for (int f : filters) {
    unsigned long long checksum = 0;
    const double t = render_seconds(f, checksum);
    if (f == 0) base = t;
    std::printf("  filter %2d: %8.1f ms  ratio %.2f  (checksum %llu)\n", f, t * 1000, t / base, checksum);
    std::fflush(stdout);
  }
}

}  // namespace

KELVO_BENCH_SECTION(40, "filters", filters_section);

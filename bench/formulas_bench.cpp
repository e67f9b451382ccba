// Time per iteration of every formula: the default view at 2400 x 1800,
// maxit 256, no filter, one thread through the renderer's per-pixel path
// (make_render_job + compute_pixel) into a byte buffer. An iteration is one
// step of the map, so a pixel that leaves with n_color made n_color - 3 of
// them; formula 00 has no loop and is given per pixel only. The reference
// row is a bare quadratic escape loop over the same points.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench.h"
#include "bench/bench_state.h"
#include "engine/job.h"

namespace {

constexpr int kWidth = 2400, kHeight = 1800, kMaxit = 256;

FractalState bench_state(int formula) { return bench::formula_state(formula, kMaxit, kWidth, kHeight); }

struct Timing {
  double seconds;
  long long steps;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Timing render_formula(int formula, std::vector<unsigned char>& buf) {
  FractalState s = bench_state(formula);
  const RenderJob job = make_render_job(s);
  Orbit o;
  std::vector<double> times;
  long long steps = 0;
  for (int run = 0; run < bench::runs(); ++run) {
    steps = 0;
    ComplexValue c = s.c;
    const double t0 = bench::now_seconds();
    for (int row = 0; row < kHeight; ++row) {
      unsigned char* line = &buf[static_cast<size_t>(row) * kWidth];
      for (int col = 0; col < kWidth; ++col) {
        line[col] = static_cast<unsigned char>(compute_pixel(job, o, col, row, c));
        steps += o.n_color - 3;
      }
    }
    times.push_back(bench::now_seconds() - t0);
  }
  return {median(times), formula == 0 ? 0 : steps};
}

// z = z*z + c written out on locals, as tight as the loop gets.
Timing reference_loop(std::vector<unsigned char>& buf) {
  const FractalState s = bench_state(1);
  const RenderJob job = make_render_job(s);
  std::vector<double> times;
  long long steps = 0;
  for (int run = 0; run < bench::runs(); ++run) {
    steps = 0;
    const double t0 = bench::now_seconds();
    for (int row = 0; row < kHeight; ++row) {
      for (int col = 0; col < kWidth; ++col) {
        const double cr = job.minx + col * job.deltax, ci = job.miny + row * job.deltay;
        double zr = cr, zi = ci;
        int n = 2;
        for (;;) {
          const int k = n++;
          if (!(k < kMaxit) || !(zr * zr + zi * zi < 4.0)) break;
          const double nr = zr * zr - zi * zi + cr;
          zi = 2 * zr * zi + ci;
          zr = nr;
        }
        buf[static_cast<size_t>(row) * kWidth + col] = static_cast<unsigned char>(n & 255);
        steps += n - 3;
      }
    }
    times.push_back(bench::now_seconds() - t0);
  }
  return {median(times), steps};
}

void print_row(const char* name, const Timing& t) {
  const double pixels = static_cast<double>(kWidth) * kHeight;
  std::printf("%-10s %10.1f %10.1f %10.2f", name, t.seconds * 1e3, t.steps / 1e6, t.seconds * 1e9 / pixels);
  if (t.steps > 0)
    std::printf(" %10.2f\n", t.seconds * 1e9 / static_cast<double>(t.steps));
  else
    std::printf(" %10s\n", "-");
}

void formulas_section() {
  std::vector<unsigned char> buf(static_cast<size_t>(kWidth) * kHeight);
  std::printf("%d x %d, maxit %d, no filter, 1 thread, median of %d runs\n", kWidth, kHeight, kMaxit, bench::runs());
  std::printf("%-10s %10s %10s %10s %10s\n", "formula", "ms", "Msteps", "ns/pixel", "ns/step");
  for (int f = 0; f < kFormulaCount; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", f);
    print_row(name, render_formula(f, buf));
    std::fflush(stdout);
  }
  print_row("reference", reference_loop(buf));
}

}  // namespace

KELVO_BENCH_SECTION(20, "formulas", formulas_section);

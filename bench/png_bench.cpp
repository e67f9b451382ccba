// PNG figures at 2400 x 1800 on the start-up view, all cores:
//   png:         the time to encode and write the indexed PNG (its bands
//                deflated on every core) over the time to render the
//                picture (ratio_png_write_to_render, with the packing the
//                programs use; size and time per zlib level), and
//                --supersample 3 over the plain PNG poster
//                (ratio_supersample3_to_plain).
//   png_poster:  a 32000 x 24000 poster at --supersample 3 made by
//                kelvo-render itself: its peak memory and time (about 20 s
//                on 15 cores; KELVO_BENCH_POSTER=WxH sets the size).
//   png_poster_wide: kelvo-render on a 1000000 x 1000000 poster at
//                --supersample 16 at 1, 4 and 64 threads, each stopped
//                by SIGINT after a few seconds of steady state: its peak
//                memory (poster_peak_rss_mib[threads=N]).
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "engine/worker_pool.h"
#include "batch/batch_options.h"
#include "engine/batch_render.h"
#include "batch/poster.h"
#include "bench/bench.h"
#include "panel/core/param_file.h"
#include "panel/picture/png_codec.h"

namespace {

constexpr int kW = 2400, kH = 1800;

int cores() { return default_thread_count(); }

FractalState startup_at(int w, int h) {
  FractalState s;
  batch_start_state(s);
  s.WIDTH_BM = w;
  s.HEIGTH_BM = h;
  box_coordinates(s);
  return s;
}

Palette palette_of(const FractalState& s) {
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  return pal;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long long file_size(const std::string& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string temp_name(const char* tail) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kelvo-bench-" + std::to_string(getpid()) + tail;
}

void png_section() {
  const int n = bench::runs();
  FractalState s = startup_at(kW, kH);
  std::vector<unsigned char> px(static_cast<std::size_t>(kW) * kH);
  std::vector<unsigned char*> lines(kH);
  for (int y = 0; y < kH; ++y) lines[y] = px.data() + static_cast<std::size_t>(y) * kW;
  BatchConfig cfg;
  cfg.threads = cores();
  std::vector<double> render_t;
  for (int i = 0; i < n; ++i) {
    FractalState t = s;
    const double t0 = bench::now_seconds();
    render_batch(t, Raster{lines.data(), kW, kH}, cfg);
    render_t.push_back(bench::now_seconds() - t0);
  }
  const double render = median(render_t);
  std::printf("png_render_2400x1800_ms=%.1f\n", render * 1e3);

  const Palette pal = palette_of(s);
  PngRgb pal8[256];
  for (int i = 0; i < 256; ++i) pal8[i] = PngRgb{vga_to_8bit(pal[i].r), vga_to_8bit(pal[i].g), vga_to_8bit(pal[i].b)};
  const std::string text = param_file_text(s);
  const std::string out = temp_name(".png");
  auto write_time = [&](int level, PngPacking packing, int threads) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      const double t0 = bench::now_seconds();
      std::string why;
      if (!write_indexed_png(out.c_str(), kW, kH, lines.data(), pal8, text, &why, level, packing, threads))
        std::printf("png_error=%s\n", why.c_str());
      t.push_back(bench::now_seconds() - t0);
    }
    return median(t);
  };
  // The bands deflated on every core: zlib's default packing at each
  // level, then the run-length packing the programs use (the same at every
  // level), also on one thread.
  for (int level : {1, 3, 6, 9}) {
    const double w = write_time(level, PngPacking::Default, cores());
    std::printf("png_level_%d_write_ms=%.2f png_level_%d_bytes=%lld\n", level, w * 1e3, level, file_size(out));
  }
  const double one = write_time(kPngDefaultLevel, PngPacking::Chosen, 1);
  std::printf("png_runlength_1thread_write_ms=%.2f\n", one * 1e3);
  const double chosen = write_time(kPngDefaultLevel, PngPacking::Chosen, cores());
  std::printf("png_runlength_write_ms=%.2f png_runlength_bytes=%lld (the programs' choice)\n", chosen * 1e3,
              file_size(out));
  std::printf("png_bytes=%lld\n", file_size(out));
  std::printf("png_zlib_level=%d png_zlib_strategy=run-length png_filter=up png_threads=%d\n", kPngDefaultLevel,
              cores());
  std::printf("ratio_png_write_to_render=%.3f\n", chosen / render);

  // The whole PNG poster, rendered and written, plain and at 3 x 3.
  auto poster_time = [&](int supersample) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
      FractalState p = s;
      PosterConfig pc;
      pc.supersample = supersample;
      pc.threads = cores();
      const double t0 = bench::now_seconds();
      const PosterReport rep = write_png_poster(p, pal, out.c_str(), pc, param_file_text);
      t.push_back(bench::now_seconds() - t0);
      if (!rep.ok) std::printf("png_error=%s\n", rep.why.c_str());
    }
    return median(t);
  };
  const double plain = poster_time(0), ss1 = poster_time(1), three = poster_time(3);
  std::printf("png_poster_2400x1800_plain_ms=%.1f png_poster_supersample1_ms=%.1f png_poster_supersample3_ms=%.1f\n",
              plain * 1e3, ss1 * 1e3, three * 1e3);
  std::printf("png_supersample3_bytes=%lld\n", file_size(out));
  std::printf("ratio_supersample3_to_plain=%.2f\n", three / plain);
  std::remove(out.c_str());
}

void png_poster_section() {
  const char* env = std::getenv("KELVO_BENCH_POSTER");
  const std::string size = env ? env : "32000x24000";
  const std::string out = temp_name("-poster.png");
  const double t0 = bench::now_seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(KELVO_RENDER_BIN, KELVO_RENDER_BIN, "--size", size.c_str(), "--supersample", "3", "--quiet",
          "--no-params", "-o", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double secs = bench::now_seconds() - t0;
  std::printf("poster_size=%s poster_supersample=3 poster_exit=%d\n", size.c_str(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("poster_peak_rss_mib=%.1f\n", ru.ru_maxrss / 1024.0);
  std::printf("poster_seconds=%.1f poster_bytes=%lld\n", secs, file_size(out));
  std::remove(out.c_str());
}

void png_poster_wide_section() {
  const std::string out = temp_name("-wide.png");
  for (const char* threads : {"1", "4", "64"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(KELVO_RENDER_BIN, KELVO_RENDER_BIN, "--threads", threads, "--size", "1000000x1000000", "--supersample",
            "16", "--quiet", "--no-params", "-o", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Its bands are allocated at once; the workers' own memory comes as
    // they start: a few seconds reach the steady state.
    usleep(6000000);
    kill(pid, SIGINT);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    std::printf("poster_peak_rss_mib[threads=%s]=%.1f\n", threads, ru.ru_maxrss / 1024.0);
  }
  std::remove(out.c_str());
}

}  // namespace

KELVO_BENCH_SECTION(90, "png", png_section);
KELVO_BENCH_SECTION(91, "png_poster", png_poster_section);
KELVO_BENCH_SECTION(92, "png_poster_wide", png_poster_wide_section);

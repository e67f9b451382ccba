// Zoom movies: a 60-frame movie at 640 x 360 from magnification 1 into the
// Deep40 view (maxit 2000) and into 1e100 at the same centre (maxit 20000),
// each as one kelvo-render process (the .mp4), against the same 60 frames
// rendered as 60 separate kelvo-render processes; and the encoder's share:
// the time the video adds over the movie written as a folder of frames.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/movie.h"
#include "bench/bench.h"

namespace {

struct Timing {
  double wall = -1, cpu = -1;  // seconds; -1 when the process failed
};

// One kelvo-render process: its wall-clock time and the processor time of
// all its threads (user and system).
Timing render_timing(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string bin = KELVO_RENDER_BIN;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double t0 = bench::now_seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(KELVO_RENDER_BIN, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Timing t;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
  t.wall = bench::now_seconds() - t0;
  t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  return t;
}

double render_seconds(const std::vector<std::string>& args) { return render_timing(args).wall; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void movie_section() {
  const std::string deep40 = std::string(KELVO_SOURCE_DIR) + "/assets/startup/Deep40.prx";
  char tmpl[] = "/tmp/kelvo-bench-movie-XXXXXX";
  if (!mkdtemp(tmpl)) return;
  const std::string dir = tmpl;
  constexpr int kFrames = 60;
  struct View {
    const char* name;
    std::vector<std::string> args;
  };
  const View views[] = {
      {"1e40", {deep40}},
      {"1e100", {deep40, "--magnification", "1e100", "--maxit", "20000"}},
  };
  // The encoder's share is a difference of two runs of about a second on
  // a machine that others share: pairs of runs side by side in time, in
  // alternating order, and the median of the pairs' ratios.
  const int runs = std::max(5, std::min(9, bench::runs()));
  for (const View& v : views) {
    std::vector<std::string> movie = v.args;
    for (const char* a : {"--movie", "60", "--size", "640x360", "--quiet"}) movie.push_back(a);
    std::vector<double> t_video, t_frames, t_encode, added, added_cpu;
    for (int r = 0; r < runs; ++r) {
      Timing video, frames;
      for (int k = 0; k < 2; ++k) {
        // The video, from nothing each time; the same frames into a folder.
        if ((k == 0) == (r % 2 == 0)) {
          std::filesystem::remove(dir + "/m.mp4");
          std::vector<std::string> a = movie;
          a.insert(a.end(), {"-o", dir + "/m.mp4"});
          video = render_timing(a);
        } else {
          std::filesystem::remove_all(dir + "/f");
          std::vector<std::string> a = movie;
          a.insert(a.end(), {"-o", dir + "/f/"});
          frames = render_timing(a);
        }
      }
      t_video.push_back(video.wall);
      t_frames.push_back(frames.wall);
      added.push_back((video.wall - frames.wall) / frames.wall);
      added_cpu.push_back((video.cpu - frames.cpu) / frames.cpu);
      std::filesystem::remove(dir + "/e.mp4");
      t_encode.push_back(render_seconds({"--encode", dir + "/f/", "-o", dir + "/e.mp4", "--quiet"}));
    }
    // Each frame again as a still of its own parameters, one process each.
    double stills = 0;
    for (int j = 0; j < kFrames; ++j)
      stills += render_seconds({dir + "/f/" + frame_file_name(j), "--quiet", "-o", dir + "/still.png"});
    const double movie_s = median(t_video);
    std::printf("movie_seconds[%s]=%.3f\n", v.name, movie_s);
    std::printf("movie_frames_seconds[%s]=%.3f stills_seconds[%s]=%.3f\n", v.name, median(t_frames), v.name, stills);
    std::printf("ratio_movie_to_stills[%s]=%.3f\n", v.name, movie_s / stills);
    // The encoder's share: the wall-clock time the video adds to the
    // frames' render (it encodes while they render), the processor time
    // it adds, and the encoder alone (--encode).
    const double share = median(added);
    if (std::string(v.name) == "1e40") std::printf("ratio_movie_encode_to_render=%.3f\n", share);
    std::printf("ratio_movie_encode_to_render[%s]=%.3f ratio_movie_encode_cpu_to_render[%s]=%.3f "
                "movie_encode_alone_seconds[%s]=%.3f\n",
                v.name, share, v.name, median(added_cpu), v.name, median(t_encode));
    std::printf("  (%d pairs; added wall share per pair:", runs);
    for (double x : added) std::printf(" %.3f", x);
    std::printf(")\n");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

KELVO_BENCH_SECTION(95, "movie", movie_section);

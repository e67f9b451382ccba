// Zoom movies: a 60-frame movie at 640 x 360 from magnification 1 into the
// Deep40 view (maxit 2000) and into 1e100 at the same centre (maxit 20000),
// each as one kelvo-render process (the .mp4), against the same 60 frames
// rendered as 60 separate kelvo-render processes; and the encoder's share:
// the time the video adds over the movie written as a folder of frames.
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

// Seconds of one kelvo-render process, or -1 when it failed.
double render_seconds(const std::vector<std::string>& args) {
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
  waitpid(pid, &status, 0);
  const double t = bench::now_seconds() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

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
  const int runs = std::max(1, std::min(3, bench::runs()));
  for (const View& v : views) {
    std::vector<std::string> movie = v.args;
    for (const char* a : {"--movie", "60", "--size", "640x360", "--quiet"}) movie.push_back(a);
    // The video, from nothing each time.
    std::vector<double> t_video, t_frames, t_encode;
    for (int r = 0; r < runs; ++r) {
      std::filesystem::remove_all(dir + "/f");
      std::filesystem::remove(dir + "/m.mp4");
      std::vector<std::string> a = movie;
      a.insert(a.end(), {"-o", dir + "/m.mp4"});
      t_video.push_back(render_seconds(a));
      a = movie;
      a.insert(a.end(), {"-o", dir + "/f/"});
      t_frames.push_back(render_seconds(a));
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
    // The encoder's share: the time the video adds to the frames' render
    // (it encodes while they render); and the encoder alone (--encode).
    const double added = (movie_s - median(t_frames)) / median(t_frames);
    if (std::string(v.name) == "1e40") std::printf("ratio_movie_encode_to_render=%.3f\n", added);
    std::printf("ratio_movie_encode_to_render[%s]=%.3f movie_encode_alone_seconds[%s]=%.3f\n", v.name, added,
                v.name, median(t_encode));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

KELVO_BENCH_SECTION(95, "movie", movie_section);

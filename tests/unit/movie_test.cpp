// Zoom movies from kelvo-render: every frame the still of its own
// parameters, the frames' geometric zoom, resuming after an interruption,
// the video FFmpeg reads back, and what bad input does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "batch/movie.h"
#include "batch/video.h"
#include "fractal/deep_state.h"
#include "panel/core/movie_script.h"
#include "panel/core/param_file.h"
#include "render_process.h"
#include "test_files.h"

namespace {

const std::string kDeep40 = std::string(KELVO_SOURCE_DIR) + "/assets/startup/Deep40.prx";

// A movie of `frames` frames of w x h zooming into the Deep40 view's
// centre, down to `magnification`.
void deep40_movie(Movie& movie, int w, int h, double magnification, int frames) {
  FractalState s;
  batch_start_state(s);
  const ParamRead pr = read_param_values(kDeep40.c_str());
  ASSERT_EQ(pr.status, ParamRead::Ok);
  apply_param_values(s, pr.values);
  BatchOptions o;
  o.size = std::make_pair(w, h);
  o.magnification = ScaledDouble::from_double(magnification);
  apply_batch_options(s, o);
  sync_deep_view(s);
  MovieSettings settings;
  settings.frames = frames;
  std::string why;
  ASSERT_TRUE(movie.set(s, settings, &why)) << why;
}

// The small movie: 5 frames of 96 x 72 from magnification 1 into the
// Deep40 centre at 1e30.
std::vector<std::string> small_movie(const std::string& out, std::vector<std::string> more = {}) {
  std::vector<std::string> a = {kDeep40, "--magnification", "1e30", "--movie", "5", "--size", "96x72", "-o", out};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

struct Frame {
  bool ok = false;
  std::string rgb, params, why;
  int w = 0, h = 0;
};

Frame frame(const std::string& path) {
  Frame f;
  f.ok = read_frame_rgb(path, f.rgb, f.w, f.h, f.params, &f.why);
  return f;
}

ParamValues values_of(const std::string& text) {
  const ParamParse p = parse_param_text(text);
  EXPECT_TRUE(p.ok) << p.error;
  return p.values;
}

double width_of(const std::string& params) {
  const ParamValues v = values_of(params);
  EXPECT_TRUE(v.deep.present);
  return std::ldexp(v.deep.view.w.m, static_cast<int>(v.deep.view.w.e));
}

std::string frame_path(const std::string& dir, int j) { return dir + "/" + frame_file_name(j); }

// A shell command's standard output.
std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(Movie, EveryFrameIsTheStillOfItsOwnParameters) {
  for (const bool supersampled : {false, true}) {
    SCOPED_TRACE(supersampled ? "supersample 2" : "indexed");
    TempDir dir;
    const std::vector<std::string> ss = supersampled ? std::vector<std::string>{"--supersample", "2"}
                                                     : std::vector<std::string>{};
    const Outcome r = run_render(small_movie(dir.path() + "/m/", ss), dir / "err");
    ASSERT_EQ(r.code, 0) << r.err;
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      const std::string still = dir / ("still" + std::to_string(k) + ".png");
      std::vector<std::string> args = {frame_path(dir / "m", k), "-o", still};
      args.insert(args.end(), ss.begin(), ss.end());
      const Outcome s = run_render(args, dir / "err2");
      ASSERT_EQ(s.code, 0) << s.err;
      const Frame a = frame(frame_path(dir / "m", k)), b = frame(still);
      ASSERT_TRUE(a.ok && b.ok) << a.why << b.why;
      EXPECT_EQ(a.w, 96);
      EXPECT_EQ(a.h, 72);
      EXPECT_TRUE(a.rgb == b.rgb);
      // The same 30 lines; the frame adds its exact lines where a still
      // of a shallow view needs none.
      EXPECT_EQ(a.params.substr(0, b.params.size()), b.params);
      EXPECT_NE(a.params.find("Deep Width"), std::string::npos);
    }
    // The pictures differ from frame to frame (a zoom, not one picture).
    EXPECT_NE(frame(frame_path(dir / "m", 3)).rgb, frame(frame_path(dir / "m", 4)).rgb);
  }
}

TEST(Movie, MagnificationsFormTheGeometricSequenceAndMaxitFollowsTheExponent) {
  TempDir dir;
  ASSERT_EQ(run_render(small_movie(dir.path() + "/f/", {"--movie-maxit", "100"}), dir / "err").code, 0);
  ASSERT_EQ(run_render(small_movie(dir.path() + "/r/", {"--reverse"}), dir / "err").code, 0);
  ASSERT_EQ(run_render(small_movie(dir.path() + "/s/", {"--movie-start", "1e6"}), dir / "err").code, 0);
  const double step = std::pow(10.0, 7.5);  // (1e30 / 1)^(1/4)
  // Deep40's own limit is 2000: 100 + 1900 k / 4, rounded.
  const int maxit[5] = {100, 575, 1050, 1525, 2000};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const std::string f = frame(frame_path(dir / "f", k)).params;
    EXPECT_EQ(values_of(f).maxit, maxit[k]);
    if (k > 0) {
      const double ratio = width_of(frame(frame_path(dir / "f", k - 1)).params) / width_of(f);
      EXPECT_NEAR(ratio / step, 1, 1e-12);
      const double ratio_s = width_of(frame(frame_path(dir / "s", k - 1)).params) /
                             width_of(frame(frame_path(dir / "s", k)).params);
      EXPECT_NEAR(ratio_s / std::pow(10.0, 6.0), 1, 1e-12);  // (1e30 / 1e6)^(1/4)
    }
    // Reversed: file k holds frame 4 - k.
    EXPECT_EQ(width_of(frame(frame_path(dir / "r", k)).params), width_of(frame(frame_path(dir / "f", 4 - k)).params));
  }
  // The first frame starts at M0: the start-up width over 1e6, the last at
  // the target's own.
  EXPECT_NEAR(width_of(frame(frame_path(dir / "f", 0)).params) / width_of(frame(frame_path(dir / "s", 0)).params), 1e6,
              1e-6);
  EXPECT_EQ(width_of(frame(frame_path(dir / "f", 4)).params), width_of(frame(frame_path(dir / "s", 4)).params));
}


struct FileId {
  ino_t ino = 0;
  long long mtime_ns = 0;
  bool operator==(const FileId& o) const { return ino == o.ino && mtime_ns == o.mtime_ns; }
};
FileId id_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

int frames_in(const TempDir& dir, const std::string& sub, int n) {
  int count = 0;
  for (int j = 0; j < n; ++j) count += access(frame_path(dir / sub, j).c_str(), F_OK) == 0;
  return count;
}

TEST(Movie, AStoppedMovieResumesWithTheMissingFramesOnly) {
  TempDir dir;
  // Long enough to stop midway, even on a busy machine: 40 frames on one
  // thread.
  const int n = 40;
  auto movie = [&](const std::string& out) {
    return std::vector<std::string>{kDeep40, "--magnification", "1e30", "--movie", std::to_string(n), "--size",
                                    "200x150", "--threads", "1", "-o", out};
  };
  ASSERT_EQ(run_render(movie(dir.path() + "/whole/"), dir / "err").code, 0);

  for (const bool video : {false, true}) {
    SCOPED_TRACE(video ? "video" : "folder");
    const std::string out = video ? dir.path() + "/v.mp4" : dir.path() + "/part/";
    const std::string frames = video ? "v.mp4.frames" : "part";
    const pid_t pid = spawn_render(movie(out), dir / "err");
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frames_in(dir, frames, n) < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the movie ended before it was stopped";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    // Nothing but finished frames: no temporary file, no video.
    const int kept = frames_in(dir, frames, n);
    ASSERT_GE(kept, 3);
    ASSERT_LT(kept, n);
    int names = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / frames)) {
      ++names;
      EXPECT_EQ(e.path().filename().string().rfind("frame", 0), 0u) << e.path();
    }
    EXPECT_EQ(names, kept);
    EXPECT_NE(access((dir.path() + "/v.mp4").c_str(), F_OK), 0);
    EXPECT_NE(access((dir.path() + "/v.mp4.partial").c_str(), F_OK), 0);

    std::map<int, FileId> before;
    for (int j = 0; j < n; ++j)
      if (access(frame_path(dir / frames, j).c_str(), F_OK) == 0) before[j] = id_of(frame_path(dir / frames, j));
    if (!video) {
      // A frame file of another frame is not trusted; nor is a cut one.
      const int a = before.begin()->first, b = std::next(before.begin())->first;
      ASSERT_EQ(std::system(("cp " + frame_path(dir / frames, a) + " " + frame_path(dir / frames, b)).c_str()), 0);
      const std::string bytes = read_file(frame_path(dir / frames, a));
      std::ofstream(frame_path(dir / frames, a), std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
      before.erase(a);
      before.erase(b);
    }
    const Outcome again = run_render(movie(out), dir / "err");
    ASSERT_EQ(again.code, 0) << again.err;
    if (video) {
      // The cache is gone; the video holds every frame.
      EXPECT_NE(access((dir / frames).c_str(), F_OK), 0);
      EXPECT_NE(output_of("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                "");
      EXPECT_EQ(output_of("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out),
                std::to_string(n) + "\n");
    } else {
      for (const auto& [j, id] : before) EXPECT_TRUE(id_of(frame_path(dir / frames, j)) == id) << "rewrote " << j;
      for (int j = 0; j < n; ++j)
        EXPECT_EQ(read_file(frame_path(dir / "whole", j)), read_file(frame_path(dir / frames, j))) << j;
    }
  }
}

// ffprobe's view of a video: codec,width,height,rate,frames.
std::string probe(const std::string& path) {
  return output_of("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=codec_name,width,height,r_frame_rate,nb_read_frames,pix_fmt -of csv=p=0 " + path);
}

// The PSNR (dB) of frame k of a video against a picture, both in the
// video's yuv420p.
double psnr(const std::string& video, int k, const std::string& picture) {
  const std::string out = output_of("ffmpeg -v info -nostats -i " + video + " -i " + picture +
                                    " -lavfi \"[0:v]select=eq(n\\," + std::to_string(k) +
                                    "),format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr\" -f null - 2>&1");
  const auto at = out.find("average:");
  if (at == std::string::npos) return 0;
  return std::atof(out.c_str() + at + 8);
}

TEST(Movie, VideosHoldEveryFrameAtTheRateCodecAndSize) {
  TempDir dir;
  ASSERT_EQ(run_render(small_movie(dir.path() + "/m/"), dir / "err").code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> more;
    const char* probe;
  };
  const Case cases[] = {
      {"v.mp4", {}, "h264,96,72,yuv420p,30/1,5\n"},
      {"v.mkv", {"--fps", "24"}, "h264,96,72,yuv420p,24/1,5\n"},
      {"v.webm", {"--fps", "25", "--crf", "20"}, "vp9,96,72,yuv420p,25/1,5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / c.name;
    const Outcome r = run_render(small_movie(out, c.more), dir / "err");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(out), c.probe);
    for (int k : {0, 2, 4}) EXPECT_GE(psnr(out, k, frame_path(dir / "m", k)), 40.0) << k;
    // The target's parameters in the comment.
    const std::string comment = output_of("ffprobe -v error -show_entries format_tags=comment -of default=nw=1:nk=1 " + out);
    EXPECT_NE(comment.find("Deep Width    = 4.6666666666666654e-30"), std::string::npos) << comment;
    EXPECT_EQ(comment.rfind("Formula       = 01.)", 0), 0u) << comment;
  }
  // A folder of frames assembled afterwards.
  const Outcome e = run_render({"--encode", dir.path() + "/m/", "-o", dir / "e.mp4"}, dir / "err");
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(probe(dir / "e.mp4"), "h264,96,72,yuv420p,30/1,5\n");
  EXPECT_GE(psnr(dir / "e.mp4", 3, frame_path(dir / "m", 3)), 40.0);
  // The movie's encoder, handed its frames from memory, saw the pictures
  // of their files: the same video picture for picture.
  auto pictures = [](const std::string& video) {
    return output_of("ffmpeg -v error -i " + video + " -map 0:v -f framemd5 - 2>&1 | grep -v '^#'");
  };
  EXPECT_NE(pictures(dir / "e.mp4"), "");
  EXPECT_EQ(pictures(dir / "v.mp4"), pictures(dir / "e.mp4"));
}

TEST(Movie, TheFramesShareOneReferenceOrbit) {
  Movie movie;
  ASSERT_NO_FATAL_FAILURE(deep40_movie(movie, 64, 48, 1e30, 6));
  TempDir dir;
  FrameLoopConfig cfg;
  cfg.threads = 3;
  const std::vector<int> files = {0, 1, 2, 3, 4, 5};
  const FrameLoopReport rep = render_frame_files(movie, dir.path() + "/", files, cfg);
  ASSERT_TRUE(rep.ok) << rep.why;
  EXPECT_EQ(rep.rendered, 6);
  // Frames 3 to 5 (1e18 and deeper) are past double precision; one orbit.
  EXPECT_EQ(rep.reference_builds, 1);
  // A share of the files, as another process would be handed: kept as they are.
  const FrameLoopReport again = render_frame_files(movie, dir.path() + "/", {1, 4}, cfg);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.kept, 2);
  EXPECT_EQ(again.rendered, 0);
}

TEST(Movie, TheFramesPixelsHandedOnAreThoseOfTheirFiles) {
  struct Case {
    int threads, supersample;
  };
  // Side by side and one after another; indexed and truecolour.
  for (const Case& c : {Case{3, 0}, Case{1, 0}, Case{3, 2}, Case{1, 2}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, supersample " + std::to_string(c.supersample));
    Movie movie;
    ASSERT_NO_FATAL_FAILURE(deep40_movie(movie, 48, 36, 1e20, 4));
    TempDir dir;
    FrameLoopConfig cfg;
    cfg.threads = c.threads;
    cfg.supersample = c.supersample;
    std::mutex mu;
    std::map<int, std::string> got;
    bool resumed = false;
    cfg.on_file_pixels = [&](int j, std::string&& rgb) {
      std::lock_guard<std::mutex> lock(mu);
      got[j] = std::move(rgb);
    };
    // The pixels come before the file is said to be ready.
    cfg.on_file_ready = [&](int j) {
      std::lock_guard<std::mutex> lock(mu);
      if (!resumed || j != 2) {
        EXPECT_EQ(got.count(j), 1u) << j;
      }
    };
    // Frame 2 is already there: its pixels are not handed on.
    const FrameLoopReport first = render_frame_files(movie, dir.path() + "/", {2}, cfg);
    ASSERT_TRUE(first.ok) << first.why;
    got.clear();
    resumed = true;
    const FrameLoopReport rep = render_frame_files(movie, dir.path() + "/", {0, 1, 2, 3}, cfg);
    ASSERT_TRUE(rep.ok) << rep.why;
    EXPECT_EQ(rep.kept, 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.count(2), 0u);
    for (const auto& [j, rgb] : got) {
      const Frame f = frame(frame_path(dir.path(), j));
      ASSERT_TRUE(f.ok) << f.why;
      EXPECT_EQ(rgb.size(), 48u * 36u * 3u);
      EXPECT_TRUE(rgb == f.rgb) << "frame " << j;
    }
  }
}

TEST(Movie, SmallFramesWaitInMemoryUntilTheCheckAnswersAndNoFileComesBefore) {
  Movie movie;
  ASSERT_NO_FATAL_FAILURE(deep40_movie(movie, 48, 36, 1e20, 5));
  for (const std::string answer : {"", "the video encoder cannot be loaded"}) {
    SCOPED_TRACE(answer);
    TempDir dir;
    FrameLoopConfig cfg;
    cfg.threads = 3;
    // The check has not answered while the frames render: none of the
    // render's threads asks it, and no file is there when it is asked.
    std::atomic<bool> answered{false};
    std::atomic<int> asked{0}, asked_elsewhere{0}, files_before{-1};
    const std::thread::id caller = std::this_thread::get_id();
    cfg.first_file_answered = [&] { return answered.load(); };
    cfg.before_first_file = [&] {
      if (std::this_thread::get_id() != caller) ++asked_elsewhere;
      if (asked++ == 0) files_before = static_cast<int>(dir.files().size());
      answered = true;
      return answer;
    };
    const FrameLoopReport rep = render_frame_files(movie, dir.path() + "/", {0, 1, 2, 3, 4}, cfg);
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(asked_elsewhere.load(), 0);
    EXPECT_EQ(files_before.load(), 0);
    if (answer.empty()) {
      ASSERT_TRUE(rep.ok) << rep.why;
      EXPECT_EQ(rep.rendered, 5);
      EXPECT_EQ(dir.files().size(), 5u);
    } else {
      EXPECT_FALSE(rep.ok);
      EXPECT_EQ(rep.why, answer);
      EXPECT_TRUE(dir.files().empty());
    }
  }
}

// The frames in a folder, by name.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> frame_names(std::initializer_list<int> files) {
  std::vector<std::string> names;
  for (int j : files) names.push_back(frame_file_name(j));
  return names;
}

// Every file in one share; shares of whole pairs of runs hold files whose
// numbers add up alike (a zoom's cost growing with them is shared evenly),
// and their counts differ by one at most.
TEST(Movie, SharesOfTheFilesAreDisjointAndBalanced) {
  struct Case {
    int files, parts;
    std::vector<int> share0;
  };
  const Case cases[] = {{8, 4, {0, 7}}, {40, 4, {0, 7, 8, 15, 16, 23, 24, 31, 32, 39}}, {5, 3, {0}},
                        {7, 1, {0, 1, 2, 3, 4, 5, 6}}, {6, 2, {0, 3, 4}}, {3, 5, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files in " + std::to_string(c.parts));
    std::vector<int> share0, count(static_cast<size_t>(c.parts)), sum(static_cast<size_t>(c.parts));
    for (int j = 0; j < c.files; ++j) {
      int in = 0;
      for (int p = 0; p < c.parts; ++p)
        if (file_in_part(j, p, c.parts)) {
          ++in;
          ++count[static_cast<size_t>(p)];
          sum[static_cast<size_t>(p)] += j;
          if (p == 0) share0.push_back(j);
        }
      EXPECT_EQ(in, 1) << "file " << j;
    }
    EXPECT_EQ(share0, c.share0);
    EXPECT_LE(*std::max_element(count.begin(), count.end()) - *std::min_element(count.begin(), count.end()), 1);
    if (c.files % (2 * c.parts) == 0) {
      EXPECT_EQ(*std::max_element(sum.begin(), sum.end()), *std::min_element(sum.begin(), sum.end()));
    }
  }
  for (int j = 0; j < 9; ++j) EXPECT_TRUE(file_in_part(j, 0, 0));
}

TEST(Movie, PartsRenderTheirShareOfTheFilesAndOnlyTheirMissingFrames) {
  TempDir dir;
  ASSERT_EQ(run_render(small_movie(dir.path() + "/whole/"), dir / "err").code, 0);
  const std::string out = dir.path() + "/p/";
  struct Step {
    const char* part;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      // Runs 0-2 and 3-4: share 2 is the last of the first run and the
      // first of the second.
      {"2/3", frame_names({2, 3})},
      {"0/3", frame_names({0, 2, 3})},
      {"1/3", frame_names({0, 1, 2, 3, 4})},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.part);
    const Outcome r = run_render(small_movie(out, {"--part", st.part}), dir / "err");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(names_in(out), st.after);
  }
  for (int j = 0; j < 5; ++j) EXPECT_EQ(read_file(frame_path(dir / "p", j)), read_file(frame_path(dir / "whole", j))) << j;
  // A share run again with one of its frames gone renders that one only.
  const FileId kept = id_of(frame_path(dir / "p", 1));
  ASSERT_EQ(unlink(frame_path(dir / "p", 4).c_str()), 0);
  ASSERT_EQ(run_render(small_movie(out, {"--part", "1/3"}), dir / "err").code, 0);
  EXPECT_TRUE(id_of(frame_path(dir / "p", 1)) == kept);
  EXPECT_EQ(read_file(frame_path(dir / "p", 4)), read_file(frame_path(dir / "whole", 4)));

  // For a video the shares go into its frame cache and no video is made;
  // --encode with the movie's options makes the one-process video.
  ASSERT_EQ(run_render(small_movie(dir / "one.mp4"), dir / "err").code, 0);
  for (const char* part : {"0/2", "1/2"}) {
    const Outcome r = run_render(small_movie(dir / "v.mp4", {"--part", part}), dir / "err");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(access((dir / "v.mp4").c_str(), F_OK), 0);
  }
  EXPECT_EQ(names_in(dir / "v.mp4.frames"), frame_names({0, 1, 2, 3, 4}));
  const Outcome e = run_render(small_movie(dir / "v.mp4", {"--encode", dir.path() + "/v.mp4.frames/"}), dir / "err");
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_TRUE(read_file(dir / "v.mp4") == read_file(dir / "one.mp4"));
}

TEST(Movie, EncodeRefusesAFolderWithAFrameMissingNamingTheFirst) {
  TempDir dir;
  ASSERT_EQ(run_render(small_movie(dir.path() + "/m/"), dir / "err").code, 0);
  struct Case {
    const char* what;
    std::vector<int> removed;
    bool movie_options;  // --movie 5 and its view: five frames expected
    const char* size;    // the movie's, with its options
    const char* named;   // what the message says, or nullptr: encoded
  };
  const Case cases[] = {
      {"a gap", {3, 1}, false, "", "frame00001.png' is missing (the folder's frames go up to frame00004.png, 3 of them"},
      {"the last, expected", {4}, true, "96x72", "frame00004.png' is missing (the movie has 5 frames, 4 of them"},
      {"the first", {0}, false, "", "frame00000.png' is missing"},
      {"another size", {}, true, "64x48", "frame00000.png' is 96x72, not the movie's 64x48"},
      {"none, expected", {}, true, "96x72", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    ASSERT_EQ(std::system(("cp -r " + (dir / "m") + " " + (work / "f")).c_str()), 0);
    for (int j : c.removed) ASSERT_EQ(unlink(frame_path(work / "f", j).c_str()), 0);
    // A temporary file of a frame being written is no frame.
    std::ofstream(work / "f" + "/frame00001.x-1234.png") << "partial";
    std::vector<std::string> args = {"--encode", work.path() + "/f/", "-o", work / "v.mp4"};
    if (c.movie_options) {
      args.insert(args.end(), {"--size", c.size});
      args = small_movie(work / "v.mp4", args);
    }
    const Outcome r = run_render(args, work / "err");
    if (!c.named) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(probe(work / "v.mp4"), "h264,96,72,yuv420p,30/1,5\n");
      continue;
    }
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("kelvo-render: frame '" + work.path() + "/f/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(access((work / "v.mp4").c_str(), F_OK), 0);
  }
}

// A frame's bytes follow the threads its PNG is cut for, not the threads
// that render it: side by side on one thread each, or alone on one.
TEST(Movie, AFramesBytesFollowItsCutNotTheThreadsRenderingIt) {
  // 240000 samples: small enough to render side by side, large enough for
  // the cut to differ between one and three threads.
  Movie movie;
  ASSERT_NO_FATAL_FAILURE(deep40_movie(movie, 500, 480, 1e20, 4));
  TempDir dir;
  struct Case {
    const char* sub;
    int threads, cut;
  };
  const Case cases[] = {{"three", 3, 0}, {"one", 1, 3}, {"plain", 1, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(mkdir((dir / c.sub).c_str(), 0755), 0);
    FrameLoopConfig cfg;
    cfg.threads = c.threads;
    cfg.cut_threads = c.cut;
    const FrameLoopReport rep = render_frame_files(movie, dir / c.sub + "/", {0, 1, 2, 3}, cfg);
    ASSERT_TRUE(rep.ok) << rep.why;
  }
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    EXPECT_TRUE(read_file(frame_path(dir / "three", j)) == read_file(frame_path(dir / "one", j)));
    EXPECT_EQ(frame(frame_path(dir / "plain", j)).rgb, frame(frame_path(dir / "three", j)).rgb);
  }
  // Cut for one thread, the same pixels pack otherwise.
  EXPECT_FALSE(read_file(frame_path(dir / "plain", 2)) == read_file(frame_path(dir / "three", 2)));
}

TEST(Movie, BadInputExitsWithTwoOnOneLineAndLeavesNoFile) {
  TempDir dir;
  ASSERT_EQ(std::system(("touch " + (dir / "plain")).c_str()), 0);
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0755), 0);
  const std::string out = dir.path() + "/out/";
  const std::vector<std::vector<std::string>> cases = {
      small_movie(out, {"--movie", "1"}),
      small_movie(out, {"--movie", "1000001"}),
      small_movie(out, {"--movie-start", "0"}),
      small_movie(out, {"--movie-start", "-5"}),
      small_movie(out, {"--movie-start", "1e31"}),
      small_movie(dir / "out.avi"),
      small_movie(dir / "out.png"),
      small_movie(dir / "odd.mp4", {"--size", "95x72"}),
      small_movie(dir.path() + "/plain/sub/"),
      {kDeep40, "--reverse", "-o", dir / "x.png"},
      {"--encode", dir.path() + "/empty/", "-o", dir / "e.mp4"},
      {"--encode", dir.path() + "/empty", "-o", dir / "e.mp4"},
      {"--size", "64x48", "-o", dir / "still.mp4"},
      small_movie(out, {"--no-params"}),
      small_movie(out, {"--part", "3/3"}),
      small_movie(out, {"--part", "1/0"}),
      small_movie(out, {"--part", "-1/2"}),
      small_movie(out, {"--part", "1"}),
      {kDeep40, "--part", "0/2", "-o", dir / "x.png"},
      {"--encode", dir.path() + "/empty/", "--part", "0/2", "-o", dir / "e.mp4"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = run_render(args, dir.path() + "/../err-movie-" + std::to_string(getpid()));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("kelvo-render: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> names = dir.files();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "plain"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "empty"));
  }
  unlink((dir.path() + "/../err-movie-" + std::to_string(getpid())).c_str());
}

TEST(Movie, AMissingEncoderIsRefusedBeforeAnyFrame) {
  // kelvo-render without the encoder module beside it.
  TempDir bin, dir;
  ASSERT_EQ(std::system(("cp " + std::string(KELVO_RENDER_BIN) + " " + (bin / "kelvo-render")).c_str()), 0);
  const std::string cmd = bin / "kelvo-render";
  for (const std::string& out : {dir / "v.mp4", dir / "v.webm"}) {
    const int status =
        std::system((cmd + " " + kDeep40 + " --movie 5 --size 96x72 -o " + out + " 2> " + (bin / "err")).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = read_file(bin / "err");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("video encoder"), std::string::npos) << err;
    EXPECT_TRUE(dir.files().empty());
  }
}

TEST(Movie, ProgressBarOnATerminalShowsFramesThisFrameAndTimeLeft) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  TempDir dir, errs;
  // script(1) gives kelvo-render a terminal and keeps what it showed.
  const std::string cmd = "script -qec \"" + std::string(KELVO_RENDER_BIN) + " " + kDeep40 +
                          " --magnification 1e30 --movie 12 --size 320x240 --threads 2 -o " + dir.path() +
                          "/m/\" " + errs.file("typescript") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = read_file(errs.file("typescript"));
  EXPECT_NE(shown.find("kelvo-render 0/12 frames, this frame "), std::string::npos) << shown;
  EXPECT_NE(shown.find("/12 frames, this frame "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" elapsed, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  EXPECT_EQ(frames_in(dir, "m", 12), 12);
  // Without a terminal: nothing on stderr.
  const Outcome quiet = run_render(small_movie(dir.path() + "/q/"), errs / "err");
  ASSERT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST(MovieScript, NamesReadBackThroughTheShellAsTheyWere) {
  for (const std::string name : {"plain", "with space", "it's", "a'b'c", "$HOME `x` \"q\"", "-dash", "tab\there"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(output_of("printf %s " + shell_quoted(name)), name);
  }
  const MovieScriptNames n = movie_script_names("/w/My view.prx");
  EXPECT_EQ(n.par_name, "/w/My view.prx");
  EXPECT_EQ(n.script_name, "/w/My view.movie.sh");
  EXPECT_EQ(n.video_name, "/w/My view.mp4");
  // An odd side is made even; a name starting with '-' is no option.
  EXPECT_EQ(movie_script_text("/b/kelvo-render", movie_script_names("-x.prx"), 321, 241),
            "'/b/kelvo-render' './-x.prx' --movie 900 --fps 30 --size 320x240 -o './-x.mp4'\n");
}

}  // namespace

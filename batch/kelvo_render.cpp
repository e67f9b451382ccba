// kelvo-render: the explorer's picture of a parameter file and/or options,
// rendered on every core and saved without a display. On any failure it
// prints one line on stderr, exits with 2 and leaves no file behind: the
// picture is written under a temporary name beside the target and renamed
// only when it is complete.
#include <allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/cluster.h"
#include "batch/cluster_launch.h"
#include "batch/movie.h"
#include "batch/video.h"
#include "engine/batch_render.h"
#include "engine/start_threads.h"
#include "batch/poster.h"
#include "fractal/deep_state.h"
#include "panel/core/text_format.h"
#include "panel/core/file_names.h"
#include "panel/core/file_pair.h"
#include "panel/core/param_file.h"
#include "panel/core/regular_file.h"
#include "panel/picture/picture.h"
#include "panel/picture/png_codec.h"
#include "panel/picture/png_file.h"

namespace {

// The ranks of this job (one without a launcher), and whether they have
// agreed on the picture yet.
ClusterJob g_job;
bool g_agreed = false;

// Every way out removes the temporary files (signals: remove_temporaries_on_fatal_signals).
// In a job of several ranks, a failure before the ranks agree is
// reported to rank 0, which alone prints the first rank's message.
[[noreturn]] void fail(const std::string& message) {
  clean_up_temporaries();
  std::string text = message;
  if (g_job.shared() && !g_agreed) {
    g_agreed = true;
    cluster_agree(g_job, false, "", text);
  }
  if (g_job.rank == 0 && !text.empty()) std::fprintf(stderr, "kelvo-render: %s\n", escape_controls(text).c_str());
  cluster_leave();
  std::exit(2);
}

// An exception that escapes a worker thread ends the process; it still
// leaves nothing behind.
[[noreturn]] void on_terminate() {
  clean_up_temporaries();
  static const char text[] = "kelvo-render: internal error\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  std::abort();
}

// Samples done of all, and the time left at the rate so far.
struct ProgressBar {
  bool on;
  const char* route = "";
  double start = now();
  double last_shown = -1;
  static double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
  }
  void show(long long done, long long total) {
    if (!on || total <= 0) return;
    const double t = now();
    if (t - last_shown < 0.2 && done < total) return;
    last_shown = t;
    std::fprintf(stderr, "\r%s", progress_line(route, done, total, t - start).c_str());
    std::fflush(stderr);
  }
  void clear() {
    if (on && last_shown >= 0) std::fprintf(stderr, "\r%99s\r", "");
  }
};

// The reader refuses lines beyond its buffer; the explorer does not save
// such a file, and neither does this.
void check_param_text(const FractalState& s, const std::string& par_name) {
  if (const int line = overlong_line(param_file_text(s)))
    fail("cannot write '" + par_name + "': a value is too large for line " + std::to_string(line) +
         " of the parameter file");
}

// True when the file starts with the PNG signature. A FIFO or a device is
// never opened (read_param_values then refuses it).
bool is_png_file(const std::string& path) {
  const FileRead head = read_regular_file(path.c_str(), 8);
  return head.ok && is_png_signature(reinterpret_cast<const unsigned char*>(head.data.data()), head.data.size());
}

void report_threads(int started, int wanted) {
  if (started < wanted)
    std::fprintf(stderr, "kelvo-render: only %d of %d threads could be started; rendered with %d\n", started, wanted,
                 started > 0 ? started : 1);
}

// The summary of verified counts (pixels: of a poster, its samples).
void report_verified(const BatchOptions& opt, bool verified, long long recomputed, long long pixels,
                     long long uncertain) {
  if (opt.quiet || !opt.verified) return;
  if (verified)
    std::fprintf(stderr, "kelvo-render: verified counts: %lld of %lld pixels recomputed, %lld uncertain\n",
                 recomputed, pixels, uncertain);
  else
    std::fprintf(stderr,
                 "kelvo-render: --verified: counts are verified on perturbed views of z^p + c without a filter; "
                 "this picture was drawn as without the option\n");
}

// What a save cut short by a kill had left beside the output was put right.
void report_repair(const PairResult& r) {
  if (r.repaired.saves > 0) std::fprintf(stderr, "kelvo-render: %s\n", escape_controls(r.repaired.message()).c_str());
}

[[noreturn]] void fail_pair(const PairResult& r) {
  std::string message = r.message();
  if (!r.kept_old.empty()) message += "; the old file is kept as '" + r.kept_old + "'";
  fail(message);
}

// Frames done of all, the current frame's share, the time so far and left.
struct MovieBar {
  bool on;
  double start = ProgressBar::now();
  double last_shown = -1;
  int first_done = -1;  // frames complete before this run
  void show(int done, int total, double current, const char* what = "frames") {
    if (!on || total <= 0) return;
    const double t = ProgressBar::now();
    if (t - last_shown < 0.2 && done < total) return;
    last_shown = t;
    if (first_done < 0) first_done = done;
    const double share_now = std::max(0.0, done - first_done + (done < total ? current : 0.0));
    const double left_frames = total - done - (done < total ? current : 0.0);
    const double elapsed = t - start;
    char left[32] = "--:--:--";
    if (share_now > 0) {
      const long long secs = static_cast<long long>(elapsed / share_now * left_frames + 0.5);
      std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
    }
    const long long el = static_cast<long long>(elapsed + 0.5);
    std::fprintf(stderr, "\rkelvo-render %d/%d %s, this frame %3d%%, %lld:%02lld:%02lld elapsed, %s left ", done,
                 total, what, static_cast<int>(std::min(1.0, current) * 100), el / 3600, el / 60 % 60, el % 60,
                 left);
    std::fflush(stderr);
  }
  void clear() {
    if (on && last_shown >= 0) std::fprintf(stderr, "\r%100s\r", "");
  }
};

// mkdir -p; false with the reason.
bool make_folder(const std::string& dir, std::string& why) {
  std::string path;
  for (std::size_t at = 0; at < dir.size();) {
    const std::size_t slash = dir.find('/', at + 1);
    path = dir.substr(0, slash == std::string::npos ? dir.size() : slash);
    at = slash == std::string::npos ? dir.size() : slash;
    if (path.empty() || path == "." || path == "..") continue;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        why = "'" + path + "' is not a folder";
        return false;
      }
      continue;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      why = std::strerror(errno);
      return false;
    }
  }
  return true;
}

// A video's output must be a file we may replace.
void check_video_target(const std::string& output) {
  struct stat st;
  if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    fail("cannot write '" + output + "': " + not_regular_reason(st.st_mode));
}

// A video from a folder is rank 0's alone: true there (the other ranks,
// once they agree, have nothing to do).
bool encode_alone() {
  if (!g_job.shared()) return true;
  std::string why;
  g_agreed = true;
  if (!cluster_agree(g_job, true, "encode", why)) fail(why);
  return g_job.rank == 0;
}

// The frame files in a folder, by number (frame00000.png ..., as named).
std::vector<char> frames_in_folder(const std::string& dir, int& highest) {
  std::vector<char> have;
  highest = -1;
  DIR* d = opendir(dir.c_str());
  if (!d) return have;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 14 || name.rfind("frame", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
    const std::string digits = name.substr(5, name.size() - 9);
    if (digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int j = std::stoi(digits);
    if (j >= kMaxMovieFrames || frame_file_name(j) != name) continue;
    if (static_cast<std::size_t>(j) >= have.size()) have.resize(static_cast<std::size_t>(j) + 1, 0);
    have[static_cast<std::size_t>(j)] = 1;
    highest = std::max(highest, j);
  }
  closedir(d);
  return have;
}

// --encode DIR/: the frames there into the video. `frames`, `comment` and
// the size come from the movie's own options when given (0 and "": the
// folder's frames, up to the highest number there, and the last one's
// parameters).
int run_encode(const BatchOptions& opt, int frames, const std::string& comment, int width = 0, int height = 0) {
  const std::string format = movie_format(opt.output);
  if (const std::string missing = video_support_missing(format); !missing.empty()) fail(missing);
  check_video_target(opt.output);
  int highest = -1;
  const std::vector<char> have = frames_in_folder(opt.encode_dir, highest);
  const int count = frames > 0 ? frames : highest + 1;
  if (highest < 0) fail("no frames in '" + opt.encode_dir + "' (frame00000.png ...)");
  for (int j = 0; j < count; ++j)
    if (static_cast<std::size_t>(j) >= have.size() || !have[static_cast<std::size_t>(j)]) {
      const long long there = std::count(have.begin(), have.begin() + std::min<long>(count, static_cast<long>(have.size())), 1);
      const std::string of = frames > 0 ? "the movie has " + std::to_string(count) + " frames"
                                        : "the folder's frames go up to " + frame_file_name(count - 1);
      fail("frame '" + opt.encode_dir + frame_file_name(j) + "' is missing (" + of + ", " + std::to_string(there) +
           " of them are there)");
    }
  std::string rgb, params, why;
  int w = 0, h = 0;
  if (!read_frame_rgb(opt.encode_dir + frame_file_name(0), rgb, w, h, params, &why))
    fail("cannot read frame '" + opt.encode_dir + frame_file_name(0) + "': " + why);
  if (const std::string bad = video_size_problem(w, h); !bad.empty()) fail(bad);
  if (width > 0 && (w != width || h != height))
    fail("frame '" + opt.encode_dir + frame_file_name(0) + "' is " + std::to_string(w) + "x" + std::to_string(h) +
         ", not the movie's " + std::to_string(width) + "x" + std::to_string(height));
  // The last frame's parameters: the view a forward movie zooms into.
  std::string last = comment;
  if (last.empty() && !read_frame_rgb(opt.encode_dir + frame_file_name(count - 1), rgb, w, h, last, &why))
    fail("cannot read frame '" + opt.encode_dir + frame_file_name(count - 1) + "': " + why);
  MovieBar bar{!opt.quiet && isatty(STDERR_FILENO) != 0};
  const std::string failed = encode_frame_files(
      opt.encode_dir, count, opt.output, opt.fps, opt.crf, last, [](int) { return true; },
      [&](int j) { bar.show(j + 1, count, 0, "frames encoded"); });
  bar.clear();
  if (!failed.empty()) fail(failed);
  return 0;
}

int run_movie(const BatchOptions& opt, const FractalState& s) {
  MovieSettings settings;
  settings.frames = opt.movie;
  if (opt.movie_start) settings.start = *opt.movie_start;
  settings.start_maxit = opt.movie_maxit;
  settings.reverse = opt.reverse;
  Movie movie;
  std::string why;
  if (!movie.set(s, settings, &why)) fail(why);
  const std::string target_text = param_file_text(s);
  if (overlong_line(target_text)) fail("a value is too large for the parameter file");

  const std::string format = movie_format(opt.output);
  const bool video = format != "dir";
  // A share of the frames (--part) leaves the video to --encode.
  const bool encode = video && opt.parts == 0;
  if (video) {
    if (const std::string bad = video_size_problem(movie.width, movie.height); !bad.empty()) fail(bad);
    if (g_job.rank == 0 && encode) check_video_target(opt.output);
  }
  if (!opt.encode_dir.empty()) {
    if (!encode_alone()) return 0;
    return run_encode(opt, settings.frames, target_text, movie.width, movie.height);
  }
  // A video's frames wait in a cache beside it until it is complete.
  const std::string dir = video ? opt.output + ".frames/" : opt.output;
  // The threads every frame's PNG is cut for: those one process of this
  // command on rank 0's machine renders with.
  cluster_ready(g_job);
  const int cut_threads = opt.threads > 0 ? opt.threads : g_job.rank0_cores;
  if (g_job.shared()) {
    // Rank 0 alone writes: its encoder and folder are checked before any rank renders.
    if (g_job.rank == 0) {
      if (encode)
        if (const std::string missing = video_support_missing(format); !missing.empty()) fail(missing);
      if (!make_folder(dir, why)) fail("cannot make the folder '" + dir + "': " + why);
    }
    char shape[128];
    std::snprintf(shape, sizeof shape, "\nmovie %d reverse %d %dx%d supersample %d threads %d part %d/%d %s",
                  settings.frames, settings.reverse ? 1 : 0, movie.width, movie.height, opt.supersample, cut_threads,
                  opt.part, opt.parts, format.c_str());
    g_agreed = true;
    if (!cluster_agree(g_job, true, movie.frame_text(0) + movie.frame_text(settings.frames - 1) + shape, why))
      fail(why);
  } else if (!make_folder(dir, why)) {
    fail("cannot make the folder '" + dir + "': " + why);
  }

  std::vector<int> files;
  for (int j = 0; j < settings.frames; ++j)
    if (file_in_part(j, opt.part, opt.parts)) files.push_back(j);

  MovieBar bar{g_job.rank == 0 && !opt.quiet && isatty(STDERR_FILENO) != 0};
  FrameLoopConfig cfg;
  cfg.threads = opt.threads > 0 || !g_job.shared() ? batch_threads(opt) : cluster_default_threads(g_job);
  cfg.cut_threads = cut_threads;
  cfg.supersample = opt.supersample;
  if (g_job.rank != 0) {
    if (!cluster_movie(g_job, movie, "", files, cfg).ok) fail("");
    return 0;
  }
  if (bar.on) cfg.on_progress = [&bar](int done, int total, double current) { bar.show(done, total, current); };
  // A video is encoded while the frames render: each file as soon as it
  // and those before it are complete.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<char> ready(static_cast<std::size_t>(settings.frames), 0);
  bool rendering = true;
  cfg.on_file_ready = [&](int j) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ready[static_cast<std::size_t>(j)] = 1;
    }
    cv.notify_all();
  };
  // The frames rendered now reach the encoder from memory, up to 64 MiB of
  // them waiting; the others it reads back from their files.
  std::map<int, std::string> pixels;
  std::size_t pixel_bytes = 0;
  constexpr std::size_t kPixelBytes = 64u << 20;
  if (encode)
    cfg.on_file_pixels = [&](int j, std::string&& rgb) {
      std::lock_guard<std::mutex> lock(mu);
      if (pixel_bytes + rgb.size() > kPixelBytes) return;
      try {
        pixels[j] = std::move(rgb);
      } catch (const std::bad_alloc&) {
        return;  // read back from its file
      }
      pixel_bytes += pixels[j].size();
    };
  const TakeFramePixels take = [&](int j, std::string& rgb, int& w, int& h) {
    std::lock_guard<std::mutex> lock(mu);
    const auto at = pixels.find(j);
    if (at == pixels.end()) return false;
    rgb = std::move(at->second);
    pixel_bytes -= rgb.size();
    pixels.erase(at);
    w = movie.width;
    h = movie.height;
    return true;
  };
  // The encoder's libraries load while the first frames render; the first
  // file waits for them (a missing codec leaves no frame).
  std::string missing;
  bool checked = false;
  if (encode) {
    cfg.before_first_file = [&] {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return checked; });
      return missing;
    };
    cfg.first_file_answered = [&] {
      std::lock_guard<std::mutex> lock(mu);
      return checked;
    };
  }
  // The libraries load once the render's threads are started: while they
  // load, no other thread of the process can start.
  bool threads_started = g_job.shared();
  if (encode && !threads_started)
    cfg.on_threads_started = [&] {
      {
        std::lock_guard<std::mutex> lock(mu);
        threads_started = true;
      }
      cv.notify_all();
    };
  std::string encode_failed;
  std::vector<std::thread> encoder;
  if (encode && start_threads(encoder, 1, [&](int) {
        {
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return threads_started || !rendering; });
        }
        const std::string why_not = video_support_missing(format);
        {
          std::lock_guard<std::mutex> lock(mu);
          missing = why_not;
          checked = true;
        }
        cv.notify_all();
        if (!why_not.empty()) {
          encode_failed = why_not;
          return;
        }
        encode_failed = encode_frame_files(
            dir, settings.frames, opt.output, opt.fps, opt.crf, target_text,
            [&](int j) {
              std::unique_lock<std::mutex> lock(mu);
              cv.wait(lock, [&] { return ready[static_cast<std::size_t>(j)] || !rendering; });
              return ready[static_cast<std::size_t>(j)] != 0;
            },
            nullptr, take);
      }) != 1)
    fail("cannot start the video encoder's thread");
  const FrameLoopReport rep =
      g_job.shared() ? cluster_movie(g_job, movie, dir, files, cfg) : render_frame_files(movie, dir, files, cfg);
  {
    std::lock_guard<std::mutex> lock(mu);
    rendering = false;
  }
  cv.notify_all();
  for (auto& t : encoder) t.join();
  bar.clear();
  if (!rep.ok) {
    // A folder made for nothing goes again (it stays if it holds frames).
    if (video && !missing.empty()) rmdir(dir.c_str());
    fail(rep.why);
  }
  if (!encode) return 0;
  if (!encode_failed.empty()) fail(encode_failed);
  for (int j = 0; j < settings.frames; ++j) unlink((dir + frame_file_name(j)).c_str());
  rmdir(dir.c_str());
  return 0;
}

int run(int argc, char** argv) {
  BatchOptions opt;
  std::string error;
  if (!parse_batch_args(argc, argv, opt, error)) fail(error);
  if (opt.help) {
    if (g_job.rank == 0) std::fputs(batch_usage().c_str(), stdout);
    return 0;
  }
  if (!opt.encode_dir.empty() && !opt.movie) {
    if (!encode_alone()) return 0;
    return run_encode(opt, 0, "");
  }

  FractalState s;
  batch_start_state(s);
  if (!opt.params_file.empty() && is_png_file(opt.params_file)) {
    // A PNG of either program carries its parameter text.
    std::string text, why;
    int w = 0, h = 0;
    if (!read_png_params(opt.params_file.c_str(), text, &why, &w, &h))
      fail("cannot read the parameters of picture '" + opt.params_file + "': " + why);
    const ParamParse parsed = parse_param_text(text);
    if (!parsed.ok) fail("the parameters in picture '" + opt.params_file + "' are refused: " + parsed.error);
    apply_param_values(s, parsed.values);
    // Rendered again at its own size unless --size says otherwise.
    if (!opt.size) {
      if (!opt.movie && picture_format(opt.output) != "png" && (w > 65535 || h > 65535 || static_cast<long long>(w) * h > 2147483647LL))
        fail("picture '" + opt.params_file + "' is " + std::to_string(w) + " by " + std::to_string(h) +
             " pixels: too large for ." + picture_format(opt.output) + " (give --size or write a .png)");
      opt.size = std::make_pair(w, h);
    }
  } else if (!opt.params_file.empty()) {
    const ParamRead read = read_param_values(opt.params_file.c_str());
    if (read.status == ParamRead::CannotOpen)
      fail("cannot read parameter file '" + opt.params_file + "': " + read.error);
    if (read.status == ParamRead::Refused)
      fail("parameter file '" + opt.params_file + "' refused: " + read.error);
    apply_param_values(s, read.values);
  }
  apply_batch_options(s, opt);
  // A view wider than doubles reach (a magnification far below 1, say)
  // would be drawn as one flat colour.
  if (!edges_finite(s.minx, s.maxx) || !edges_finite(s.miny, s.maxy))
    fail("the view is beyond the range of doubles: Magnif=" + format_scientific(state_magnification(s)));
  sync_deep_view(s);
  if (extent_too_fine(s.deep.view.w) || extent_too_fine(s.deep.view.h))
    fail("the view is too deep: its extent is finer than 2^-1000000 (about 1e-301030): Magnif=" +
         format_scientific(state_magnification(s)));
  // Past double precision a formula without the deep renderer would draw
  // one flat colour. (Route::Perturbation: the deep renderer's place.)
  if (render_route(s) == Route::TooDeep) {
    std::string why = too_deep_text(s);
    why[0] = 't';
    fail(why);
  }

  if (opt.movie) return run_movie(opt, s);

  const std::string par_name = picture_names(opt.output).par_name;
  if (!opt.no_params) check_param_text(s, par_name);
  // Both files are created now, so that an output that cannot be written
  // fails before the render; they go into place only when complete.
  // Rank 0 alone writes files.
  FilePairWriter pair;
  if (g_job.rank == 0) {
    if (const PairResult r = pair.begin(opt.output, opt.no_params ? "" : par_name); !r.ok)
      fail(r.message());
    else
      report_repair(r);
  }

  const bool png = picture_format(opt.output) == "png";
  PosterConfig pc;
  pc.supersample = opt.supersample;
  // A rank of several renders on its share of its machine's cores.
  pc.threads = opt.threads > 0 || !g_job.shared() ? batch_threads(opt) : cluster_default_threads(g_job);
  if (opt.memory_mib > 0) pc.memory_budget = static_cast<std::size_t>(opt.memory_mib) << 20;
  // Ranks are dealt a picture's bands: enough of them that the last ones
  // dealt keep no rank waiting long (one process cuts alike, for the
  // same bytes).
  pc.min_bands = 64;
  const Palette poster_pal = state_palette(s);
  const auto text_of = [](const FractalState& after) {
    // The reader refuses lines beyond its buffer: no such text is written.
    const std::string text = param_file_text(after);
    return overlong_line(text) ? std::string() : text;
  };
  // A rank's first share renders while MPI starts (rank 0's cores are
  // most likely this machine's).
  if (png && g_job.shared())
    cluster_poster_early(g_job, s, poster_pal, pc, opt.threads > 0 ? opt.threads : g_job.rank0_cores, text_of);
  cluster_ready(g_job);
  // The threads the PNG's bands are cut for: those one process of this
  // command on rank 0's machine renders with.
  const int cut_threads = opt.threads > 0 ? opt.threads : g_job.rank0_cores;
  if (g_job.shared()) {
    char shape[96];
    std::snprintf(shape, sizeof shape, "\n%dx%d supersample %d threads %d memory %d %s", s.maxcol, s.maxrow,
                  opt.supersample, cut_threads, opt.memory_mib, picture_format(opt.output).c_str());
    std::string why;
    g_agreed = true;
    if (!cluster_agree(g_job, true, param_file_text(s) + shape, why)) fail(why);
    if (!png) {
      // Only posters are shared: rank 0 renders this picture alone.
      if (g_job.rank != 0) return 0;
      std::fprintf(stderr, "kelvo-render: only PNG pictures are shared between ranks; rank 0 renders '%s' alone\n",
                   escape_controls(opt.output).c_str());
    }
  }

  ProgressBar bar{g_job.rank == 0 && !opt.quiet && isatty(STDERR_FILENO) != 0};
  bar.route = route_name(render_route(s));
  if (png) {
    if (g_job.rank != 0) {
      if (!cluster_poster(g_job, s, poster_pal, nullptr, pc, cut_threads, text_of).ok) fail("");
      return 0;
    }
    if (bar.on) pc.on_progress = [&bar](long long done, long long total) { bar.show(done, total); };
    PosterReport rep;
    bool overlong = false;
    // The picture streams into its temporary file as the bands complete;
    // the parameter text is the state the render leaves.
    const PairResult r = pair.commit_with(
        [&](PairSink& sink) {
          const PngByteSink bytes = png_bytes_into(sink);
          rep = g_job.shared() ? cluster_poster(g_job, s, poster_pal, &bytes, pc, cut_threads, text_of)
                               : write_png_poster(s, poster_pal, bytes, pc, text_of);
          if (!rep.ok) sink.fail(rep.why);
          if (rep.ok && !opt.no_params && overlong_line(param_file_text(s))) {
            overlong = true;
            sink.fail("a value is too large for the parameter file");
          }
        },
        [&] { return opt.no_params ? std::string() : param_file_text(s); });
    bar.clear();
    if (rep.out_of_memory) fail("not enough memory");
    if (overlong) check_param_text(s, par_name);
    if (!r.ok) fail_pair(r);
    report_repair(r);
    report_threads(rep.workers, rep.workers_wanted);
    // The ranks' counts are not gathered: a shared poster says nothing of them.
    if (!g_job.shared()) report_verified(opt, rep.verified, rep.recomputed, rep.samples, rep.uncertain);
    return 0;
  }

  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("cannot start the Allegro library");
  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  if (!bmp) fail("not enough memory for a bitmap of " + std::to_string(s.WIDTH_BM) + " by " + std::to_string(s.HEIGTH_BM) + " pixels");
  // Not cleared: the render writes every pixel (and touches the memory
  // first on the workers, not here).

  BatchConfig cfg;
  cfg.threads = batch_threads(opt);
  const long long pixels = static_cast<long long>(s.maxcol) * s.maxrow;
  if (bar.on)
    cfg.on_progress = [&bar, pixels](double share) { bar.show(static_cast<long long>(share * pixels), pixels); };
  const BatchReport rep = render_batch(s, Raster{bmp->line, bmp->w, bmp->h}, cfg);
  bar.clear();
  if (rep.out_of_memory) fail("not enough memory");
  if (rep.untrusted)
    fail("the reference orbit of this view cannot be trusted (its two precisions disagree up to the cap): "
         "nothing drawn");
  report_threads(rep.threads_started, rep.threads_wanted);
  report_verified(opt, rep.verified, rep.recomputed, rep.pixels, rep.uncertain);

  const Palette pal = state_palette(s);
  PALETTE lib_pal;
  static_assert(sizeof(RGB) == sizeof(PaletteEntry));
  for (int i = 0; i < 256; ++i) lib_pal[i] = RGB{pal[i].r, pal[i].g, pal[i].b, 0};

  // The state as the render left it: the c of the last pixel, jul_save.
  if (!opt.no_params) check_param_text(s, par_name);
  const PairResult r = pair.commit(picture_writer(opt.output, bmp, lib_pal), opt.no_params ? "" : param_file_text(s));
  destroy_bitmap(bmp);
  if (!r.ok) fail_pair(r);
  report_repair(r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(on_terminate);
  // Before any temporary file exists.
  remove_temporaries_on_fatal_signals();
  std::string why;
  if (!cluster_join(argc, argv, g_job, why)) {
    // Said once, by the first of the processes.
    if (launched_rank() == 0) std::fprintf(stderr, "kelvo-render: %s\n", why.c_str());
    return 2;
  }
  if (g_job.shared()) cluster_stop_signals(g_job);
  try {
    const int rc = run(argc, argv);
    cluster_leave();
    return rc;
  } catch (const std::bad_alloc&) {
    fail("not enough memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
END_OF_MAIN()

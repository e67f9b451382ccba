#include "batch/movie.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <unistd.h>

#include "batch/batch_options.h"
#include "engine/start_threads.h"
#include "fractal/deep_state.h"
#include "panel/core/file_pair.h"
#include "panel/core/param_file.h"
#include "panel/picture/png_codec.h"
#include "panel/picture/png_file.h"

double log2_of(const ScaledDouble& v) { return static_cast<double>(v.e) + std::log2(v.m); }

ScaledDouble frame_magnification(const ScaledDouble& m0, const ScaledDouble& m, int k, int n) {
  if (k <= 0 || n < 2) return m0;
  if (k >= n - 1) return m;
  // log2(Mk) = log2(M0) + (log2(M) - log2(M0)) * k / (n-1), with the whole
  // part of the exponents' difference divided exactly, so that a zoom to
  // 2^-1000000 keeps every frame's ratio to double precision.
  const int64_t de = m.e - m0.e;
  const double dm = std::log2(m.m) - std::log2(m0.m);
  const int64_t num = de * k;
  int64_t q = num / (n - 1), r = num % (n - 1);
  if (r < 0) {
    r += n - 1;
    --q;
  }
  const double frac = (static_cast<double>(r) + dm * k) / (n - 1) + std::log2(m0.m);
  const double whole = std::floor(frac);
  ScaledDouble out;
  out.m = std::exp2(frac - whole) / 2;  // in [0.5, 1)
  out.e = m0.e + q + static_cast<int64_t>(whole) + 1;
  if (out.m >= 1) {
    out.m /= 2;
    ++out.e;
  }
  return out;
}

int frame_maxit(int first, int last, int k, int n) {
  if (n < 2 || k <= 0) return first;
  if (k >= n - 1) return last;
  const double v = first + (static_cast<double>(last) - first) * k / (n - 1);
  return static_cast<int>(std::llround(v));
}

int frame_of_file(const MovieSettings& settings, int j) { return settings.reverse ? settings.frames - 1 - j : j; }

std::string frame_file_name(int j) {
  char name[32];
  std::snprintf(name, sizeof name, "frame%05d.png", j);
  return name;
}

bool file_in_part(int j, int part, int parts) {
  if (parts <= 0) return true;
  const int run = j / parts, at = j % parts;
  return (run % 2 == 0 ? at : parts - 1 - at) == part;
}

Palette state_palette(const FractalState& s) {
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  return pal;
}

bool state_from_params(FractalState& s, const std::string& text, int width, int height, std::string* why) {
  const ParamParse parsed = parse_param_text(text);
  if (!parsed.ok) {
    if (why) *why = parsed.error;
    return false;
  }
  batch_start_state(s);
  apply_param_values(s, parsed.values);
  BatchOptions o;
  o.size = std::make_pair(width, height);
  apply_batch_options(s, o);
  sync_deep_view(s);
  return true;
}

bool same_frame_params(const std::string& a, const std::string& b) {
  const ParamParse pa = parse_param_text(a), pb = parse_param_text(b);
  if (!pa.ok || !pb.ok) return false;
  // The texts again, from values alone, with c cleared where unread.
  auto canonical = [](const ParamParse& p, const std::string& text) {
    FractalState s;
    if (!state_from_params(s, text, 2, 2, nullptr)) return std::string();
    if (p.values.jul == 0) s.c = ComplexValue{0, 0};
    return param_file_text_exact(s);
  };
  const std::string ca = canonical(pa, a);
  return !ca.empty() && ca == canonical(pb, b);
}

bool Movie::set(const FractalState& view, const MovieSettings& s, std::string* why) {
  target = view;
  settings = s;
  width = view.WIDTH_BM;
  height = view.HEIGTH_BM;
  FractalState probe = view;
  refresh_status_values(probe);
  magnification = probe.deep.magnification;
  if (!(magnification.m > 0) || !magnification.finite()) {
    if (why) *why = "the view has no magnification to zoom to";
    return false;
  }
  if (log2_of(settings.start) > log2_of(magnification)) {
    if (why)
      *why = "--movie-start " + format_scientific(settings.start) + " is deeper than the view's magnification " +
             format_scientific(magnification);
    return false;
  }
  return true;
}

FractalState Movie::frame_state(int k) const {
  FractalState f = target;
  BatchOptions o;
  o.magnification = frame_magnification(settings.start, magnification, k, settings.frames);
  if (settings.start_maxit) o.maxit = frame_maxit(*settings.start_maxit, target.maxit, k, settings.frames);
  apply_batch_options(f, o);
  // Read back from its text, as a still from the frame's parameters is.
  FractalState out;
  state_from_params(out, param_file_text_exact(f), width, height, nullptr);
  return out;
}

std::string Movie::frame_text(int k) const {
  const FractalState s = frame_state(k);
  return param_file_text_exact(s);
}

bool frame_file_holds(const std::string& path, int width, int height, bool truecolour, const std::string& params) {
  PngReader r;
  std::string why;
  PngLimits limits;
  if (!r.open_file(path.c_str(), limits, &why) || !r.read_header(&why)) return false;
  if (r.width() != width || r.height() != height || r.bit_depth() != 8 || (truecolour ? !r.rgb() : !r.indexed()))
    return false;
  if (!r.skip_rows(&why) || !r.read_end(&why)) return false;
  return r.has_params() && same_frame_params(r.params(), params);
}

namespace {

// Files being written at once by the frames rendered side by side: each
// holds a slot of the signal handlers' table of temporary names while it
// is written, and there are few.
class WriteGate {
 public:
  explicit WriteGate(int n) : free_(n) {}
  void enter() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

// The rows a poster writes, into `rgb` (width x height x 3): the pixels an
// encoder takes without reading the file back. False, and no pixels, when
// there is no memory for them (the file is read back instead).
bool pixels_into(PosterConfig& pc, std::string& rgb, int width, int height) {
  try {
    rgb.assign(static_cast<std::size_t>(width) * height * 3, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  pc.on_rows = [&rgb, width](int row0, int count, const unsigned char* const* rows, const PngRgb* pal) {
    const std::size_t w = static_cast<std::size_t>(width);
    for (int r = 0; r < count; ++r) {
      auto* out = reinterpret_cast<unsigned char*>(&rgb[static_cast<std::size_t>(row0 + r) * w * 3]);
      if (pal)
        indices_to_rgb(rows[r], w, pal, out);
      else
        std::memcpy(out, rows[r], w * 3);
    }
  };
  return true;
}

PosterReport poster_into(FractalState& s, const Palette& pal, const PngByteSink& sink, const PosterConfig& pc) {
  return write_png_poster(s, pal, sink, pc, [](const FractalState& after) {
    const std::string text = param_file_text_exact(after);
    return overlong_line(text) ? std::string() : text;
  });
}

// A frame's PNG made in memory (a small frame); false with the reason.
bool frame_png_bytes(const Movie& movie, int j, const std::string& path, const PosterConfig& pc, std::string& png,
                     std::string& why) {
  if (render_frame_png(movie, j, pc, png, why)) return true;
  why = "cannot render '" + path + "': " + why;
  return false;
}

// A frame made in memory into its file, once the check (if given) passes;
// its reason (non-empty) keeps the file out and is the why.
bool write_frame_bytes(const std::string& path, const std::string& png, WriteGate* gate,
                       const std::function<std::string()>* check, std::string& why) {
  if (check) {
    if (std::string refused = (*check)(); !refused.empty()) {
      why = refused;
      return false;
    }
  }
  if (gate) gate->enter();
  const PairResult r = write_file_pair(path, [&png](PairSink& sink) { sink.write(png.data(), png.size()); }, "", "");
  if (gate) gate->leave();
  if (!r.ok) why = r.message();
  return r.ok;
}

// One frame into its file; false with the reason. A check, if given, runs
// once the frame is rendered and before its file is put in place; its
// reason (non-empty) keeps the file out and is the why.
bool render_frame(const Movie& movie, int j, const std::string& path, const PosterConfig& pc,
                  const std::function<std::string()>* check, std::string& why) {
  std::string refused;
  FractalState s = movie.frame_state(frame_of_file(movie.settings, j));
  const Palette pal = state_palette(s);
  FilePairWriter pair;
  PairResult r = pair.begin(path, "");
  if (r.ok)
    r = pair.commit_with(
        [&](PairSink& sink) {
          const PosterReport rep = poster_into(s, pal, png_bytes_into(sink), pc);
          if (!rep.ok) sink.fail(rep.why);
          else if (check && !(refused = (*check)()).empty()) sink.fail(refused);
        },
        [] { return std::string(); });
  if (!r.ok) {
    why = refused.empty() ? r.message() : refused;
    return false;
  }
  return true;
}

}  // namespace

PosterConfig frame_poster_config(const FrameLoopConfig& cfg) {
  PosterConfig pc;
  pc.supersample = cfg.supersample;
  pc.threads = std::max(1, cfg.threads);
  pc.cut_threads = cfg.cut_threads > 0 ? cfg.cut_threads : pc.threads;
  pc.memory_budget = cfg.memory_budget;
  pc.references = std::make_shared<deep::ReferenceCache>();
  return pc;
}

FramePlan plan_frame_files(const Movie& movie, const std::string& dir, const std::vector<int>& files,
                           bool truecolour, int deepest) {
  FramePlan plan;
  auto& todo = plan.todo;
  for (int j : files) {
    const int k = frame_of_file(movie.settings, j);
    const std::string path = dir + frame_file_name(j);
    // The frame's text only where a file may hold it.
    if (access(path.c_str(), F_OK) == 0 &&
        frame_file_holds(path, movie.width, movie.height, truecolour, movie.frame_text(k)))
      plan.kept.push_back(j);
    else
      todo.emplace_back(k, j);
  }
  // The deepest first, then file order.
  std::sort(todo.begin(), todo.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::stable_sort(todo.begin(), todo.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::size_t first = std::min<std::size_t>(todo.size(), static_cast<std::size_t>(std::max(0, deepest)));
  std::sort(todo.begin() + static_cast<long>(first), todo.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  return plan;
}

bool render_frame_png(const Movie& movie, int j, const PosterConfig& pc, std::string& png, std::string& why) {
  FractalState s = movie.frame_state(frame_of_file(movie.settings, j));
  const Palette pal = state_palette(s);
  png.clear();
  const PosterReport rep = poster_into(s, pal, [&png](const unsigned char* d, std::size_t n, std::string*) {
    png.append(reinterpret_cast<const char*>(d), n);
    return true;
  }, pc);
  if (!rep.ok) why = rep.why;
  return rep.ok;
}

FrameLoopReport render_frame_files(const Movie& movie, const std::string& dir, const std::vector<int>& files,
                                   const FrameLoopConfig& cfg) {
  FrameLoopReport rep;
  const bool truecolour = cfg.supersample >= 1;
  FramePlan plan = plan_frame_files(movie, dir, files, truecolour);
  const std::vector<std::pair<int, int>>& todo = plan.todo;
  const std::vector<int>& kept = plan.kept;
  rep.kept = static_cast<int>(kept.size());

  const int total = static_cast<int>(files.size());
  std::mutex mu;
  int done = rep.kept;
  auto report = [&](double share, bool finished) {
    if (!cfg.on_progress) return;
    std::lock_guard<std::mutex> lock(mu);
    // A finished frame leaves the next one at its start.
    cfg.on_progress(done, total, finished ? 0.0 : share);
  };
  report(0, true);
  if (cfg.on_file_ready) {
    std::lock_guard<std::mutex> lock(mu);
    for (int j : kept) cfg.on_file_ready(j);
  }

  const PosterConfig base = frame_poster_config(cfg);
  const int threads = std::max(1, cfg.threads);
  const int n = std::max(1, cfg.supersample);
  const long long samples = static_cast<long long>(movie.width) * movie.height * n * n;
  const bool side_by_side = threads > 1 && samples <= cfg.small_frame_samples;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string first_why;
  WriteGate gate(4);
  const auto file_done = [&](int j) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++done;
      ++rep.rendered;
      if (cfg.on_file_ready) cfg.on_file_ready(j);
    }
    report(1, true);
  };
  const auto fail_with = [&](const std::string& why) {
    std::lock_guard<std::mutex> lock(mu);
    if (!failed.exchange(true)) first_why = why;
  };
  bool threads_started = false;
  const auto started_threads = [&] {
    if (!threads_started && cfg.on_threads_started) cfg.on_threads_started();
    threads_started = true;
  };
  // A frame's pixels for the encoder, where they take little memory.
  const bool keep_pixels =
      cfg.on_file_pixels && static_cast<long long>(movie.width) * movie.height * 3 <= (16LL << 20);
  const std::function<std::string()>* check = cfg.before_first_file ? &cfg.before_first_file : nullptr;
  // Small frames made before the check can answer (a video's encoder
  // loading) wait in memory, a few per thread, so that no thread waits for
  // it and no file comes before it.
  struct Made {
    int file = -1;
    std::string png, rgb;
    bool pixels = false;
  };
  std::mutex made_mu;
  std::vector<Made> waiting;
  const std::size_t most_waiting = 2 * static_cast<std::size_t>(threads);
  const auto answered = [&] { return !check || !cfg.first_file_answered || cfg.first_file_answered(); };
  const auto put = [&](Made& m) {
    std::string why;
    if (!write_frame_bytes(dir + frame_file_name(m.file), m.png, &gate, check, why)) {
      fail_with(why);
      return false;
    }
    if (m.pixels) cfg.on_file_pixels(m.file, std::move(m.rgb));
    file_done(m.file);
    return true;
  };
  const auto put_waiting = [&] {
    for (;;) {
      std::vector<Made> now;
      {
        std::lock_guard<std::mutex> lock(made_mu);
        now.swap(waiting);
      }
      if (now.empty()) return;
      for (Made& m : now)
        if (failed.load() || !put(m)) return;
    }
  };
  const auto hand_in = [&](Made&& m) {
    if (!answered()) {
      std::lock_guard<std::mutex> lock(made_mu);
      if (waiting.size() < most_waiting) {
        waiting.push_back(std::move(m));
        return;
      }
    }
    if (put(m)) put_waiting();
  };
  auto work = [&](int frame_threads, std::size_t budget, std::size_t stop_at, WriteGate* g,
                  const std::function<std::string()>* file_check) {
    PosterConfig pc = base;
    pc.threads = frame_threads;
    pc.on_caller = g != nullptr && frame_threads == 1;
    pc.memory_budget = budget;
    pc.on_progress = [&](long long d, long long t) { report(t > 0 ? static_cast<double>(d) / t : 0, false); };
    for (;;) {
      if (failed.load()) return;
      std::size_t i = next.load();
      do {
        if (i >= stop_at) return;
      } while (!next.compare_exchange_weak(i, i + 1));
      std::string why;
      Made m;
      m.file = todo[i].second;
      const std::string path = dir + frame_file_name(m.file);
      PosterConfig fpc = pc;
      m.pixels = keep_pixels && pixels_into(fpc, m.rgb, movie.width, movie.height);
      if (g) {
        // Made in memory; its file written now or once the check answers.
        if (!frame_png_bytes(movie, m.file, path, fpc, m.png, why)) return fail_with(why);
        hand_in(std::move(m));
        continue;
      }
      if (!render_frame(movie, m.file, path, fpc, file_check, why)) return fail_with(why);
      if (m.pixels) cfg.on_file_pixels(m.file, std::move(m.rgb));
      file_done(m.file);
    }
  };
  // The deepest frame alone on every thread: it makes the shared reference.
  // Small frames follow side by side; the deepest one, made in memory,
  // waits among them for the check.
  if (!todo.empty()) {
    if (side_by_side && todo.size() > 1) {
      PosterConfig pc = base;
      pc.threads = threads;
      pc.on_progress = [&](long long d, long long t) { report(t > 0 ? static_cast<double>(d) / t : 0, false); };
      Made m;
      m.file = todo[0].second;
      m.pixels = keep_pixels && pixels_into(pc, m.rgb, movie.width, movie.height);
      std::string why;
      next.store(1);
      if (!frame_png_bytes(movie, m.file, dir + frame_file_name(m.file), pc, m.png, why)) fail_with(why);
      else waiting.push_back(std::move(m));
    } else {
      started_threads();
      work(threads, cfg.memory_budget, 1, nullptr, check);
    }
  }
  if (!failed.load() && next.load() < todo.size()) {
    if (side_by_side) {
      const int workers = static_cast<int>(std::min<std::size_t>(threads, todo.size() - next.load()));
      // The whole budget: a small frame is one band however many render
      // side by side, so its bytes do not depend on them.
      std::vector<std::thread> pool;
      const int started = start_threads(pool, workers, [&](int) { work(1, cfg.memory_budget, todo.size(), &gate, check); });
      started_threads();
      if (started == 0) {
        put_waiting();
        work(threads, cfg.memory_budget, todo.size(), nullptr, check);
      }
      for (auto& t : pool) t.join();
    } else {
      work(threads, cfg.memory_budget, todo.size(), nullptr, nullptr);
    }
  }
  // Those still waiting, once the check answers.
  started_threads();
  put_waiting();
  rep.reference_builds = base.references->builds();
  if (failed.load()) {
    rep.why = first_why;
    return rep;
  }
  rep.ok = true;
  return rep;
}

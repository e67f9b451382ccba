#include "batch/poster.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/batch_render.h"
#include "engine/lanes.h"
#include "batch/supersample.h"
#include "engine/start_threads.h"
#include "explorer/core/render.h"

namespace {

bool same_bits(const ComplexValue& a, const ComplexValue& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


// What the workers and the writing thread share. Band k covers output rows
// [k * band, min(H, (k + 1) * band)) and goes into slot k % slots; a worker
// takes band k only once band k - slots has been written.
struct Shared {
  const RenderJob& job;  // the sample grid
  bool lanes = false;
  int width, height, n, band, bands, slots;
  bool truecolour, carry;
  ComplexValue c0;
  const LinearPalette* linear;
  std::size_t rowbytes;
  std::vector<unsigned char> out;  // slots * band * rowbytes
  std::vector<char> ready;

  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  int next_band = 0, written = 0;
  bool stop = false;
  std::atomic<long long> samples_done{0};
  std::atomic<bool> order_dependent{false};

  Shared(const RenderJob& j) : job(j) {}
  unsigned char* slot_row(int band_index, int r) {
    return out.data() + (static_cast<std::size_t>(band_index % slots) * band + r) * rowbytes;
  }
};

// Renders the sample rows [y0, y1) of the sample grid into lines[y].
void render_sample_rows(Shared& sh, std::vector<unsigned char*>& lines, int y0, int y1) {
  const int cols = sh.width * sh.n;
  if (sh.lanes) {
    static const std::atomic<bool> never{false};
    std::vector<PixelPos> px(static_cast<std::size_t>(cols));
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < cols; ++x) px[static_cast<std::size_t>(x)] = PixelPos{x, y};
      lanes_compute(sh.job, px.data(), cols, sh.c0, lines[y], never, nullptr);
    }
    return;
  }
  Orbit o;
  for (int y = y0; y < y1; ++y) {
    unsigned char* line = lines[y];
    ComplexValue c = sh.c0;
    for (int x = 0; x < cols; ++x) {
      line[x] = static_cast<unsigned char>(compute_pixel(sh.job, o, x, y, c));
      if (sh.carry && !same_bits(c, sh.c0)) {
        sh.order_dependent.store(true, std::memory_order_relaxed);
        c = sh.c0;
      }
    }
  }
}

// With just_one, renders the next band only (the calling thread's share
// when no worker could be started).
void worker(Shared& sh, bool just_one = false) {
  const int n = sh.n;
  const int cols = sh.width * n;
  std::vector<unsigned char> scratch(static_cast<std::size_t>(sh.band) * n * cols);
  std::vector<unsigned char*> lines(static_cast<std::size_t>(sh.height) * n, nullptr);
  for (;;) {
    int k;
    {
      std::unique_lock<std::mutex> lock(sh.mu);
      sh.work_cv.wait(lock, [&] { return sh.stop || sh.next_band >= sh.bands || sh.next_band < sh.written + sh.slots; });
      if (sh.stop || sh.next_band >= sh.bands) return;
      k = sh.next_band++;
    }
    const int row0 = k * sh.band, row1 = std::min(sh.height, row0 + sh.band);
    const int y0 = row0 * n, y1 = row1 * n;
    for (int y = y0; y < y1; ++y) lines[y] = scratch.data() + static_cast<std::size_t>(y - y0) * cols;
    render_sample_rows(sh, lines, y0, y1);
    for (int row = row0; row < row1; ++row) {
      unsigned char* dst = sh.slot_row(k, row - row0);
      const unsigned char* const* src = lines.data() + static_cast<std::size_t>(row) * n;
      if (sh.truecolour)
        average_samples(*sh.linear, src, n, sh.width, dst);
      else
        std::memcpy(dst, src[0], static_cast<std::size_t>(sh.width));
    }
    for (int y = y0; y < y1; ++y) lines[y] = nullptr;
    sh.samples_done.fetch_add(static_cast<long long>(y1 - y0) * cols, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(sh.mu);
      sh.ready[static_cast<std::size_t>(k % sh.slots)] = 1;
    }
    sh.done_cv.notify_all();
    if (just_one) return;
  }
}

}  // namespace

namespace {

using OpenPng = std::function<bool(PngWriter&, const PngWriteSpec&, std::string*)>;

PosterReport poster(FractalState& s, const Palette& pal, const OpenPng& open_png, const PosterConfig& cfg,
                    const std::function<std::string(const FractalState&)>& params_text) {
  PosterReport rep;
  const int width = s.maxcol, height = s.maxrow;
  const int n = std::max(1, cfg.supersample);
  const bool truecolour = cfg.supersample >= 1;
  if (width < 1 || height < 1 || n > kMaxSupersample) {
    rep.why = "the picture has no sound size";
    return rep;
  }

  // The pixel grid's job: the state the whole render leaves behind is
  // known before any sample, so the text chunk can precede the pixels.
  const RenderJob pixel_job = prepare_render(s);
  const bool carry = pixel_job.op.jul != 0 && pixel_job.op.jul_save != 0;
  const ComplexValue c0 = s.c;
  ComplexValue c_final = c0;
  if (!carry) {
    int col, row;
    if (last_pixel_in_pass_order(width, height, col, row)) {
      Orbit o;
      compute_pixel(pixel_job, o, col, row, c_final);
    }
  }
  FractalState after = s;
  after.c = c_final;
  after.num_pixls = after.max_pixls;
  after.jul_save = after.jul;

  const FractalState grid = supersample_state(s, n);
  const RenderJob job = make_render_job(grid);
  Shared sh(job);
  sh.lanes = cfg.vector && lanes_cover(job, carry);
  sh.width = width;
  sh.height = height;
  sh.n = n;
  sh.truecolour = truecolour;
  sh.carry = carry;
  sh.c0 = c0;
  sh.rowbytes = static_cast<std::size_t>(width) * (truecolour ? 3 : 1);

  // Bands: what one worker holds is band * n * (width * n) samples plus
  // its rows in the ring; the workers together stay within the budget.
  const std::size_t row_cost = static_cast<std::size_t>(n) * n * width + 2 * sh.rowbytes;
  const int threads = std::max(1, cfg.threads);
  int band = cfg.band_rows > 0 ? cfg.band_rows : 0;
  if (band == 0) {
    const std::size_t per_worker = cfg.memory_budget / (2 * static_cast<std::size_t>(threads));
    band = static_cast<int>(std::clamp<std::size_t>(per_worker / row_cost, 1, 64));
    // Enough bands for every worker to have several.
    band = std::max(1, std::min(band, (height + 4 * threads - 1) / (4 * threads)));
  }
  band = std::min(band, height);
  sh.band = band;
  sh.bands = (height + band - 1) / band;
  const std::size_t band_cost = row_cost * static_cast<std::size_t>(band);
  const int workers = static_cast<int>(std::clamp<std::size_t>(cfg.memory_budget / (2 * band_cost), 1,
                                                               static_cast<std::size_t>(std::min(threads, sh.bands))));
  sh.slots = std::min(sh.bands, 2 * workers + 2);
  sh.out.assign(static_cast<std::size_t>(sh.slots) * band * sh.rowbytes, 0);
  sh.ready.assign(static_cast<std::size_t>(sh.slots), 0);
  rep.band_rows = band;
  rep.workers = workers;
  rep.lanes = sh.lanes;

  PngRgb png_pal[256];
  for (int i = 0; i < 256; ++i) png_pal[i] = PngRgb{vga_to_8bit(pal[i].r), vga_to_8bit(pal[i].g), vga_to_8bit(pal[i].b)};
  const LinearPalette linear(png_pal);
  sh.linear = &linear;

  PngWriteSpec spec;
  spec.width = width;
  spec.height = height;
  spec.truecolour = truecolour;
  spec.palette = png_pal;
  spec.params_text = params_text ? params_text(after) : std::string();
  spec.zlib_level = cfg.zlib_level;
  PngWriter png;
  if (!open_png(png, spec, &rep.why)) return rep;

  const long long total = static_cast<long long>(width) * n * height * n;
  std::vector<std::thread> pool;
  const int started = start_threads(pool, workers, [&sh](int) { worker(sh); }, cfg.refuse_threads_from);
  rep.workers = started;
  rep.workers_wanted = workers;

  std::vector<const unsigned char*> rows(static_cast<std::size_t>(band));
  bool failed = false;
  for (int k = 0; k < sh.bands && !failed; ++k) {
    {
      std::unique_lock<std::mutex> lock(sh.mu);
      const std::size_t slot = static_cast<std::size_t>(k % sh.slots);
      if (started == 0 && !sh.ready[slot]) {
        lock.unlock();
        worker(sh, true);  // band k: the calling thread alone renders
        lock.lock();
      }
      while (!sh.ready[slot]) {
        sh.done_cv.wait_for(lock, std::chrono::milliseconds(100));
        if (cfg.on_progress && !sh.ready[slot]) {
          lock.unlock();
          cfg.on_progress(sh.samples_done.load(std::memory_order_relaxed), total);
          lock.lock();
        }
      }
    }
    if (sh.order_dependent.load()) {
      // No formula turns a carried constant today; should one, its picture
      // would depend on the order of every pixel before it.
      rep.why = "this formula changes the carried Julia constant, so the picture depends on the pixel order "
                "and cannot be rendered in bands";
      failed = true;
      break;
    }
    const int row0 = k * band, count = std::min(height, row0 + band) - row0;
    for (int r = 0; r < count; ++r) rows[static_cast<std::size_t>(r)] = sh.slot_row(k, r);
    if (!png.write_rows(rows.data(), count, &rep.why)) {
      failed = true;
      break;
    }
    {
      std::lock_guard<std::mutex> lock(sh.mu);
      sh.ready[static_cast<std::size_t>(k % sh.slots)] = 0;
      ++sh.written;
    }
    sh.work_cv.notify_all();
    if (cfg.on_progress) cfg.on_progress(sh.samples_done.load(std::memory_order_relaxed), total);
  }
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.stop = true;
  }
  sh.work_cv.notify_all();
  for (auto& t : pool) t.join();
  if (failed || !png.finish(&rep.why)) return rep;

  s = after;
  rep.samples = total;
  rep.ok = true;
  return rep;
}

}  // namespace

PosterReport write_png_poster(FractalState& s, const Palette& pal, const char* path, const PosterConfig& cfg,
                              const std::function<std::string(const FractalState&)>& params_text) {
  return poster(
      s, pal, [path](PngWriter& w, const PngWriteSpec& spec, std::string* why) { return w.open(path, spec, why); },
      cfg, params_text);
}

PosterReport write_png_poster(FractalState& s, const Palette& pal, const PngByteSink& sink, const PosterConfig& cfg,
                              const std::function<std::string(const FractalState&)>& params_text) {
  return poster(
      s, pal, [&sink](PngWriter& w, const PngWriteSpec& spec, std::string* why) { return w.open(sink, spec, why); },
      cfg, params_text);
}

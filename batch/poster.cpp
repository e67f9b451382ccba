#include "batch/poster.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/supersample.h"
#include "engine/batch_render.h"
#include "engine/deep/deep_attach.h"
#include "engine/engine.h"
#include "engine/start_threads.h"
#include "engine/job.h"

namespace {

using OpenPng = std::function<bool(PngWriter&, const PngLayout&, std::string*)>;

// Finished bands go from the rendering thread to the writing thread; their
// buffers come back when written. Band k covers output rows
// [k * band, min(H, (k + 1) * band)).
struct BandQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<int, int>> full;  // (band, buffer)
  std::deque<int> free;                  // buffers
  bool closed = false;                   // no more bands
  bool failed = false;                   // the writer stopped
  std::string why;

  int take_free() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return failed || !free.empty(); });
    if (failed) return -1;
    const int b = free.front();
    free.pop_front();
    return b;
  }
  void put_full(int band, int buffer) {
    {
      std::lock_guard<std::mutex> lock(mu);
      full.emplace_back(band, buffer);
    }
    cv.notify_all();
  }
  bool take_full(std::pair<int, int>& out) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return closed || !full.empty(); });
    if (full.empty()) return false;
    out = full.front();
    full.pop_front();
    return true;
  }
  void put_free(int buffer) {
    {
      std::lock_guard<std::mutex> lock(mu);
      free.push_back(buffer);
    }
    cv.notify_all();
  }
  void fail(const std::string& reason) {
    {
      std::lock_guard<std::mutex> lock(mu);
      failed = true;
      why = reason;
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
};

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
  int last_col, last_row;
  if (!carry && last_pixel_in_pass_order(width, height, last_col, last_row))
    c_final = pixel_constant(pixel_job, last_col, last_row, c0);
  FractalState after = s;
  after.c = c_final;
  after.num_pixls = after.max_pixls;
  after.jul_save = after.jul;

  const FractalState grid = supersample_state(s, n);
  const RenderJob job = make_render_job(grid);
  const int cols = width * n;
  const std::size_t rowbytes = static_cast<std::size_t>(width) * (truecolour ? 3 : 1);

  // Bands: the samples of one band take at most a quarter of the budget;
  // three output bands circulate between rendering and writing.
  const std::size_t sample_row = static_cast<std::size_t>(n) * cols;  // one output row's samples
  int band = cfg.band_rows > 0 ? cfg.band_rows
                               : static_cast<int>(std::clamp<std::size_t>(cfg.memory_budget / 4 / sample_row, 1,
                                                                          static_cast<std::size_t>(height)));
  band = std::min(band, height);
  const int bands = (height + band - 1) / band;
  constexpr int kBuffers = 3;
  std::vector<unsigned char> samples(truecolour ? static_cast<std::size_t>(band) * sample_row : 0);
  std::vector<std::vector<unsigned char>> out(kBuffers, std::vector<unsigned char>(static_cast<std::size_t>(band) * rowbytes));
  std::vector<unsigned char*> lines(static_cast<std::size_t>(band) * n);

  PngRgb png_pal[256];
  for (int i = 0; i < 256; ++i) png_pal[i] = PngRgb{vga_to_8bit(pal[i].r), vga_to_8bit(pal[i].g), vga_to_8bit(pal[i].b)};
  const LinearPalette linear(png_pal);

  PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.truecolour = truecolour;
  layout.palette = png_pal;
  layout.params_text = params_text ? params_text(after) : std::string();
  layout.zlib_level = cfg.zlib_level;
  layout.threads = std::max(1, cfg.threads);
  PngWriter png;
  if (!open_png(png, layout, &rep.why)) return rep;

  WorkerPool pool(std::max(1, cfg.threads), cfg.refuse_threads_from);
  EngineConfig ecfg;
  ecfg.vector = cfg.vector;
  rep.band_rows = band;
  rep.workers = pool.threads();
  rep.workers_wanted = pool.wanted();

  // The PNG is written on its own thread while the next band renders; if
  // that thread cannot start, each band is written right after it renders.
  BandQueue q;
  for (int b = 0; b < kBuffers; ++b) q.free.push_back(b);
  std::vector<const unsigned char*> rows(static_cast<std::size_t>(band));
  auto write_band = [&](int k, int buffer) {
    const int row0 = k * band, count = std::min(height, row0 + band) - row0;
    for (int r = 0; r < count; ++r) rows[r] = out[buffer].data() + static_cast<std::size_t>(r) * rowbytes;
    std::string why;
    if (!png.write_rows(rows.data(), count, &why)) {
      q.fail(why);
      return false;
    }
    q.put_free(buffer);
    return true;
  };
  std::vector<std::thread> writer;
  const bool own_writer = start_threads(writer, 1, [&](int) {
    for (std::pair<int, int> item; q.take_full(item);)
      if (!write_band(item.first, item.second)) return;
  }) == 1;

  const long long total = static_cast<long long>(cols) * height * n;
  long long done = 0;
  bool failed = false;
  for (int k = 0; k < bands; ++k) {
    const int buffer = q.take_free();
    if (buffer < 0) {
      failed = true;
      break;
    }
    const int row0 = k * band, count = std::min(height, row0 + band) - row0;
    const int y0 = row0 * n, y1 = (row0 + count) * n;
    unsigned char* base = truecolour ? samples.data() : out[buffer].data();
    for (int y = y0; y < y1; ++y) lines[y - y0] = base + static_cast<std::size_t>(y - y0) * cols;
    RowsOptions opt;
    if (cfg.on_progress)
      opt.progress = [&](int rows) { cfg.on_progress(done + static_cast<long long>(rows) * cols, total); };
    const RowsReport rr = render_rows(pool, job, c0, y0, y1, lines.data(), ecfg, opt);
    rep.lanes = rep.lanes || rr.lanes;
    if (job.deep && job.deep->plan && job.deep->plan->untrusted) {
      rep.why = "the reference orbit of this view cannot be trusted (its two precisions disagree up to the cap): "
                "nothing drawn";
      failed = true;
      q.put_free(buffer);
      break;
    }
    if (rr.order_dependent) {
      // No formula turns a carried constant today; should one, its picture
      // would depend on the order of every pixel before it.
      rep.why = "this formula changes the carried Julia constant, so the picture depends on the pixel order "
                "and cannot be rendered in bands";
      failed = true;
      q.put_free(buffer);
      break;
    }
    if (truecolour) {
      // Each worker averages every size()-th output row of the band.
      const int workers = pool.size();
      pool.start([&, buffer](int w) {
        for (int r = w; r < count; r += workers)
          average_samples(linear, lines.data() + static_cast<std::size_t>(r) * n, n, width,
                          out[buffer].data() + static_cast<std::size_t>(r) * rowbytes);
      });
      pool.wait();
    }
    if (own_writer)
      q.put_full(k, buffer);
    else if (!write_band(k, buffer))
      break;
    done += static_cast<long long>(y1 - y0) * cols;
    if (cfg.on_progress) cfg.on_progress(done, total);
  }
  q.close();
  for (auto& t : writer) t.join();
  if (q.failed) {
    rep.why = q.why;
    return rep;
  }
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
      s, pal, [path](PngWriter& w, const PngLayout& layout, std::string* why) { return w.open(path, layout, why); },
      cfg, params_text);
}

PosterReport write_png_poster(FractalState& s, const Palette& pal, const PngByteSink& sink, const PosterConfig& cfg,
                              const std::function<std::string(const FractalState&)>& params_text) {
  return poster(
      s, pal, [&sink](PngWriter& w, const PngLayout& layout, std::string* why) { return w.open(sink, layout, why); },
      cfg, params_text);
}

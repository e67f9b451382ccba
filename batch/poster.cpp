/*
 * Turns a fractal state into a PNG band by band, so a large picture need not be held whole in
 * memory. plan_poster first fixes the sizes, the sample job, the final state and the PNG layout;
 * poster then loops over the bands, with PosterRows filling a buffer that write_band passes to the
 * PNG writer. Rendering and writing overlap by exchanging three buffers through BandQueue, whose
 * failure flag also carries a write error back to the renderer. Closing the queue and joining the
 * writer must come before the PNG is finished.
 */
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
#include "engine/deep/deep_attach.h"

namespace {

using OpenPng = std::function<bool(PngWriter&, const PngLayout&, std::string*)>;

// Finished bands go from the rendering thread to the writing thread; their
// buffers come back when written. Band k covers output rows
// [k * band, min(H, (k + 1) * band)).
struct BandQueue {
  std::mutex mu;
  // Both sides share this variable but wait for different conditions, so each change notifies all
  // waiters and they retest their own.
  std::condition_variable cv;
  std::deque<std::pair<int, int>> full;  // (band, buffer)
  std::deque<int> free;                  // buffers
  bool closed = false;                   // no more bands
  bool failed = false;                   // the writer stopped
  std::string why;

  // Blocks while all buffers are in use, which keeps rendering from running ahead of writing.
  // Failure is tested before the free list, so a stopped writer yields -1 even if a buffer is
  // available.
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
  // Closing does not discard queued bands: they are still handed out, and false comes once the
  // queue is both closed and empty.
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

}  // namespace

bool plan_poster(const FractalState& s, const Palette& pal, const PosterConfig& cfg,
                 const std::function<std::string(const FractalState&)>& params_text, PosterPlan& plan,
                 std::string& why) {
  plan.width = s.maxcol;
  plan.height = s.maxrow;
  // Supersample 0 and 1 both take one sample per pixel; they differ in that 0 gives palette
  // indices and 1 gives RGB.
  plan.n = std::max(1, cfg.supersample);
  plan.truecolour = cfg.supersample >= 1;
  const int width = plan.width, height = plan.height, n = plan.n;
  if (width < 1 || height < 1 || n > kMaxSupersample) {
    why = "the picture has no sound size";
    return false;
  }

  // The pixel grid's job: the state the whole render leaves behind is
  // known before any sample, so the text chunk can precede the pixels.
  FractalState t = s;
  const RenderJob pixel_job = prepare_render(t);
  // With both values nonzero the constant stays c0 for the whole picture. Otherwise the final c is
  // that of the last pixel in pass order, which bands rendered top to bottom would not leave
  // behind by themselves.
  const bool carry = pixel_job.op.jul != 0 && pixel_job.op.jul_save != 0;
  plan.c0 = t.c;
  ComplexValue c_final = plan.c0;
  int last_col, last_row;
  if (!carry && last_pixel_in_pass_order(width, height, last_col, last_row))
    c_final = pixel_constant(pixel_job, last_col, last_row, plan.c0);
  plan.after = t;
  plan.after.c = c_final;
  plan.after.num_pixls = plan.after.max_pixls;
  plan.after.jul_save = plan.after.jul;

  // The samples come from this finer grid's job; pixel_job serves just to find the final constant.
  const FractalState grid = supersample_state(t, n);
  plan.job = make_render_job(grid);
  if (plan.job.deep) plan.job.deep->references = cfg.references;
  plan.cols = width * n;
  plan.rowbytes = static_cast<std::size_t>(width) * (plan.truecolour ? 3 : 1);

  // Bands: the samples of one band take at most a quarter of the budget;
  // three output bands circulate between rendering and writing.
  const std::size_t sample_row = static_cast<std::size_t>(n) * plan.cols;  // one output row's samples
  int band = cfg.band_rows > 0 ? cfg.band_rows
                               : static_cast<int>(std::clamp<std::size_t>(cfg.memory_budget / 4 / sample_row, 1,
                                                                          static_cast<std::size_t>(height)));
  plan.band = std::min(band, height);
  // Rounds up so a short last band is counted: height 1000 with band 300 gives 1299 / 300 = 4
  // bands, the last of 100 rows.
  plan.bands = (height + plan.band - 1) / plan.band;
  plan.total = static_cast<long long>(plan.cols) * height * n;

  for (int i = 0; i < 256; ++i)
    plan.png_pal[i] = PngRgb{vga_to_8bit(pal[i].r), vga_to_8bit(pal[i].g), vga_to_8bit(pal[i].b)};
  plan.layout.width = width;
  plan.layout.height = height;
  plan.layout.truecolour = plan.truecolour;
  plan.layout.palette = plan.png_pal;
  plan.layout.params_text = params_text ? params_text(plan.after) : std::string();
  plan.layout.zlib_level = cfg.zlib_level;
  plan.layout.threads = std::max(1, cfg.threads);
  plan.layout.cut_threads = cfg.cut_threads;
  plan.layout.min_bands = cfg.min_bands;
  return true;
}

// max_rows bounds the rows of a later render call, since the line table and sample buffer are
// sized here once and reused.
PosterRows::PosterRows(const PosterPlan& plan, WorkerPool& pool, bool vector, int max_rows)
    : plan_(plan), pool_(pool), linear_(plan.png_pal) {
  ecfg_.vector = vector;
  if (plan.truecolour) samples_.resize(static_cast<std::size_t>(max_rows) * plan.n * plan.cols);
  lines_.resize(static_cast<std::size_t>(max_rows) * plan.n);
}

// Draws output rows [r0, r1) into out, which must hold r1 - r0 rows of rowbytes each. On false,
// why has the reason and the contents of out are not to be used.
bool PosterRows::render(int r0, int r1, unsigned char* out, const std::function<void(long long)>& progress,
                        std::string& why) {
  const int n = plan_.n, cols = plan_.cols, count = r1 - r0;
  const int y0 = r0 * n, y1 = r1 * n;
  // Indexed output implies n = 1, so a sample row is exactly an output row and can be drawn
  // straight into out. Truecolour needs the separate buffer because n x n samples become one RGB
  // pixel.
  unsigned char* base = plan_.truecolour ? samples_.data() : out;
  for (int y = y0; y < y1; ++y) lines_[y - y0] = base + static_cast<std::size_t>(y - y0) * cols;
  RowsOptions opt;
  if (progress) opt.progress = [&](int rows) { progress(static_cast<long long>(rows) * cols); };
  const RowsReport rr = render_rows(pool_, plan_.job, plan_.c0, y0, y1, lines_.data(), ecfg_, opt);
  // Sticky across bands: one band that used lanes is enough to report it.
  lanes_ = lanes_ || rr.lanes;
  if (rr.out_of_memory) {
    why = "not enough memory";
    out_of_memory_ = true;
    return false;
  }
  if (plan_.job.deep && plan_.job.deep->plan && plan_.job.deep->plan->untrusted) {
    why = "the reference orbit of this view cannot be trusted (its two precisions disagree up to the cap): "
          "nothing drawn";
    return false;
  }
  if (rr.order_dependent) {
    // No formula turns a carried constant today; should one, its picture
    // would depend on the order of every pixel before it.
    why = "this formula changes the carried Julia constant, so the picture depends on the pixel order "
          "and cannot be rendered in bands";
    return false;
  }
  if (plan_.truecolour) {
    // Each worker averages every size()-th output row of the band.
    const int workers = pool_.size();
    // With 7 rows and 3 workers, worker 0 takes rows 0, 3 and 6, worker 1 takes 1 and 4, worker 2
    // takes 2 and 5. No row has two writers, so no lock is needed.
    pool_.start([&](int w) {
      for (int r = w; r < count; r += workers)
        average_samples(linear_, lines_.data() + static_cast<std::size_t>(r) * n, n, plan_.width,
                        out + static_cast<std::size_t>(r) * plan_.rowbytes);
    });
    pool_.wait();
    if (pool_.out_of_memory()) {
      why = "not enough memory";
      out_of_memory_ = true;
      return false;
    }
  }
  return true;
}

namespace {

// Shared body of both write_png_poster overloads, which differ in how they open the PNG. The
// caller's state is replaced on success alone; a failed render leaves s as it was.
PosterReport poster(FractalState& s, const Palette& pal, const OpenPng& open_png, const PosterConfig& cfg,
                    const std::function<std::string(const FractalState&)>& params_text) {
  PosterReport rep;
  PosterPlan plan;
  if (!plan_poster(s, pal, cfg, params_text, plan, rep.why)) return rep;
  const int height = plan.height, band = plan.band, bands = plan.bands, cols = plan.cols, n = plan.n;
  const std::size_t rowbytes = plan.rowbytes;
  constexpr int kBuffers = 3;
  // Three buffers let one be drawn and one be written while a third waits between them.
  std::vector<std::vector<unsigned char>> out(kBuffers, std::vector<unsigned char>(static_cast<std::size_t>(band) * rowbytes));

  PngWriter png;
  if (!open_png(png, plan.layout, &rep.why)) return rep;

  WorkerPool pool(cfg.on_caller ? 1 : std::max(1, cfg.threads), cfg.on_caller ? 0 : cfg.refuse_threads_from);
  if (cfg.fail_worker >= 0) pool.fail_worker_for_tests(cfg.fail_worker);
  PosterRows renderer(plan, pool, cfg.vector, band);
  rep.band_rows = band;
  rep.workers = pool.threads();
  rep.workers_wanted = pool.wanted();

  // The PNG is written on its own thread while the next band renders; if
  // that thread cannot start, each band is written right after it renders.
  BandQueue q;
  for (int b = 0; b < kBuffers; ++b) q.free.push_back(b);
  std::vector<const unsigned char*> rows(static_cast<std::size_t>(band));
  // Runs on the writer thread if there is one, otherwise inside the render loop. on_rows sees the
  // rows before they are encoded, and its pointers refer to a buffer that is reused after
  // put_free.
  auto write_band = [&](int k, int buffer) {
    const int row0 = k * band, count = std::min(height, row0 + band) - row0;
    for (int r = 0; r < count; ++r) rows[r] = out[buffer].data() + static_cast<std::size_t>(r) * rowbytes;
    if (cfg.on_rows) cfg.on_rows(row0, count, rows.data(), plan.layout.truecolour ? nullptr : plan.png_pal);
    std::string why;
    if (!png.write_rows(rows.data(), count, &why)) {
      // The buffer is not returned here; the failure flag itself wakes a renderer waiting in
      // take_free.
      q.fail(why);
      return false;
    }
    q.put_free(buffer);
    return true;
  };
  std::vector<std::thread> writer;
  const bool own_writer = !cfg.on_caller && start_threads(writer, 1, [&](int) {
    for (std::pair<int, int> item; q.take_full(item);)
      if (!write_band(item.first, item.second)) return;
  }) == 1;

  const long long total = plan.total;
  long long done = 0;
  bool failed = false;
  for (int k = 0; k < bands; ++k) {
    const int buffer = q.take_free();
    if (buffer < 0) {
      failed = true;
      break;
    }
    const int row0 = k * band, count = std::min(height, row0 + band) - row0;
    std::function<void(long long)> progress;
    // The renderer counts samples within its band, so those of the finished bands are added to
    // give a figure for the whole picture.
    if (cfg.on_progress) progress = [&](long long samples) { cfg.on_progress(done + samples, total); };
    if (!renderer.render(row0, row0 + count, out[buffer].data(), progress, rep.why)) {
      rep.out_of_memory = renderer.out_of_memory();
      failed = true;
      q.put_free(buffer);
      break;
    }
    // Once queued, the buffer belongs to the writer until it comes back through take_free. In the
    // inline case a write error has already set q.failed, so leaving the loop is enough.
    if (own_writer)
      q.put_full(k, buffer);
    else if (!write_band(k, buffer))
      break;
    done += static_cast<long long>(count) * n * cols;
    if (cfg.on_progress) cfg.on_progress(done, total);
  }
  // The writer drains what is queued, then ends. After the join no other thread touches q, so its
  // fields are read below without the lock.
  q.close();
  for (auto& t : writer) t.join();
  // A write error replaces the render's reason, except when memory ran out, which is reported
  // first.
  if (q.failed && !rep.out_of_memory) {
    rep.why = q.why;
    return rep;
  }
  // finish runs only after all bands were drawn and written.
  if (failed || !png.finish(&rep.why)) return rep;

  rep.lanes = renderer.lanes();
  if (plan.job.deep && plan.job.deep->plan && plan.job.deep->plan->verified) {
    rep.verified = true;
    rep.recomputed = plan.job.deep->recomputed;
    rep.uncertain = plan.job.deep->uncertain;
  }
  s = plan.after;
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

// Capturing sink by reference suffices for the opener, because poster calls it before returning.
PosterReport write_png_poster(FractalState& s, const Palette& pal, const PngByteSink& sink, const PosterConfig& cfg,
                              const std::function<std::string(const FractalState&)>& params_text) {
  return poster(
      s, pal, [&sink](PngWriter& w, const PngLayout& layout, std::string* why) { return w.open(sink, layout, why); },
      cfg, params_text);
}

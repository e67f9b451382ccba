// PNG pictures of any size from the batch renderer: rendered band by band
// on the engine's workers (render_rows) and streamed into the PNG by a
// writing thread while the next band renders, so the memory stays bounded
// whatever the size. Without supersampling the PNG is
// the indexed picture (the fractal palette); with --supersample N it is a
// truecolour picture whose pixels average N x N samples in linear light
// (see supersample.h for the samples' plane mapping).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <vector>

#include "batch/supersample.h"
#include "engine/engine.h"
#include "engine/deep/reference_cache.h"
#include "fractal/fractal_state.h"
#include "palettes/palettes.h"
#include "panel/picture/png_codec.h"

struct PosterConfig {
  int supersample = 0;  // 0: indexed picture; 1..16: truecolour, N x N samples per pixel
  int threads = 1;
  // The threads the PNG's deflated bands are cut for (0: threads): renders
  // on other numbers of threads that give one value write the same bytes.
  int cut_threads = 0;
  // At least this many deflated bands (each not too small): a poster that
  // ranks share is dealt out by its bands. 0: about six per cut thread.
  int min_bands = 0;
  bool vector = true;   // vector lanes for the formulas without a filter, where the CPU has them
  int band_rows = 0;    // output rows per band; 0: chosen from the memory budget
  std::size_t memory_budget = 256u << 20;  // a band's samples take at most a quarter of it
  int zlib_level = kPngDefaultLevel;
  // For tests: worker threads from this number on fail to start.
  int refuse_threads_from = 1 << 30;
  // For tests: this worker's task fails as when its memory runs out.
  int fail_worker = -1;
  // The whole picture on the calling thread, which renders and writes it
  // with no thread of its own (threads 1): a frame among others that render
  // side by side, each on a thread of a pool made once.
  bool on_caller = false;
  // Set: called with the picture's rows as they are written (palette
  // indices with `palette`, or RGB with a null palette), on the thread
  // that writes them.
  std::function<void(int row0, int count, const unsigned char* const* rows, const PngRgb* palette)> on_rows;
  // Called on the calling thread now and then with the samples done so far.
  std::function<void(long long done, long long total)> on_progress;
  // Set: deep views take their reference orbits from it (the frames of a movie).
  std::shared_ptr<deep::ReferenceCache> references;
};

struct PosterReport {
  bool ok = false;
  std::string why;           // the reason of a failure
  long long samples = 0;
  int band_rows = 0;
  int workers = 0;          // started; 0: the calling thread rendered
  int workers_wanted = 0;
  bool lanes = false;
  bool out_of_memory = false;  // a worker ran out of memory (why: "not enough memory")
  // Verified counts (perturbed views with s.deep_verified): the samples
  // counted again and those left uncertain.
  bool verified = false;
  long long recomputed = 0, uncertain = 0;
};

// Renders the picture of s (maxcol x maxrow pixels, as box_coordinates left
// them) and writes it as a PNG to `path`, with the parameter text of s as
// the whole render leaves it (the c of the last pixel, jul_save = jul); s
// is left in that state. Pixels are those of the explorer's complete render.
// `params_text(s)` gives the text for the chunk (empty: none).
PosterReport write_png_poster(FractalState& s, const Palette& pal, const char* path, const PosterConfig& cfg,
                              const std::function<std::string(const FractalState&)>& params_text);
// The same into a byte sink (a file of the caller's, such as the pair writer's).
PosterReport write_png_poster(FractalState& s, const Palette& pal, const PngByteSink& sink, const PosterConfig& cfg,
                              const std::function<std::string(const FractalState&)>& params_text);

// What a poster is made of, the same in every process that renders a
// share of it: the sample grid's job, the bands (band k holds output rows
// [k * band, min(height, (k + 1) * band))), the PNG's layout, and the state
// that the whole render leaves.
struct PosterPlan {
  int width = 0, height = 0, n = 1;
  bool truecolour = false;
  int band = 1, bands = 0;
  int cols = 0;                 // sample columns
  std::size_t rowbytes = 0;     // of an output row
  long long total = 0;          // samples
  RenderJob job;
  ComplexValue c0;
  FractalState after;
  PngRgb png_pal[256];
  PngLayout layout;             // its palette points into png_pal: the plan stays where it was made
  PosterPlan() = default;
  PosterPlan(const PosterPlan&) = delete;
  PosterPlan& operator=(const PosterPlan&) = delete;
};
bool plan_poster(const FractalState& s, const Palette& pal, const PosterConfig& cfg,
                 const std::function<std::string(const FractalState&)>& params_text, PosterPlan& plan,
                 std::string& why);

// Renders output rows of a plan on a pool: indices, or the averages of
// their samples.
class PosterRows {
 public:
  // Up to max_rows output rows at a time.
  PosterRows(const PosterPlan& plan, WorkerPool& pool, bool vector, int max_rows);
  // Rows [r0, r1) into out (rowbytes each); `progress` gets the samples
  // done in them now and then. False with the reason.
  bool render(int r0, int r1, unsigned char* out, const std::function<void(long long)>& progress, std::string& why);
  bool lanes() const { return lanes_; }
  bool out_of_memory() const { return out_of_memory_; }

 private:
  const PosterPlan& plan_;
  WorkerPool& pool_;
  EngineConfig ecfg_;
  LinearPalette linear_;
  std::vector<unsigned char> samples_;
  std::vector<unsigned char*> lines_;
  bool lanes_ = false;
  bool out_of_memory_ = false;
};

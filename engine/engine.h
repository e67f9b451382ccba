// The render engine both programs drive: a job (render.h) computed on a
// worker pool, with the pixels on the vector lanes where they cover the job
// and through the core's compute_pixel elsewhere. Nothing here touches the
// screen: between pieces of work the engine calls its host on the calling
// thread, and only there may the host draw or read the input.
//
// Two ways to render:
// - render_passes: the 16 interlaced passes of the explorer, each pass cut
//   into pieces handed out in order; after every pass the raster and the
//   state's progress variables are exactly what the sequential run_passes
//   (render.h) leaves after that pass.
// - render_rows: the pixels of a band of rows in plain order, for complete
//   pictures (kelvo-render, bands of posters), bit for bit compute_pixel.
#pragma once

#include <atomic>
#include <functional>

#include "engine/lanes/lanes.h"
#include "engine/worker_pool.h"
#include "engine/job.h"

struct EngineConfig {
  bool vector = true;  // use the lanes where lanes_cover says they fit
  LaneTuning lanes;
  // For tests: the piece that holds up a pass is computed a second time
  // whenever a worker finds it still in flight, not only when it is late
  // (the picture is the same either way).
  bool eager_second = false;
  // Rows (render_rows): blocks proven to run to the count limit are drawn
  // without computing their orbits (engine/bounded_blocks.h). Off for tests
  // and figures; the picture is the same.
  bool prove_blocks = true;
  // With two workers or more, the calling thread of render_passes computes
  // in the place of one of them between its polls (off: it only waits,
  // which measured as fast or faster on a loaded machine).
  bool caller_computes = false;
  // For tests: its computations are broken off after about this long and
  // taken up again later (0: after about two poll intervals).
  std::chrono::microseconds caller_slice{0};
};

// What the caller does between pieces of work, always on the calling
// thread while no worker writes the raster or the state.
class RenderHost {
 public:
  virtual ~RenderHost() = default;
  // Before each pass, with kr, kc, row, col, num_pixls and c as the
  // sequential scheme has them there; the raster may be read.
  virtual void before_pass() {}
  // Called every kPollInterval or less while the workers compute, and at
  // least once per pass; true asks the render to stop. Without worker
  // threads the calling thread computes, and polls between slices of a few
  // pixels (a pixel's orbit in flight then runs to its end).
  virtual bool poll() { return false; }
  // After a stop, with the state as the stop defines it (render_passes);
  // the host's own closing steps go here. The raster is complete for the
  // prefix and no worker touches it any more.
  virtual void stopped() {}
};

constexpr auto kPollInterval = std::chrono::milliseconds(2);

struct EngineReport {
  bool stopped = false;
  bool lanes = false;       // the vector lanes drew pixels
  bool sequential = false;  // pixels turned out to depend on their order: the rest went in pass order
  long long repeats = 0;    // pixels the lanes' exact cycle check ended early
  int second_pieces = 0;    // pieces computed a second time (their first worker was late)
  int caller_breaks = 0;    // computations of the calling thread broken off to poll, and taken up again
  bool out_of_memory = false;  // a worker ran out of memory: stopped as by the host (stopped is set)
};

// The 16 passes over s.maxcol x s.maxrow into r, on the state's progress
// variables, as run_passes does with the same host.
//
// A stop (host.poll() returned true) leaves exactly what the sequential
// scheme leaves when its host stops it right after one pixel P: the
// workers stop within a few thousand orbit steps, the pixels of the pass
// that come after the completed prefix (in pass order) are dropped unseen,
// and P is the last pixel of that prefix. Then
//   - the raster holds every pixel (with its block fill) up to P and
//     nothing after it,
//   - kr, kc are P's pass, row, col are P's, num_pixls counts the grid
//     points up to P in pass order, c is what P left,
// and host.stopped() runs, followed by the loops' own increments (col and
// row + 4, kc and kr + 1) as in run_passes. When the prefix holds no pixel
// of the render at all, the state is as the first pass began.
// Pixels outside the raster are neither computed nor written.
//
// Order: in a Julia frame with jul_save set every pixel reads the carried
// c; pixels are computed in parallel with the c the pass found, and should
// one of them change c, the pixels after it are computed again in pass
// order on one worker, for the rest of the render.
EngineReport render_passes(WorkerPool& pool, FractalState& s, const RenderJob& job, const Raster& r,
                           RenderHost& host, const EngineConfig& cfg = {});

// The explorer's render of the state's view: prepare_render, then the 16
// passes. The closing steps (jul_save = jul, the redisplay) are the
// caller's.
EngineReport render_view(WorkerPool& pool, FractalState& s, const Raster& r, RenderHost& host,
                         const EngineConfig& cfg = {});

struct RowsOptions {
  const std::atomic<bool>* abort = nullptr;  // set: the render stops soon, rows unfinished
  std::function<void(int)> progress;         // on the calling thread now and then: rows done
  int cols = -1;                             // columns to render; -1: job.maxcol
};

struct RowsReport {
  bool lanes = false;
  bool order_dependent = false;  // a pixel changed the carried c: the rows need pass order
  bool stopped = false;
  bool out_of_memory = false;  // a worker ran out of memory: the rows stopped unfinished
  long long repeats = 0;
  long long proven = 0;  // pixels drawn by proven blocks
};

// The pixels of rows [y0, y1) of the job's grid, row y into lines[y - y0],
// columns 0 .. cols - 1, every pixel as compute_pixel gives it with `c0` as
// the carried constant. Rows are handed out in order to the pool, in
// pieces of at most kRowPiece pixels, so that a worker's memory does not
// grow with the width.
constexpr int kRowPiece = 4096;
RowsReport render_rows(WorkerPool& pool, const RenderJob& job, ComplexValue c0, int y0, int y1,
                       unsigned char* const* lines, const EngineConfig& cfg = {}, const RowsOptions& opt = {});

// The c that pixel (col, row) leaves behind, without its orbit: the loops
// never write c (the steps capture it, and the loop variables hold none),
// so only the formula's entry can change it.
ComplexValue pixel_constant(const RenderJob& job, int col, int row, ComplexValue c0);

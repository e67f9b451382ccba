// The fallback pass runner: one pass, or a part of it, on the pool, its
// pieces committed in pass order. It takes over from the pipeline once the
// pixels turn out to depend on their order, and runs a pass for the
// calling thread alone in short slices.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/pixel_spans.h"

namespace engine_detail {

// One pass (kr, kc), its pixels from `begin` to `end`, over the clipped
// grid of ncols x nrows points. Pieces are handed out in order; a finished
// piece is written into the raster only once every piece before it has
// been, so the raster always holds a prefix of the pass in pass order.
class PassRun {
 public:
  PassRun(Context& ctx, std::vector<WorkerLocal>& locals, const Raster& r, int wcols, int wrows,
          unsigned char* stage, int kr, int kc, int ncols, int begin, int end, bool chained, ComplexValue c_start,
          int piece)
      : ctx_(ctx),
        locals_(locals),
        r_(r),
        stage_(stage),
        kr_(kr),
        kc_(kc),
        ncols_(ncols),
        n_(end),
        begin_(begin),
        chained_(chained),
        c_start_(c_start),
        wcols_(wcols),
        wrows_(wrows),
        piece_(chained ? std::max(1, end - begin) : piece),
        pieces_((end - begin + piece_ - 1) / piece_),
        rec_(static_cast<size_t>(pieces_)),
        commit_end_(begin),
        c_after_(c_start) {}

  void work(int worker);

  // After the pool has finished: the pass is written up to commit_end().
  int commit_end() const { return commit_end_; }
  ComplexValue c_after() const { return c_after_; }
  // A pixel changed the carried c: what follows it was dropped.
  bool changed() const { return changed_; }

 private:
  struct Record {
    int done = 0;
    ComplexValue c_last{0, 0};
    bool changed = false;
    bool finished = false;
  };

  int start(int p) const { return begin_ + p * piece_; }
  int end(int p) const { return std::min(n_, start(p) + piece_); }

  Context& ctx_;
  std::vector<WorkerLocal>& locals_;
  const Raster& r_;
  unsigned char* stage_;
  const int kr_, kc_, ncols_, n_, begin_;
  const bool chained_;
  const ComplexValue c_start_;
  const int wcols_, wrows_, piece_, pieces_;
  std::vector<Record> rec_;
  std::atomic<int> next_{0};
  std::mutex mu_;
  int committed_ = 0;
  bool blocked_ = false, changed_ = false;
  int commit_end_;
  ComplexValue c_after_;
};

// Starts the task on the pool and waits for it, polling the host; a stop
// request sets the abort flag. Returns true once the host asked to stop.
bool run_polled(WorkerPool& pool, const std::function<void(int)>& task, RenderHost& host,
                std::atomic<bool>& abort, bool stopping);

}  // namespace engine_detail

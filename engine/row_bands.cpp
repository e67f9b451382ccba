// render_rows: the pixels of a band of rows in plain order, rows handed
// out to the pool in pieces.
#include "engine/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/bounded_blocks.h"
#include "engine/pixel_spans.h"

using engine_detail::collect;
using engine_detail::compute_span;
using engine_detail::Context;
using engine_detail::init_context;
using engine_detail::SpanResult;
using engine_detail::WorkerLocal;

namespace {

// Proven blocks: tiles of kTile x kTile pixels, each tried whole and then
// in quarters down to kMinBlock; a smaller block costs about as much to
// prove as to compute.
constexpr int kTile = 64;
constexpr int kMinBlock = 16;

// Which pixels of rows [y0, y1) a proof has drawn: one bit a pixel, a
// tile's row one word (a tile is one worker's, so no word is shared).
class ProvenMask {
 public:
  ProvenMask(int rows, int cols) : words_((cols + kTile - 1) / kTile), bits_(static_cast<size_t>(rows) * words_) {}
  void set(int r, int c0, int c1) {
    std::uint64_t& w = bits_[static_cast<size_t>(r) * words_ + static_cast<size_t>(c0 / kTile)];
    const int b0 = c0 % kTile, n = c1 - c0;
    w |= (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << b0;
  }
  bool has(int r, int c) const {
    return (bits_[static_cast<size_t>(r) * words_ + static_cast<size_t>(c / kTile)] >> (c % kTile)) & 1u;
  }
  bool any_in_row(int r, int c0, int c1) const {
    for (int w = c0 / kTile; w <= (c1 - 1) / kTile; ++w)
      if (bits_[static_cast<size_t>(r) * words_ + static_cast<size_t>(w)] != 0) return true;
    return false;
  }

 private:
  size_t words_;
  std::vector<std::uint64_t> bits_;
};
static_assert(kTile == 64, "a tile's row is one 64-bit word");

// The 16-pixel blocks of a tile whose four corner pixels (computed first,
// as every pixel is) have the colour of the count limit: one bit each,
// row by row. Only blocks made of such are tried: a corner that leaves
// early shows a block no ball can hold, at a sixty-fourth of its cost.
constexpr int kAcross = kTile / kMinBlock;
using Candidates = std::uint32_t;
static_assert(kAcross * kAcross <= 32, "a tile's candidates fit one word");

bool all_candidates(Candidates cand, int i0, int j0, int n) {
  for (int j = j0; j < j0 + n; ++j)
    for (int i = i0; i < i0 + n; ++i)
      if (!(cand >> (j * kAcross + i) & 1u)) return false;
  return true;
}

// Proves the block of `size` at (bc, br) on the grid of tiles (the tile at
// (tc, tr)), cut only to the picture's `cols` and `rows`, or else its
// quarters, and draws what it proves of the rows [y0, y1) at hand: a band
// proves what the whole picture proves, however it is cut. A piece too
// small to repay its proof is not tried, nor one outside the rows at hand.
long long prove_block(const RenderJob& job, int tc, int tr, Candidates cand, int bc, int br, int size, int cols,
                      int rows, int y0, int y1, unsigned char* const* lines, ProvenMask& mask, unsigned char colour) {
  const int c0 = bc, c1 = std::min(cols, bc + size), r0 = br, r1 = std::min(rows, br + size);
  const int d0 = std::max(y0, r0), d1 = std::min(y1, r1);
  if (c1 <= c0 || d1 <= d0) return 0;
  const long long area = static_cast<long long>(c1 - c0) * (r1 - r0);
  if (2 * area >= kMinBlock * kMinBlock &&
      all_candidates(cand, (bc - tc) / kMinBlock, (br - tr) / kMinBlock, size / kMinBlock) &&
      block_stays_bounded(job, c0, c1, r0, r1)) {
    for (int r = d0; r < d1; ++r) {
      std::fill(lines[r - y0] + c0, lines[r - y0] + c1, colour);
      mask.set(r - y0, c0, c1);
    }
    return static_cast<long long>(c1 - c0) * (d1 - d0);
  }
  if (size <= kMinBlock) return 0;
  const int h = size / 2;
  long long n = 0;
  for (int q = 0; q < 4; ++q)
    n += prove_block(job, tc, tr, cand, bc + (q & 1) * h, br + (q >> 1) * h, h, cols, rows, y0, y1, lines, mask,
                     colour);
  return n;
}

}  // namespace

RowsReport render_rows(WorkerPool& pool, const RenderJob& job, ComplexValue c0, int y0, int y1,
                       unsigned char* const* lines, const EngineConfig& cfg, const RowsOptions& opt) {
  RowsReport rep;
  const int cols = opt.cols < 0 ? job.maxcol : opt.cols;
  if (y1 <= y0 || cols <= 0) return rep;
  const std::atomic<bool> own_abort{false};
  const std::atomic<bool>* abort = opt.abort ? opt.abort : &own_abort;
  const bool carried = job.op.jul != 0 && job.op.jul_save != 0;
  Context ctx;
  init_context(ctx, job, carried, cfg, abort);
  std::vector<WorkerLocal> locals(static_cast<size_t>(pool.size()));
  // Pieces of rows, handed out in row order: a worker holds the positions
  // of one piece, whatever the width.
  const int per_row = (cols + kRowPiece - 1) / kRowPiece;
  const long long pieces = static_cast<long long>(y1 - y0) * per_row;
  std::atomic<long long> next{0}, pixels_done{0};
  std::atomic<bool> dependent{false}, cut{false};

  // First the blocks that can be proven, tile by tile on the pool.
  std::optional<ProvenMask> mask;
  if (cfg.prove_blocks && blocks_provable(job, carried)) {
    mask.emplace(y1 - y0, cols);
    // Tiles on a grid of the whole picture, so that bands of any height
    // cut them alike.
    const int tiles_across = (cols + kTile - 1) / kTile;
    const int top = y0 / kTile * kTile;
    const long long tiles = static_cast<long long>((y1 - top + kTile - 1) / kTile) * tiles_across;
    const unsigned char colour = static_cast<unsigned char>(bounded_colour(job));
    std::atomic<long long> next_tile{0}, proven{0};
    // Blocks are the whole picture's, whichever rows are at hand.
    const int rows = std::max(y1, job.maxrow);
    pool.start([&](int w) {
      WorkerLocal& wl = locals[static_cast<size_t>(w)];
      std::vector<unsigned char> got;
      for (long long t; !abort->load(std::memory_order_relaxed) && (t = next_tile.fetch_add(1)) < tiles;) {
        const int tc = static_cast<int>(t % tiles_across) * kTile, tr = top + static_cast<int>(t / tiles_across) * kTile;
        // The corners of the tile's 16-pixel blocks that meet the rows at
        // hand, computed as any pixel (those outside these rows only to
        // judge their block); at[b][q] is corner q of block b in px.
        std::vector<PixelPos>& px = wl.px();
        px.clear();
        int at[kAcross * kAcross][4];
        Candidates unknown = 0;
        for (int j = 0; j < kAcross; ++j)
          for (int i = 0; i < kAcross; ++i) {
            const int b = j * kAcross + i;
            const int a0 = tc + i * kMinBlock, a1 = std::min(cols, a0 + kMinBlock);
            const int b0 = tr + j * kMinBlock, b1 = std::min(rows, b0 + kMinBlock);
            if (a1 <= a0 || b1 <= b0 || std::max(y0, b0) >= std::min(y1, b1)) {
              // Drawn by no proof here; a larger block that holds it may
              // still be tried, and a wrong guess costs a failed proof.
              unknown |= Candidates{1} << b;
              continue;
            }
            for (int q = 0; q < 4; ++q) {
              const PixelPos p{q & 1 ? a1 - 1 : a0, q & 2 ? b1 - 1 : b0};
              const auto it = std::find_if(px.begin(), px.end(),
                                           [&](const PixelPos& o) { return o.col == p.col && o.row == p.row; });
              at[b][q] = static_cast<int>(it - px.begin());
              if (it == px.end()) px.push_back(p);
            }
          }
        const int n = static_cast<int>(px.size());
        got.resize(static_cast<size_t>(n));
        const SpanResult res = n > 0 ? compute_span(ctx, wl, n, got.data(), false, c0) : SpanResult{};
        for (int k = 0; k < res.done; ++k) {
          const PixelPos p = px[static_cast<size_t>(k)];
          if (p.row < y0 || p.row >= y1) continue;
          lines[p.row - y0][p.col] = got[static_cast<size_t>(k)];
          mask->set(p.row - y0, p.col, p.col + 1);
        }
        Candidates cand = unknown;
        for (int b = 0; b < kAcross * kAcross; ++b) {
          if (unknown >> b & 1u) continue;
          bool all = true;
          for (int q = 0; q < 4 && all; ++q) all = at[b][q] < res.done && got[static_cast<size_t>(at[b][q])] == colour;
          if (all) cand |= Candidates{1} << b;
        }
        if (cand != unknown)
          proven.fetch_add(prove_block(job, tc, tr, cand, tc, tr, kTile, cols, rows, y0, y1, lines, *mask, colour),
                           std::memory_order_relaxed);
      }
    });
    pool.wait();
    rep.proven = proven.load();
  }

  pool.start([&](int w) {
    WorkerLocal& wl = locals[static_cast<size_t>(w)];
    std::vector<unsigned char> got;
    for (long long k; !abort->load(std::memory_order_relaxed) && !pool.out_of_memory() &&
                      (k = next.fetch_add(1)) < pieces;) {
      const int row = y0 + static_cast<int>(k / per_row);
      const int b = static_cast<int>(k % per_row) * kRowPiece, n = std::min(cols - b, kRowPiece);
      // One look-up of the thread's scratch, not one a pixel.
      std::vector<PixelPos>& px = wl.px();
      unsigned char* line = lines[row - y0] + b;
      if (mask && mask->any_in_row(row - y0, b, b + n)) {
        // The pixels no block proved, computed together and put in place.
        px.clear();
        for (int i = 0; i < n; ++i)
          if (!mask->has(row - y0, b + i)) px.push_back(PixelPos{b + i, row});
        const int m = static_cast<int>(px.size());
        got.resize(static_cast<size_t>(m));
        const SpanResult res = m > 0 ? compute_span(ctx, wl, m, got.data(), false, c0) : SpanResult{};
        for (int i = 0; i < res.done; ++i) line[px[static_cast<size_t>(i)].col - b] = got[static_cast<size_t>(i)];
        if (res.done < m) cut.store(true, std::memory_order_relaxed);
        pixels_done.fetch_add(n, std::memory_order_relaxed);
        continue;
      }
      px.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) px[static_cast<size_t>(i)] = PixelPos{b + i, row};
      const SpanResult res = compute_span(ctx, wl, n, line, false, c0);
      if (res.changed) dependent.store(true, std::memory_order_relaxed);
      if (res.done < n && !res.changed) cut.store(true, std::memory_order_relaxed);
      pixels_done.fetch_add(n, std::memory_order_relaxed);
    }
  });
  while (!pool.wait_for(std::chrono::milliseconds(50)))
    if (opt.progress) opt.progress(static_cast<int>(pixels_done.load(std::memory_order_relaxed) / cols));
  rep.out_of_memory = pool.out_of_memory();
  collect(locals, rep.lanes, rep.repeats);
  rep.order_dependent = dependent.load();
  rep.stopped = cut.load() || abort->load() || rep.out_of_memory;
  return rep;
}

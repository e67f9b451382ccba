#include "engine/raster_writes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine_detail {

namespace {

// Rows row .. y1 - 1 from x0 on: 4 bytes of each of v[0 .. n). The first
// pass writes a whole picture's worth of these, into memory last written
// on other cores (or not in any cache): the rows are streamed past the
// caches, so that no line has to be read first.
void fill_blocks4(const Raster& r, int row, int y1, int x0, const unsigned char* v, int n) {
#if defined(__SSE2__)
  constexpr int kChunk = 256;  // colours at a time: 1 KiB of bytes
  alignas(16) unsigned char run[4 * kChunk];
  bool streamed = false;
  for (int k0 = 0; k0 < n; k0 += kChunk) {
    const int m = std::min(kChunk, n - k0);
    int k = 0;
    for (; k + 16 <= m; k += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + k0 + k));
      const __m128i lo = _mm_unpacklo_epi8(c, c), hi = _mm_unpackhi_epi8(c, c);
      unsigned char* q = run + 4 * k;
      _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi16(lo, lo));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 16), _mm_unpackhi_epi16(lo, lo));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 32), _mm_unpacklo_epi16(hi, hi));
      _mm_store_si128(reinterpret_cast<__m128i*>(q + 48), _mm_unpackhi_epi16(hi, hi));
    }
    for (; k < m; ++k) std::memset(run + 4 * k, v[k0 + k], 4);
    const int bytes = 4 * m;
    for (int y = row; y < y1; ++y) {
      unsigned char* d = r.line[y] + x0 + 4 * k0;
      // Up to the first 16-byte boundary, then whole vectors, then the rest.
      int i = std::min(bytes, static_cast<int>((16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15));
      std::memcpy(d, run, static_cast<size_t>(i));
      for (; i + 16 <= bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)));
        streamed = true;
      }
      std::memcpy(d + i, run + i, static_cast<size_t>(bytes - i));
    }
  }
  // The streamed bytes are seen before what follows (the piece counted
  // as written, the host reading the raster).
  if (streamed) _mm_sfence();
#else
  for (int y = row; y < y1; ++y)
    for (int k = 0; k < n; ++k) std::memset(r.line[y] + x0 + 4 * k, v[k], 4);
#endif
}

}  // namespace

void write_grid(const Raster& r, int wcols, int wrows, int kr, int kc, int ncols, const unsigned char* v, int b,
                int e, int stride, int pitch) {
  if (e <= b) return;
  const int block = block_size(kr, kc);
  int ci = b % ncols, ri = b / ncols;
  while (b < e) {
    const int len = std::min(e - b, ncols - ci);
    const int row = kr + 4 * ri, x0 = kc + 4 * ci;
    unsigned char* line = r.line[row];
    if (block == 1) {
      for (int k = 0; k < len; ++k) line[x0 + 4 * k] = v[stride * k];
    } else {
      // Blocks end on multiples of 4; only the last one can pass wcols.
      const int x_end = std::min(x0 + 4 * (len - 1) + block, wcols);
      const int whole = x0 + 4 * (len - 1) + block <= wcols ? len : len - 1;
      const int y1 = std::min(row + block, wrows);
      if (block == 4 && stride == 1 && whole > 0) {
        fill_blocks4(r, row, y1, x0, v, whole);
        if (whole < len)
          for (int y = row; y < y1; ++y)
            std::memset(r.line[y] + x0 + 4 * whole, v[whole], static_cast<size_t>(x_end - x0 - 4 * whole));
        b += len;
        v += len;
        ci = 0;
        ++ri;
        continue;
      }
      for (int y = row; y < y1; ++y) {
        unsigned char* ln = r.line[y];
        if (block == 4 && y > row) {
          std::memcpy(ln + x0, line + x0, static_cast<size_t>(x_end - x0));
          continue;
        }
        for (int k = 0; k < whole; ++k) {
          unsigned char* q = ln + x0 + 4 * k;
          const unsigned char c = v[stride * k];
          if (block == 4) {
            const std::uint32_t w = c * 0x01010101u;
            std::memcpy(q, &w, 4);
          } else if (block == 2) {
            const std::uint16_t w = static_cast<std::uint16_t>(c * 0x0101u);
            std::memcpy(q, &w, 2);
          } else {
            q[0] = q[1] = q[2] = c;
          }
        }
        if (whole < len)
          for (int x = x0 + 4 * whole; x < x_end; ++x) ln[x] = v[stride * whole];
      }
    }
    b += len;
    // A strided piece starts at a row's start.
    v += stride == 1 ? len : pitch;
    ci = 0;
    ++ri;
  }
}

}  // namespace engine_detail

// The lanes on SSE2, which every x86-64 CPU has: two doubles per vector.
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/lanes_feed.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>

namespace {
struct Sse2 {
  using D = __m128d;
  static constexpr int W = 2;
  static D load(const double* p) { return _mm_load_pd(p); }
  static void store(double* p, D v) { _mm_store_pd(p, v); }
  static D set1(double v) { return _mm_set1_pd(v); }
  static D add(D a, D b) { return _mm_add_pd(a, b); }
  static D sub(D a, D b) { return _mm_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm_mul_pd(a, b); }
  // !(a < b): true also when either is not a number, as the loop test fails.
  static D not_less(D a, D b) { return _mm_cmpnlt_pd(a, b); }
  static D equal(D a, D b) { return _mm_cmpeq_pd(a, b); }
  // SSE2 compares 32-bit halves only: a 64-bit lane is equal when both are.
  static D same_bits(D a, D b) {
    const __m128i eq = _mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_castpd_si128(b));
    return _mm_castsi128_pd(_mm_and_si128(eq, _mm_shuffle_epi32(eq, _MM_SHUFFLE(2, 3, 0, 1))));
  }
  static D min(D a, D b) { return _mm_min_pd(a, b); }
  static D select(D mask, D a, D b) { return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b)); }
  static D zero() { return _mm_setzero_pd(); }
  static D or_(D a, D b) { return _mm_or_pd(a, b); }
  static D and_(D a, D b) { return _mm_and_pd(a, b); }
  static int any(D m) { return _mm_movemask_pd(m); }
};
}  // namespace

#include "engine/lanes_kernel.h"

bool quadratic_lanes_sse2(LaneFeed& feed, const LaneParams& p) {
  run_quadratic_lanes<Sse2, 4>(feed, p);
  return true;
}

#else

bool quadratic_lanes_sse2(LaneFeed&, const LaneParams&) { return false; }

#endif

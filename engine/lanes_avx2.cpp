// The lanes on AVX2: four doubles per vector. Only the functions in the
// target region use AVX2; the caller checks the CPU first.
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/lanes_feed.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {
struct Avx2 {
  using D = __m256d;
  static constexpr int W = 4;
  static D load(const double* p) { return _mm256_load_pd(p); }
  static void store(double* p, D v) { _mm256_store_pd(p, v); }
  static D set1(double v) { return _mm256_set1_pd(v); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  // !(a < b): true also when either is not a number, as the loop test fails.
  static D not_less(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
  static D equal(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static D same_bits(D a, D b) {
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
  }
  static D min(D a, D b) { return _mm256_min_pd(a, b); }
  static D select(D mask, D a, D b) { return _mm256_blendv_pd(b, a, mask); }
  static D zero() { return _mm256_setzero_pd(); }
  static D or_(D a, D b) { return _mm256_or_pd(a, b); }
  static D and_(D a, D b) { return _mm256_and_pd(a, b); }
  static int any(D m) { return _mm256_movemask_pd(m); }
};
}  // namespace

#include "engine/lanes_kernel.h"

bool quadratic_lanes_avx2(LaneFeed& feed, const LaneParams& p) {
  run_quadratic_lanes<Avx2, 6>(feed, p);
  return true;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

#else

bool quadratic_lanes_avx2(LaneFeed&, const LaneParams&) { return false; }
bool cpu_has_avx2() { return false; }

#endif

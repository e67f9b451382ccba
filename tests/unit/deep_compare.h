// Deep pictures against the MPFR oracle: jobs from decimal centres, the
// oracle's picture on several threads, and where two pictures differ.
#pragma once

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "engine/deep/deep_render.h"
#include "tests/unit/deep_oracle.h"

namespace deep_test {

// A job of cols x rows square pixels, `width` wide (mantissa, exponent of
// ten) around the decimal centre.
inline long centre_bits(long width_exp10) {
  return 64 + static_cast<long>(3.33 * static_cast<double>(width_exp10 < 0 ? -width_exp10 : 0));
}

inline deep::DeepJob make_job(const deep::Mpfr& cx, const deep::Mpfr& cy, double width_mant, long width_exp10,
                              int cols, int rows, int formula, int maxit) {
  deep::DeepJob j;
  j.formula = formula;
  j.maxcol = cols;
  j.maxrow = rows;
  const long prec = centre_bits(width_exp10);
  j.centre_x = cx;
  j.centre_y = cy;
  deep::Mpfr w(prec), t(prec);
  mpfr_set_d(w.get(), width_mant, MPFR_RNDN);
  mpfr_set_si(t.get(), 10, MPFR_RNDN);
  mpfr_pow_si(t.get(), t.get(), width_exp10, MPFR_RNDN);
  mpfr_mul(w.get(), w.get(), t.get(), MPFR_RNDN);
  mpfr_div_si(w.get(), w.get(), cols - 1, MPFR_RNDN);
  j.spacing_x = j.spacing_y = deep::to_floatexp(w.get());
  j.op.maxit = maxit;
  return j;
}

inline deep::DeepJob make_job(const char* cx, const char* cy, double width_mant, long width_exp10, int cols, int rows,
                              int formula, int maxit) {
  const long prec = centre_bits(width_exp10);
  deep::Mpfr x(prec), y(prec);
  deep::Mpfr::parse(cx, prec, x);
  deep::Mpfr::parse(cy, prec, y);
  return make_job(x, y, width_mant, width_exp10, cols, rows, formula, maxit);
}

// 1/(x + iy) in place.
inline void invert(deep::Mpfr& x, deep::Mpfr& y) {
  deep::Mpfr q(x.prec()), t(x.prec());
  mpfr_sqr(q.get(), x.get(), MPFR_RNDN);
  mpfr_sqr(t.get(), y.get(), MPFR_RNDN);
  mpfr_add(q.get(), q.get(), t.get(), MPFR_RNDN);
  mpfr_div(x.get(), x.get(), q.get(), MPFR_RNDN);
  mpfr_div(y.get(), y.get(), q.get(), MPFR_RNDN);
  mpfr_neg(y.get(), y.get(), MPFR_RNDN);
}

inline void for_rows(int rows, const std::function<void(int)>& fn) {
  const int threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  std::atomic<int> next{0};
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int r = next++; r < rows; r = next++) fn(r);
    });
  for (auto& t : pool) t.join();
}

struct Picture {
  int w = 0, h = 0;
  std::vector<int> v;
  int at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

inline Picture oracle_picture(const deep::DeepJob& job, long prec) {
  Picture p{job.maxcol, job.maxrow, std::vector<int>(static_cast<size_t>(job.maxcol) * job.maxrow)};
  for_rows(job.maxrow, [&](int r) {
    deep_oracle::Oracle o(job, prec);
    for (int c = 0; c < job.maxcol; ++c) p.v[static_cast<size_t>(r) * job.maxcol + c] = o.pixel(c, r).colour;
  });
  return p;
}

inline Picture deep_picture(const deep::DeepPlan& plan, deep::DeepCounts* counts = nullptr) {
  const deep::DeepJob& job = plan.job;
  Picture p{job.maxcol, job.maxrow, std::vector<int>(static_cast<size_t>(job.maxcol) * job.maxrow)};
  std::vector<deep::DeepCounts> rows(static_cast<size_t>(job.maxrow));
  for_rows(job.maxrow, [&](int r) {
    Orbit o;
    for (int c = 0; c < job.maxcol; ++c)
      p.v[static_cast<size_t>(r) * job.maxcol + c] = deep::compute_deep_pixel(plan, o, c, r, &rows[r]);
  });
  if (counts)
    for (const deep::DeepCounts& k : rows) {
      counts->steps += k.steps;
      counts->skipped += k.skipped;
      counts->rebases += k.rebases;
    }
  return p;
}

struct Difference {
  int differing = 0;
  int total = 0;
  int largest_cluster = 0;  // pixels in the largest 8-connected group of differences
  double share() const { return total ? static_cast<double>(differing) / total : 0; }
};

inline Difference compare(const Picture& a, const Picture& b) {
  Difference d;
  d.total = a.w * a.h;
  std::vector<char> diff(a.v.size()), seen(a.v.size());
  for (size_t i = 0; i < a.v.size(); ++i) {
    diff[i] = a.v[i] != b.v[i];
    d.differing += diff[i];
  }
  for (size_t i = 0; i < a.v.size(); ++i) {
    if (!diff[i] || seen[i]) continue;
    int size = 0;
    std::vector<size_t> stack{i};
    seen[i] = 1;
    while (!stack.empty()) {
      const size_t k = stack.back();
      stack.pop_back();
      ++size;
      const int x = static_cast<int>(k % a.w), y = static_cast<int>(k / a.w);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= a.w || ny >= a.h) continue;
          const size_t m = static_cast<size_t>(ny) * a.w + nx;
          if (diff[m] && !seen[m]) {
            seen[m] = 1;
            stack.push_back(m);
          }
        }
    }
    d.largest_cluster = std::max(d.largest_cluster, size);
  }
  return d;
}

}  // namespace deep_test

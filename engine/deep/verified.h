// The pixels a perturbed walk cannot vouch for, iterated again in MPFR
// with the same kind of error bound (error_bound.h) at the view's
// precision, then at twice and four times its bits, until the count is
// certain or the cap is reached. For z^p + c without a filter.
#pragma once

#include <atomic>

#include "engine/deep/deep_job.h"

namespace deep {

struct VerifiedCount {
  int n_color = 0;
  ComplexValue z{0, 0};  // the last z, rounded to double
  bool certain = false;
  bool aborted = false;
  long bits = 0;  // the precision of the count returned
  double bound = 0;  // the two-double recounts: the bound on dz's error at the end
};

// One attempt at `prec` bits; scale multiplies every rounding the bound
// adds (1; tests weaken the bound with less).
VerifiedCount mpfr_verified_count(const DeepJob& job, long prec, int col, int row, double scale,
                                  const std::atomic<bool>* abort);

// Attempts at prec, 2 prec, ... (doublings more at most) until one is
// certain; the last attempt's count when none is.
VerifiedCount verify_in_mpfr(const DeepJob& job, long prec, int doublings, int col, int row, double scale,
                             const std::atomic<bool>* abort);

}  // namespace deep

// The deep renderer's route for formulas without a perturbed step: every
// pixel iterated in MPFR at the view's precision, with the formula's own
// entry, step, loop shape and counting, and the hook on the orbit rounded
// to doubles. Slow, but right at any depth.
#pragma once

#include <atomic>

#include "engine/deep/deep_job.h"
#include "orbit/orbit.h"

namespace deep {

// Whether a formula runs on this route (02 to 35).
bool mpfr_route_covers(int formula);

// Bits a pixel of the job is iterated with: the centre's own and those
// below its pixel spacing, with a margin.
long mpfr_route_precision(const DeepJob& job);

// Hook of the orbit rounded to doubles after every step (null: none; a
// filtered job without one calls Do_Filter).
using MpfrHookFn = void (*)(Orbit&, const OrbitParams&, void*);

// The colour index of pixel (col, row) with o left holding the final orbit
// rounded to doubles, as compute_pixel would give it at infinite precision.
// -1 when the abort flag was seen (looked at every few steps).
int mpfr_route_pixel(const DeepJob& job, long prec, Orbit& o, int col, int row, const std::atomic<bool>* abort,
                     MpfrHookFn hook = nullptr, void* ctx = nullptr);

}  // namespace deep

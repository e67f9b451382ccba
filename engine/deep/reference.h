// The reference orbit of a deep view: one point iterated in MPFR, stored
// rounded for the per-pixel perturbed steps, with its precision checked
// against a second orbit 32 bits finer.
#pragma once

#include <atomic>
#include <vector>

#include "engine/deep/floatexp.h"
#include "engine/deep/mpfr_value.h"

namespace deep {

struct ReferenceRequest {
  int power = 2;            // the map z^power + c
  bool start_at_zero = true;
  Mpfr start_x, start_y;    // Z_0 unless start_at_zero
  Mpfr c_x, c_y;            // the constant of the map
  bool parameter = true;    // pixels differ in c (else in the start value)
  int bailout = 4;
  int max_entries = 2;      // at most this many values Z_0, Z_1, ...
  // The finest offset a pixel has from this orbit (the pixel spacing in the
  // variable that differs): the orbit must be exact well below it.
  FloatExp scale = FloatExp::from_double(1);
  bool extended = false;    // also store the values with extended exponents
  const std::atomic<bool>* abort = nullptr;  // set: looked at every few thousand steps
  long max_bits = 0;        // the precision's cap (0: none but the attempts')
};

struct ReferenceOrbit {
  int power = 2;
  // Z_n = hi[n] + lo[n]: the MPFR value to about 106 bits, so z = Z + dz is
  // rounded to double once (hi + (lo + dz)).
  std::vector<ComplexValue> hi, lo;
  // Per entry, power - 1 coefficients binom(power, k) * Z^(power - k) for
  // k = 1 .. power - 1, so dz' = dz*(a1 + dz*(a2 + ... + dz)) + dc.
  std::vector<ComplexValue> coef;
  // hi, lo and the coefficients of each entry side by side (stride
  // power + 1), so a pixel's walk reads one stream.
  std::vector<ComplexValue> packed;
  int stride() const { return power + 1; }
  // The same with extended exponents (only when asked for).
  std::vector<FloatExpComplex> zx, coefx;
  bool escaped = false;     // the last entry reached the bailout
  long precision = 0;       // bits of the orbit kept
  int attempts = 0;         // precisions tried until two agreed
  bool converged = false;   // two precisions 32 bits apart agreed on every entry
  bool aborted = false;     // the abort flag stopped the build: not to be used

  int size() const { return static_cast<int>(hi.size()); }
};

// Bits to start with for a pixel offset `scale`: the bits below 1 it needs
// and a margin (24 bits over the spacing measured too few, 88 enough).
long initial_precision(FloatExp scale);

// Iterates the orbit at a precision from initial_precision and at 32 bits
// more, compares the two at every step, and raises the precision until they
// agree within a millionth of the pixel offset (grown by the orbit's
// derivative); stores the finer orbit.
ReferenceOrbit build_reference(const ReferenceRequest& req);

// One attempt at a given precision, exposed for tests: fills `out` and
// returns true when the orbit at prec + 32 agrees with it.
bool try_reference(const ReferenceRequest& req, long prec, ReferenceOrbit& out, long& suggested_extra);

}  // namespace deep

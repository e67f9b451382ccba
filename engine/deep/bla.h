// Iteration skipping for pictures whose hook reads nothing per step (no
// filter, or filters 5, 15 and 16; reads_per_step in
// filters/filter_traits.h): while the offset is small against the
// reference, l steps of the perturbed recurrence are one map of the offset
// dz and the pixel's dc, with its neglected terms below eps of the kept
// ones. Tables of such maps over 2, 4, 8, ... steps aligned on their
// length; a map is valid for |dz| <= r, and only where every escape test
// it jumps over passes for any offset that small.
//
// Linear maps dz -> A dz + B dc (bilinear approximation) neglect dz^2 from
// the first step on, so they hold only while |dz| is about eps |Z|.
// Quadratic maps keep the terms of second order,
//   dz -> A dz + B dc + C dz^2 + D dz dc + E dc^2,
// and neglect those of third order, so they hold to about sqrt(eps) |Z|.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/deep/reference.h"

namespace deep {

struct BlaStep {
  ComplexValue a, b;
  ComplexValue c{0, 0}, d{0, 0}, e{0, 0};  // quadratic maps only
  double r2 = 0;  // valid for |dz|^2 <= r2
};

// Maps over 2^j steps (Step has r2, the squared radius it holds for).
template <class Step>
struct SkipTable {
  // levels[j][m >> j] maps index m to m + 2^j (j >= 1; levels[0] unused).
  std::vector<std::vector<Step>> levels;
  double max_r2 = 0;  // no map is valid above this
  bool empty() const { return levels.size() < 2; }

  // The longest map from index idx (aligned: its length divides idx) that
  // holds for an offset of squared size r2 and makes at most `room`
  // passes, or null; length: its passes.
  const Step* find(int idx, double r2, int room, int& length) const {
    if (!(r2 < max_r2)) return nullptr;
    const int top = static_cast<int>(levels.size()) - 1;
    int j = idx == 0 ? top : std::min(top, __builtin_ctz(static_cast<unsigned>(idx)));
    for (; j >= 1; --j) {
      const std::vector<Step>& lv = levels[static_cast<size_t>(j)];
      const size_t at = static_cast<size_t>(idx) >> j;
      if (at >= lv.size()) continue;
      const Step& s = lv[at];
      const int l = 1 << j;
      if (r2 < s.r2 && l <= room) {
        length = l;
        return &s;
      }
    }
    return nullptr;
  }
};

// Of a map, for the verified walks' bound: upper bounds on |A|, |C|, |D|,
// and what the map can be off the exact l steps by. The exact coefficients
// are those of the exact reference orbit, composed without rounding; the
// stored ones are within ea, eb, ... of them (moduli). The terms the map
// drops are at most u (t1 + u (t2 + u t3)) + tb |dc| for |dz| <= s,
// u = s inv_r (inv_r at least 1 / sqrt(r2)), and so at most
// ta |dz| + tb |dc| (ta: the same at the radius). Both hold for
// |dz| <= sqrt(r2) and |dc| <= the table's dc_max, r2 <= the step's r2.
// (What a linear map's walk reads comes first.)
struct BlaModuli {
  double a = 0, r2 = 0;
  double ea = 0, eb = 0, tb = 0;
  double inv_r = 0, t1 = 0, t2 = 0, t3 = 0;
  double c = 0, d = 0;
  double ec = 0, ed = 0, ee = 0;
  double ta = 0;
};

struct BlaTable : SkipTable<BlaStep> {
  bool quadratic = false;
  double dc_max = 0, eps = 0;  // what the maps were made for
  // Verified plans: moduli[j][i] of levels[j][i] (add_moduli).
  std::vector<std::vector<BlaModuli>> moduli;
  const BlaModuli& moduli_of(const BlaStep& s, int j) const {
    const std::vector<BlaStep>& lv = levels[static_cast<size_t>(j)];
    return moduli[static_cast<size_t>(j)][static_cast<size_t>(&s - lv.data())];
  }
};

// Fills t.moduli (modulus_above of each coefficient, error_bound.h, and
// the error bounds, level by level as the maps are merged) for the table
// build_bla made from ref, on up to `threads` threads (0: as many as the
// process may run on; the bounds are the same on any number).
void add_moduli(BlaTable& t, const ReferenceOrbit& ref, int threads = 0);

// dc_max: the largest |dc| of the picture (0 in a Julia frame); eps: the
// relative size of the neglected terms.
BlaTable build_bla(const ReferenceOrbit& ref, int bailout, double dc_max, double eps, bool quadratic = false);

// The map applied to an offset in doubles.
inline ComplexValue apply_bla(const BlaTable& t, const BlaStep& s, ComplexValue dz, ComplexValue dc) {
  if (!t.quadratic) return s.a * dz + s.b * dc;
  return (s.a + s.c * dz + s.d * dc) * dz + (s.b + s.e * dc) * dc;
}

// The same with extended exponents (whose tables are linear).
inline FloatExpComplex apply_bla(const BlaTable&, const BlaStep& s, const FloatExpComplex& dz,
                                 const FloatExpComplex& dc) {
  return FloatExpComplex::from(s.a) * dz + FloatExpComplex::from(s.b) * dc;
}

}  // namespace deep

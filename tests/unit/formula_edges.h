// Where a formula's picture changes, found in MPFR: the views of the
// deep tests and benchmarks that show an edge at any depth.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/deep/mpfr_value.h"
#include "formulas/formulas.h"
#include "tests/unit/formula_oracle.h"

namespace formula_oracle {

// How the pixels take their point: the plane or a Julia frame (`julia` as
// the pixels take it, inverted already), inverted or not.
struct Mode {
  int formula;
  int jul = 0;
  int inv = 0;
  ComplexValue julia{0, 0};
  int maxit = 400;
};

inline OrbitParams params(const Mode& m, int filter = 0) {
  OrbitParams op;
  op.maxit = m.maxit;
  op.jul = m.jul;
  op.filter = filter;
  return op;
}

// The double pixel at p: its count (filter 0) or its colour.
inline int double_key(const Mode& m, ComplexValue p, int filter = 0) {
  ComplexValue z = p, c = m.jul ? m.julia : p;
  if (m.inv) {
    if (!m.jul) c = reciprocal(c);
    z = reciprocal(z);
  }
  const OrbitParams op = params(m, filter);
  Orbit o;
  o.z = z;
  o.c = c;
  o.n_color = 2;
  if (filter != 0) reset_filter_state(o, op);
  run_formula(m.formula, o, op);
  if (filter == 0) return o.n_color;
  Filter_Complete(o, op);
  return fold_colour(o.n_color, o.n_color_z);
}

inline Orbit0 oracle_at(const Mode& m, const OrbitParams& op, const Real& x, const Real& y) {
  Complex z{x, y};
  Complex c = m.jul ? Complex(m.julia) : z;
  if (m.inv) {
    const Complex one(ComplexValue{1, 0});
    if (!m.jul) c = one / c;
    z = one / z;
  }
  return run_formula_mp(m.formula, op, z, c);
}

inline int oracle_key(const Mode& m, const Real& x, const Real& y, int filter) {
  const Orbit0 o = oracle_at(m, params(m), x, y);
  return filter == 0 ? o.n_color : colour(o, m.formula, params(m), filter);
}

// A point within 0.085 * 2^-halvings (about 1e-23 for 72) of where the
// count (or the filter's colour) changes: the neighbours on a coarse double
// grid whose keys differ, the highest first, then halving the segment
// between them in MPFR. False when nothing changes on the grid.
inline bool key_edge(const Mode& m, int filter, deep::Mpfr& cx, deep::Mpfr& cy, int halvings = 72) {
  const int gw = 48, gh = 36;
  const double x0 = -2, y0 = -1.5, st = 4.0 / (gw - 1);
  int best = -1;
  ComplexValue a{0, 0}, b{0, 0};
  std::vector<int> n(gw * gh);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) n[y * gw + x] = double_key(m, {x0 + x * st, y0 + y * st}, filter);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x + 1 < gw; ++x) {
      const int u = n[y * gw + x], v = n[y * gw + x + 1];
      if (u != v && std::min(u, v) > best) {
        best = std::min(u, v);
        a = {x0 + x * st, y0 + y * st};
        b = {x0 + (x + 1) * st, y0 + y * st};
      }
    }
  if (best < 0) return false;
  precision = 256;
  Real ax(a.re), bx(b.re);
  const Real yy(a.im);
  const int na = oracle_key(m, ax, yy, filter);
  for (int i = 0; i < halvings; ++i) {
    Real mx = (ax + bx) * Real(0.5);
    if (oracle_key(m, mx, yy, filter) != na)
      bx = mx;
    else
      ax = mx;
  }
  cx = deep::Mpfr(256);
  cy = deep::Mpfr(256);
  mpfr_set(cx.get(), ax.get(), MPFR_RNDN);
  mpfr_set(cy.get(), yy.get(), MPFR_RNDN);
  return true;
}

}  // namespace formula_oracle

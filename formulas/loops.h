// The two loop shapes shared by the formulas, with the counting rules:
// n_color is incremented on every pass, also on the one that leaves.
//
// A step is a generic callable on the orbit's variables (s.z, s.z1 ... s.zd,
// s.d). Without a filter the loop runs on OrbitVars, a local copy that the
// compiler keeps in registers, and the record is written back once; with a
// filter the hook needs the record itself, so the loop runs on it.
#pragma once

#include "filters/filters.h"
#include "orbit/orbit.h"

// The variables a formula loop reads and writes.
struct OrbitVars {
  ComplexValue z, z1, z2, z3, z4, z5, z8, z12, zd;
  double d;
  int n_color;

  explicit OrbitVars(const Orbit& o)
      : z(o.z), z1(o.z1), z2(o.z2), z3(o.z3), z4(o.z4), z5(o.z5), z8(o.z8), z12(o.z12), zd(o.zd),
        d(o.d), n_color(o.n_color) {}
  void store(Orbit& o) const {
    o.z = z;
    o.z1 = z1;
    o.z2 = z2;
    o.z3 = z3;
    o.z4 = z4;
    o.z5 = z5;
    o.z8 = z8;
    o.z12 = z12;
    o.zd = zd;
    o.d = d;
    o.n_color = n_color;
  }
  double sum_sqrs_z() const { return sum_sqrs(z); }
  double sum_sqrs_z3() const { return sum_sqrs(z3); }
  double sum_sqrs_zd() const { return sum_sqrs(zd); }
};

// The hook of the plain loops: nothing.
struct NoHook {
  template <class S>
  void operator()(S&, const OrbitParams&) const {}
};

// Both shapes return true when they stopped on the abort flag (checked
// every kAbortStride passes); the orbit is then unfinished.
//
// Escape passes: run while sum_sqrs_z() < bailout; the hook comes after the
// step. The formulas pass Do_Filter or NoHook; a test can pass a recorder.
template <class S, class Step, class Hook>
inline bool escape_passes(S& s, const OrbitParams& p, Step&& step, Hook&& hook) {
  const double bail = static_cast<double>(p.bailout);
  const int maxit = p.maxit;
  int lim = next_checkpoint(s.n_color, maxit);
  for (;;) {
    const int k = s.n_color;
    s.n_color = k + 1;
    if (!(k < lim)) {
      if (!(k < maxit)) break;
      if (abort_requested(p)) return true;
      lim = next_checkpoint(k, maxit);
    }
    if (!(s.sum_sqrs_z() < bail)) break;
    step(s);
    hook(s, p);
  }
  return false;
}

// Convergence passes: run while minsize < d < maxsize; the step stores the
// step (z3 or zd) and d itself.
template <class S, class Step, class Hook>
inline bool convergence_passes(S& s, const OrbitParams& p, Step&& step, Hook&& hook) {
  const int maxit = p.maxit;
  const double minsize = p.minsize, maxsize = p.maxsize;
  int lim = next_checkpoint(s.n_color, maxit);
  for (;;) {
    const int k = s.n_color;
    s.n_color = k + 1;
    if (!(k < lim)) {
      if (!(k < maxit)) break;
      if (abort_requested(p)) return true;
      lim = next_checkpoint(k, maxit);
    }
    if (!(minsize < s.d && s.d < maxsize)) break;
    step(s);
    hook(s, p);
  }
  return false;
}

template <bool Filtered, class Step>
inline void escape_loop(Orbit& o, const OrbitParams& p, Step step) {
  if constexpr (Filtered) {
    o.aborted = escape_passes(o, p, step, Do_Filter);
  } else {
    OrbitVars v(o);
    o.aborted = escape_passes(v, p, step, NoHook{});
    v.store(o);
  }
}

template <bool Filtered, class Step>
inline void convergence_loop(Orbit& o, const OrbitParams& p, Step step) {
  if constexpr (Filtered) {
    o.aborted = convergence_passes(o, p, step, Do_Filter);
  } else {
    OrbitVars v(o);
    o.aborted = convergence_passes(v, p, step, NoHook{});
    v.store(o);
  }
}

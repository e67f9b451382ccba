// Views at any depth for the deep tests, set as the explorer sets them from
// a decimal centre and a magnification.
#pragma once

#include <gtest/gtest.h>

#include "explorer/core/navigation.h"
#include "fractal/deep_state.h"

// The start-up values on a 640 x 480 screen with a w x h bitmap.
inline FractalState screen_state(int w, int h) {
  FractalState s;
  set_start_values(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  s.WIDTH_BM = w;
  s.HEIGTH_BM = h;
  box_coordinates(s);
  return s;
}

// s at magnification mag around (x, y): the exact centre, the
// magnification, then adjust_coords.
inline FractalState at_deep_view(FractalState s, const char* x, const char* y, const char* mag) {
  BigFloat cx, cy;
  ScaledDouble m;
  EXPECT_TRUE(parse_big(x, cx) && parse_big(y, cy) && parse_scaled(mag, m)) << x << " " << y << " " << mag;
  put_mid(s, cx, cy, true);
  put_magnification(s, m, true);
  adjust_coords(s);
  copy_view_to_pending(s);
  return s;
}

// |a - b| in units of `unit` (a double-precision estimate).
inline double distance_in(const BigFloat& a, const BigFloat& b, const ScaledDouble& unit) {
  BigFloat d(4096);
  mpfr_sub(d.get(), a.get(), b.get(), MPFR_RNDN);
  mpfr_abs(d.get(), d.get(), MPFR_RNDN);
  const ScaledDouble sd = ScaledDouble::from_big(d);
  return divide(sd, unit.abs()).to_double();
}

// The plane point of position k of n pixels across the view r (the row axis
// when y), at 4096 bits.
inline BigFloat pixel_point(const DeepRect& r, double k, int n, bool y) {
  const BigFloat& c = y ? r.cy : r.cx;
  const ScaledDouble& ext = y ? r.h : r.w;
  BigFloat p = ext.to_big(4096);
  mpfr_mul_d(p.get(), p.get(), k - (n - 1) / 2.0, MPFR_RNDN);
  mpfr_div_si(p.get(), p.get(), n - 1, MPFR_RNDN);
  mpfr_add(p.get(), p.get(), c.get(), MPFR_RNDN);
  return p;
}

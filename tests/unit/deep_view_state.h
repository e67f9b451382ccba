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

// The explorer's state after start-up, for render and file tests.
#pragma once

#include "fractal/fractal_state.h"
#include "panel/core/dialog_fields.h"

// The explorer's state after start-up on a 640 x 480 screen, with the
// bitmap resized to w x h (the view stays, as with the size keys).
inline FractalState startup_state(int w = 320, int h = 240) {
  FractalState s;
  set_start_values(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  apply_dialog_fields(s, DialogFields{}, 0);
  s.WIDTH_BM = w;
  s.HEIGTH_BM = h;
  box_coordinates(s);
  return s;
}

// The start-up values with the dialog's fields applied, no screen set.
inline FractalState dialog_start_state() {
  FractalState s;
  set_start_values(s);
  apply_dialog_fields(s, DialogFields{}, 0);
  return s;
}

// The start-up values on a 640 x 480 screen, the dialog's fields not applied.
inline FractalState screen_start_state() {
  FractalState s;
  set_start_values(s);
  s.WIDTH = 640;
  s.HEIGTH = 480;
  box_coordinates(s);
  return s;
}

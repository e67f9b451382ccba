// The start-up view of one formula at a bench size, no screen set.
#pragma once

#include "fractal/fractal_state.h"

namespace bench {

inline FractalState formula_state(int formula, int maxit, int w, int h) {
  FractalState s;
  set_start_values(s);
  s.formula = formula;
  s.maxit = maxit;
  s.WIDTH_BM = w;
  s.HEIGTH_BM = h;
  box_coordinates(s);
  return s;
}

}  // namespace bench

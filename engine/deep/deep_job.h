// A view too fine for doubles, as the deep renderer takes it: the centre in
// MPFR, the plane step between columns and rows with extended exponents.
#pragma once

#include "engine/deep/floatexp.h"
#include "engine/deep/mpfr_value.h"
#include "fractal/deep_view.h"
#include "orbit/orbit.h"

namespace deep {

struct DeepJob {
  int formula = 1;  // 01, 10, 11, 12 or 13
  int maxcol = 0, maxrow = 0;
  // Column c, row r stands for centre + ((c - (maxcol-1)/2) * spacing_x,
  // (r - (maxrow-1)/2) * spacing_y): the point minx + c * deltax of the
  // double renderer, with minx = centre - width/2.
  Mpfr centre_x, centre_y;
  FloatExp spacing_x, spacing_y;
  int bInvert = 0;
  // Julia frames (op.jul != 0): the constant every pixel iterates with, as
  // the double renderer would set it up (inverted, or carried, already).
  ComplexValue julia{0, 0};
  // The same constant at full precision, when the view holds it so (a
  // Julia frame made from a deep view); the pixels' c is still `julia`.
  bool julia_exact = false;
  Mpfr julia_x, julia_y;
  OrbitParams op;
};

}  // namespace deep

// Complex logarithm, cosine and sine of z, and the parts of the sine of z4,
// with the hyperbolic functions written out through exp.
#include <cmath>

#include "formulas/formulas.h"

ComplexValue clog(const Orbit& o) {
  const double x = o.z.re, y = o.z.im;
  return {std::log(std::sqrt(x * x + y * y)), std::atan2(y, x)};
}

ComplexValue ccos(const Orbit& o) {
  const double x = o.z.re, e = std::exp(o.z.im);
  return {0.5 * (e + 1 / e) * std::cos(x), (-std::sin(x) * 0.5) * (e - 1 / e)};
}

ComplexValue csin(const Orbit& o) {
  const double x = o.z.re, e = std::exp(o.z.im);
  return {0.5 * (e + 1 / e) * std::sin(x), (std::cos(x) * 0.5) * (e - 1 / e)};
}

double real_csin_z4(const Orbit& o) {
  const double x = o.z4.re, e = std::exp(o.z4.im);
  return 0.5 * (e + 1 / e) * std::sin(x);
}

double imag_csin_z4(const Orbit& o) {
  const double x = o.z4.re, e = std::exp(o.z4.im);
  return (std::cos(x) * 0.5) * (e - 1 / e);
}

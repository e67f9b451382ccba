// Placeholders until the filter rules are built: the hook and the completion
// change nothing.
#include <cmath>

#include "filters/filters.h"

void Do_Filter(Orbit&, const OrbitParams&) {}
void Filter_Complete(Orbit&, const OrbitParams&) {}

int trunc_to_int(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return kUndefinedColour;
  return static_cast<int>(v);
}

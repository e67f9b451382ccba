// Formula 00, the test pattern: nested diamonds around c = 0, one count per
// 1/64 of |re(c)| + |im(c)|. No loop; z is not touched.
#include <cmath>

#include "filters/filters.h"
#include "formulas/formula_impl.h"

namespace {

template <bool Filtered>
void test_pattern(Orbit& o, const OrbitParams& p) {
  o.xtot = 0.015625;
  o.ytot = 0.015625;
  const double a = std::fabs(o.c.re / o.xtot);
  const double q = o.c.im / o.ytot;
  const double v = q >= 0 ? a + q : a - q;
  // An inverted view reaches infinities and 0/0; trunc_to_int is defined there.
  o.n_color = trunc_to_int(v);
  if constexpr (Filtered) Do_Filter(o, p);
}

}  // namespace

KELVO_DEFINE_FORMULA(00, test_pattern)

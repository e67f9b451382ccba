// Placeholders for the formulas that are not built yet: they leave n_color
// at 2.
#include "formulas/formula_impl.h"

namespace {
template <bool Filtered>
void not_built(Orbit&, const OrbitParams&) {}
}  // namespace

KELVO_DEFINE_FORMULA(00, not_built)
KELVO_DEFINE_FORMULA(02, not_built)
KELVO_DEFINE_FORMULA(03, not_built)
KELVO_DEFINE_FORMULA(04, not_built)
KELVO_DEFINE_FORMULA(05, not_built)
KELVO_DEFINE_FORMULA(06, not_built)
KELVO_DEFINE_FORMULA(07, not_built)
KELVO_DEFINE_FORMULA(08, not_built)
KELVO_DEFINE_FORMULA(09, not_built)
KELVO_DEFINE_FORMULA(10, not_built)
KELVO_DEFINE_FORMULA(11, not_built)
KELVO_DEFINE_FORMULA(12, not_built)
KELVO_DEFINE_FORMULA(13, not_built)
KELVO_DEFINE_FORMULA(14, not_built)
KELVO_DEFINE_FORMULA(15, not_built)
KELVO_DEFINE_FORMULA(16, not_built)
KELVO_DEFINE_FORMULA(17, not_built)
KELVO_DEFINE_FORMULA(18, not_built)
KELVO_DEFINE_FORMULA(19, not_built)
KELVO_DEFINE_FORMULA(20, not_built)
KELVO_DEFINE_FORMULA(21, not_built)
KELVO_DEFINE_FORMULA(22, not_built)
KELVO_DEFINE_FORMULA(23, not_built)
KELVO_DEFINE_FORMULA(24, not_built)
KELVO_DEFINE_FORMULA(25, not_built)
KELVO_DEFINE_FORMULA(26, not_built)
KELVO_DEFINE_FORMULA(27, not_built)
KELVO_DEFINE_FORMULA(28, not_built)
KELVO_DEFINE_FORMULA(29, not_built)
KELVO_DEFINE_FORMULA(30, not_built)
KELVO_DEFINE_FORMULA(31, not_built)
KELVO_DEFINE_FORMULA(32, not_built)
KELVO_DEFINE_FORMULA(33, not_built)
KELVO_DEFINE_FORMULA(34, not_built)
KELVO_DEFINE_FORMULA(35, not_built)

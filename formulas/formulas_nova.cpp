// Nova and Newton-variation maps (02, 05 to 09) in the convergence loop: the
// colour is how fast the orbit settles (entries in formula_defs.h, steps in
// steps-inl.h).
//
// In Julia mode formulas 02, 07, 08 and 09 keep the pixel's start value, as
// 06 does: with c the same for every pixel, a fixed start value would give
// every pixel the same orbit and the picture one colour.
#include "formulas/scalar_steps.h"

KELVO_DEFINE_FROM_DEFS(02)
KELVO_DEFINE_FROM_DEFS(05)
KELVO_DEFINE_FROM_DEFS(06)
KELVO_DEFINE_FROM_DEFS(07)
KELVO_DEFINE_FROM_DEFS(08)
KELVO_DEFINE_FROM_DEFS(09)

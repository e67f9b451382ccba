// Maps with a memory of the previous value: Ushiki's Phoenix (03) and the
// Phoenix maps 15 to 17. All four give c and/or z a quarter turn at entry
// (formula_defs.h); the turned c stays in o.c, which the renderer carries to
// the next pixel.
#include "formulas/scalar_steps.h"

KELVO_DEFINE_FROM_DEFS(03)
KELVO_DEFINE_FROM_DEFS(15)
KELVO_DEFINE_FROM_DEFS(16)
KELVO_DEFINE_FROM_DEFS(17)

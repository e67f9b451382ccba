// Escape-time maps on z alone: formula 04, the powers 10 to 13, and the
// two-term recurrence 14 (steps in steps-inl.h).
#include "formulas/scalar_steps.h"

KELVO_DEFINE_FROM_DEFS(04)
KELVO_DEFINE_FROM_DEFS(10)
KELVO_DEFINE_FROM_DEFS(11)
KELVO_DEFINE_FROM_DEFS(12)
KELVO_DEFINE_FROM_DEFS(13)
KELVO_DEFINE_FROM_DEFS(14)

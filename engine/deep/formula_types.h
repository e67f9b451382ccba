// The definition (formula_defs.h) and the generic step (steps-inl.h) of an
// iterating formula by number, for the deep renderer's MPFR code.
#pragma once

#include "formulas/scalar_steps.h"

namespace deep {

// Calls fn(F{}, Step{}) for formulas 02 to 35 and returns true; false (fn
// not called) for the others.
template <class Fn>
bool with_formula_types(int formula, Fn&& fn) {
  switch (formula) {
#define KELVO_DEEP_TYPES(NN)                                           \
  case 1##NN - 100:                                                    \
    fn(formula_defs::F##NN{}, scalar_steps::steps::Step##NN{});        \
    return true;
    KELVO_DEEP_TYPES(02) KELVO_DEEP_TYPES(03) KELVO_DEEP_TYPES(04) KELVO_DEEP_TYPES(05) KELVO_DEEP_TYPES(06)
    KELVO_DEEP_TYPES(07) KELVO_DEEP_TYPES(08) KELVO_DEEP_TYPES(09) KELVO_DEEP_TYPES(10) KELVO_DEEP_TYPES(11)
    KELVO_DEEP_TYPES(12) KELVO_DEEP_TYPES(13) KELVO_DEEP_TYPES(14) KELVO_DEEP_TYPES(15) KELVO_DEEP_TYPES(16)
    KELVO_DEEP_TYPES(17) KELVO_DEEP_TYPES(18) KELVO_DEEP_TYPES(19) KELVO_DEEP_TYPES(20) KELVO_DEEP_TYPES(21)
    KELVO_DEEP_TYPES(22) KELVO_DEEP_TYPES(23) KELVO_DEEP_TYPES(24) KELVO_DEEP_TYPES(25) KELVO_DEEP_TYPES(26)
    KELVO_DEEP_TYPES(27) KELVO_DEEP_TYPES(28) KELVO_DEEP_TYPES(29) KELVO_DEEP_TYPES(30) KELVO_DEEP_TYPES(31)
    KELVO_DEEP_TYPES(32) KELVO_DEEP_TYPES(33) KELVO_DEEP_TYPES(34) KELVO_DEEP_TYPES(35)
#undef KELVO_DEEP_TYPES
    default: return false;
  }
}

}  // namespace deep

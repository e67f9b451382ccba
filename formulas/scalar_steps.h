// The scalar formulas from their definitions (formula_defs.h) and their
// generic steps (steps-inl.h) with doubles: the entry part, then the loop
// shape with the step, with or without the filter hook.
#pragma once

#include "orbit/complex.h"
#include "formulas/formula_defs.h"
#include "formulas/formula_impl.h"
#include "formulas/loops.h"

// The number policy of the scalar steps: plain ComplexValue.
struct ScalarNum {
  using C = ComplexValue;
  static constexpr ComplexValue k(ComplexValue v) { return v; }
};

namespace scalar_steps {
#include "formulas/steps-inl.h"
}  // namespace scalar_steps

template <class F, class Step>
struct FormulaFromDefs {
  template <bool Filtered>
  static void run(Orbit& o, const OrbitParams& p) {
    F::entry(o, p);
    const auto k = F::consts(o);
    auto step = [k](auto& s) { Step::template step<ScalarNum>(s, k.k); };
    if constexpr (F::kShape == Shape::Escape)
      escape_loop<Filtered>(o, p, step);
    else
      convergence_loop<Filtered>(o, p, step);
  }
};

#define KELVO_DEFINE_FROM_DEFS(NN)                                                                   \
  void Formula_##NN##_plain(Orbit& o, const OrbitParams& p) {                                        \
    FormulaFromDefs<formula_defs::F##NN, scalar_steps::steps::Step##NN>::run<false>(o, p);         \
  }                                                                                                  \
  void Formula_##NN##_filtered(Orbit& o, const OrbitParams& p) {                                     \
    FormulaFromDefs<formula_defs::F##NN, scalar_steps::steps::Step##NN>::run<true>(o, p);          \
  }

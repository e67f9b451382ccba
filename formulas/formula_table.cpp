#include "formulas/formula_impl.h"
#include "formulas/formulas.h"

namespace {
#define KELVO_PLAIN_ENTRY(NN) &Formula_##NN##_plain,
#define KELVO_FILTERED_ENTRY(NN) &Formula_##NN##_filtered,
const FormulaFn plain_table[kFormulaCount] = {KELVO_FORMULAS(KELVO_PLAIN_ENTRY)};
const FormulaFn filtered_table[kFormulaCount] = {KELVO_FORMULAS(KELVO_FILTERED_ENTRY)};
}  // namespace

FormulaFn formula_function(int formula, bool filtered) {
  if (formula < 0 || formula >= kFormulaCount) return nullptr;
  return filtered ? filtered_table[formula] : plain_table[formula];
}

void run_formula(int formula, Orbit& o, const OrbitParams& p) {
  if (FormulaFn fn = formula_function(formula, p.filter != 0)) fn(o, p);
}

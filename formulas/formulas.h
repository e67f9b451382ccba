// The 36 iteration formulas. Each one runs its entry part and its loop on the
// orbit record; the renderer has already set z, c, n_color = 2 and the
// accumulators.
#pragma once

#include "orbit/orbit.h"

constexpr int kFormulaCount = 36;

using FormulaFn = void (*)(Orbit&, const OrbitParams&);

extern const char* const formula_strings[kFormulaCount];

// The formula for `formula`, specialised on whether a filter hook is active
// (filter != 0). nullptr for numbers outside 0..35: such pixels run nothing.
FormulaFn formula_function(int formula, bool filtered);

// Runs formula `formula` on o (nothing for an unknown number).
void run_formula(int formula, Orbit& o, const OrbitParams& p);

// Helpers of the library that no current formula calls.
ComplexValue clog(const Orbit& o);
ComplexValue ccos(const Orbit& o);
ComplexValue csin(const Orbit& o);
double real_csin_z4(const Orbit& o);
double imag_csin_z4(const Orbit& o);

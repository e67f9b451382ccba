// Wiring between the formula files and the dispatch table. Every formula is
// built twice, with and without the filter hook, so that a render without a
// filter pays nothing for it.
#pragma once

#include "orbit/orbit.h"

#define KELVO_FORMULAS(X) X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35)

#define KELVO_DECLARE_FORMULA(NN)                               \
  void Formula_##NN##_plain(Orbit& o, const OrbitParams& p);    \
  void Formula_##NN##_filtered(Orbit& o, const OrbitParams& p);
KELVO_FORMULAS(KELVO_DECLARE_FORMULA)

// impl is a function template <bool Filtered> (Orbit&, const OrbitParams&).
#define KELVO_DEFINE_FORMULA(NN, impl)                                                    \
  void Formula_##NN##_plain(Orbit& o, const OrbitParams& p) { impl<false>(o, p); }       \
  void Formula_##NN##_filtered(Orbit& o, const OrbitParams& p) { impl<true>(o, p); }

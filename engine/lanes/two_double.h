// The two-double route: every formula's steps (formulas/steps-inl.h) and
// entry (formulas/formula_defs.h) on two-double numbers (orbit/two_double.h),
// for views past double precision down to a pixel spacing of about 2^-95 of
// their largest coordinate. The pixels run on the vector lanes, one pixel a
// lane, on every instruction set (Highway, picked at run time). The counting
// rules, the orbit tests and the filters are the double formulas': the tests
// and the filter hook see z rounded to doubles.
#pragma once

#include <atomic>

#include "engine/lanes/lanes.h"
#include "orbit/orbit.h"
#include "orbit/two_double.h"

struct TwoDoubleJob {
  int formula = 0;
  bool filtered = false;  // op.filter != 0
  int maxcol = 0, maxrow = 0;
  // Column c, row r stands for centre + ((c - (maxcol-1)/2) * step_x,
  // (r - (maxrow-1)/2) * step_y), then 1/z where bInvert is set.
  TwoDouble centre_x, centre_y;
  double step_x = 0, step_y = 0;
  int bInvert = 0;
  // The constant of a Julia frame (op.jul != 0) as the pixels take it
  // (inverted, or carried, already).
  TwoDoubleComplex julia;
  OrbitParams op;
};

// The record a formula's entry runs on (formula_defs.h) in two-double.
struct TwoDoubleEntry {
  TwoDoubleComplex z, c, c1, z2;
  double d = 0;
};

// The formulas this route renders: all 36.
bool two_double_covers(int formula);

// The pixel's start value z and constant c, before the formula's entry.
void two_double_start(const TwoDoubleJob& job, int col, int row, TwoDoubleComplex& z, TwoDoubleComplex& c);

// The constant the pixel leaves (its c after the formula's entry, rounded
// to doubles), as compute_pixel leaves it.
ComplexValue two_double_constant(const TwoDoubleJob& job, int col, int row);

// Computes the pixels px[0..n), writing each colour index (0..254) to
// out[i]; stops on `abort` (looked at every few thousand steps), leaving
// out[i] = 255 for the pixels not finished. Returns how many finished;
// adds the steps the finished pixels made to *steps_made when given.
int two_double_compute(const TwoDoubleJob& job, const PixelPos* px, int n, unsigned char* out,
                       const std::atomic<bool>* abort, long long* steps_made = nullptr);

// The instruction set the route runs on ("AVX2", "AVX3", ...).
const char* two_double_unit();

// The program-wide fractal state: the view and its copies, the Julia state,
// the selectors and parameters, the geometry, the flags and the render
// progress. One instance (`state`) serves the explorer; the core routines
// take the state they work on by reference so tests can build their own.
#pragma once

#include "fractal/deep_view.h"
#include "orbit/complex.h"
#include "palettes/palettes.h"

struct FractalState {
  // View of the plane; row 0 lies on miny (the top of the screen).
  double minx = 0, maxx = 0, miny = 0, maxy = 0;
  double minx_new = 0, maxx_new = 0, miny_new = 0, maxy_new = 0;      // pending (zoom box)
  double minx_save = 0, maxx_save = 0, miny_save = 0, maxy_save = 0;  // undo copy
  double CRMID = 0, CIMID = 0;
  double dMagnification = 1.0;
  double rx_ratio = 7.0 / 6.0, ry_ratio = 7.0 / 8.0;
  // The same view at any depth (fractal/deep_state.h).
  DeepView deep;
  // Perturbed views check each pixel's count against a bound on its
  // rounding error and count again in MPFR those it leaves in doubt
  // (engine/deep/verified.h). Not a parameter of the file.
  bool deep_verified = false;
  // Past doubles every pixel is iterated in MPFR at the view's precision,
  // whatever faster route the view has (slow: a check on those). Not a
  // parameter of the file.
  bool deep_mpfr = false;
  // What the render in progress (or the last) counted again, and how many
  // of those stayed uncertain: for the progress line.
  long long deep_recomputed = 0, deep_uncertain = 0;

  // Julia mode and the carried constant.
  int jul = 0;
  int jul_save = 0;
  double CRMID_JUL = 0, CIMID_JUL = 0;
  ComplexValue c{0, 0};
  int bInvert = 0;

  // Selectors and parameters.
  int formula = 1;
  int filter = 0;
  int pallete_type = 0;
  int maxit = 256;
  int bailout = 4;
  double dStrands = 0.1;
  double dFactor = 1.0, dFactor_2 = 1.0;
  int m_lower = 32, m_upper = 96;
  int nRedStart = 73, nGrnStart = 57, nBluStart = 86;
  int redStep = 2, grnStep = 2, bluStep = 3;

  // Geometry in pixels.
  int WIDTH_BM = 320, HEIGTH_BM = 240;
  int WIDTH_R = 320, HEIGTH_R = 240;
  int WIDTH_INIT = 320, HEIGTH_INIT = 240;
  int WIDTH = 640, HEIGTH = 480;
  int maxcol = 320, maxrow = 240;
  int LEFT = 0, TOP = 0, RIGHT = 0, BOTTOM = 0;
  int itab = 20;
  // Rows FIT_TOP .. FIT_TOP + FIT_ROWS - 1 hold the frame when the explorer
  // fits its window (FIT_ROWS > 0): the frame is centred in them instead of
  // on the screen, where it fits.
  int FIT_TOP = 0, FIT_ROWS = 0;

  // Flags (-1 true, except jul and bInvert which store 1).
  int bitmap_Created = 0;
  int bStartup = -1;
  int bLoading_prx = 0;
  int bDialog_Mode = 0;
  int ret = 0;  // how the parameter dialog was closed

  // Current picture path. Held whole: the file selector writes up to
  // kPathCapacity bytes, as the library's own file_select does.
  static constexpr int kPathCapacity = 1024;
  char cname[kPathCapacity] = "StartUp.pcx";
  char cstr[200] = "";

  // Render progress, visible in the progress line.
  int kr = 0, kc = 0, row = 0, col = 0;
  double num_pixls = 0, max_pixls = 0;
  double deltax = 0, deltay = 0;
  double maxsize = 1e20, minsize = 1e-20, dif_test = 0.001;

  // Status display copies.
  double dl = 0, dt = 0, dr = 0, db = 0;
  int text_pixels = 15, this_line = 15;

  // Fractal palette and the colour-cycling directions.
  Palette pallete{};
  int redFwd = -1, grnFwd = -1, bluFwd = -1;

  MixParams mix() const { return {nRedStart, nGrnStart, nBluStart, redStep, grnStep, bluStep}; }
};

// Steps 1 to 6 of start-up: the start values, the view widened to the
// frame's aspect, copied into the pending and undo copies.
void set_start_values(FractalState& s);

// Frame geometry: maxcol/maxrow from the bitmap, the frame centred on the
// screen (or in the fitted rows, where they hold it).
void box_coordinates(FractalState& s);

// Rebuilds the view from the centre, dMagnification and the bitmap's shape,
// and copies it into the undo copy.
void adjust_coords(FractalState& s);

// Copies the view into dl/dt/dr/db and recomputes rx_ratio, ry_ratio (from
// the frame) and dMagnification (from the view), as every redraw does.
void refresh_status_values(FractalState& s);

// Aspect factors of a width and height: (1 + w/h) / 2 and (1 + h/w) / 2.
void aspect_ratios(double w, double h, double& rx_ratio, double& ry_ratio);

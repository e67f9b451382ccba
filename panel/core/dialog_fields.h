// The parameter dialog's edit buffers and list selections, and the rules
// that move values between them and the fractal state. The Allegro dialog
// points its edit rows at these buffers.
#pragma once

#include "explorer/core/fractal_state.h"

struct DialogFields {
  char the_width[20] = "320";
  char the_heigth[20] = "240";
  char the_bailout[20] = "4";
  char the_redStart[4] = "73";
  char the_grnStart[4] = "57";
  char the_bluStart[4] = "86";
  char the_redStep[4] = "2";
  char the_grnStep[4] = "2";
  char the_bluStep[4] = "3";
  char the_Strands[25] = ".1";
  char the_Factor_1[25] = "1.0";
  char the_Factor_2[25] = "1.0";
  char the_Julia_X[25] = "0";
  char the_Julia_Y[25] = "0";
  char the_J_Mode[4] = "0";
  char the_Mid_X[25] = "0";
  char the_Mid_Y[25] = "0";
  char the_Lower[4] = "32";
  char the_Upper[4] = "96";
  // Selected rows of the formula, filter and palette lists (their d1).
  int list_formula = 1;
  int list_filter = 0;
  int list_pallete = 0;
};

// How do_dialog ended: row numbers of the buttons, -1 for Esc, 1 when a menu
// callback closed the dialog, 0 for the start-up pass.
constexpr int kDialogDraw = 2;
constexpr int kDialogCancel = 3;
constexpr int kDialogPallete = 4;

enum class DialogApplied { Nothing, Colours, Everything };

// Applies the fields for the exit code `ret`: Cancel applies nothing,
// Pallete the colours only, everything else all fields, the screen fit and
// adjust_coords (and marks the bitmap as not created). The caller then
// regenerates the palette and clears the screen.
DialogApplied apply_dialog_fields(FractalState& s, const DialogFields& f, int ret);

// State to fields (Width and Heigth are never written).
void update_gui_fields(const FractalState& s, DialogFields& f);

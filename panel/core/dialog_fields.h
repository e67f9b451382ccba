// The parameter dialog's edit buffers and list selections, and the rules
// that move values between them and the fractal state. The Allegro dialog
// points its edit rows at these buffers.
#pragma once

#include <string>

#include "fractal/deep_view.h"
#include "fractal/fractal_state.h"

// An integer whose decimal text does not fit its field. The field then
// shows kHeldText, and as long as it still does, applying the field keeps
// the value itself instead of reading the text.
struct HeldInt {
  bool active = false;
  int value = 0;
};
inline constexpr char kHeldText[] = "***";

// A centre field as update_gui wrote it: the text and the exact value it
// stands for. Applying a field that still shows this text keeps the value
// exactly, whatever the text's own precision; a typed text is read at the
// precision it was typed with.
struct HeldCentre {
  bool active = false;
  std::string text;
  double value = 0;
  BigFloat exact;
};

// Capacity of the Mid X and Mid Y buffers: the exact centre of a view down
// to a width of about 1e-16000. A longer text shows as kHeldText.
constexpr std::size_t kCentreFieldCapacity = 16384;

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
  char the_Mid_X[kCentreFieldCapacity] = "0";
  char the_Mid_Y[kCentreFieldCapacity] = "0";
  char the_Lower[4] = "32";
  char the_Upper[4] = "96";
  // Selected rows of the formula, filter and palette lists (their d1). They
  // carry the state's numbers as they are, also outside the tables; only
  // the list box on the screen shows the nearest row (display_row).
  int list_formula = 1;
  int list_filter = 0;
  int list_pallete = 0;
  // Values too long for the four-byte fields.
  HeldInt held_redStart, held_grnStart, held_bluStart;
  HeldInt held_redStep, held_grnStep, held_bluStep;
  HeldInt held_J_Mode, held_Lower, held_Upper;
  HeldCentre held_Mid_X, held_Mid_Y;
  // The Julia constant as written in Julia mode: kept exactly while shown.
  HeldCentre held_Julia_X, held_Julia_Y;
  // The bitmap size as update_gui wrote it. While both fields still show
  // it, applying them keeps the bitmap and its frame as they are (a big
  // bitmap keeps the frame it is shown in).
  bool size_written = false;
  std::string written_width, written_heigth;
};

// How do_dialog ended: row numbers of the buttons, -1 for Esc, 1 when a menu
// callback closed the dialog, 0 for the start-up pass.
constexpr int kDialogDraw = 2;
constexpr int kDialogCancel = 3;
constexpr int kDialogPallete = 4;

// Bitmap sizes the dialog accepts: each side 1 to kMaxSide and at most
// kMaxPixels in all. The 8-bit bitmap then stays within 32 MiB and every
// product of two sizes that the explorer forms fits an int.
constexpr int kMaxSide = 8192;
constexpr long long kMaxPixels = 8192LL * 4096;

enum class SizeCheck { Ok, BadWidth, BadHeigth, TooManyPixels };
SizeCheck check_bitmap_size(int width, int heigth);

enum class DialogApplied { Nothing, Colours, Everything };

struct DialogOutcome {
  DialogApplied applied = DialogApplied::Nothing;
  // Not Ok: the Width and Heigth asked for (below) were refused and the
  // bitmap and frame sizes stayed as they were; the rest was applied.
  SizeCheck size = SizeCheck::Ok;
  int width = 0, heigth = 0;
};

// Applies the fields for the exit code `ret`: Cancel applies nothing,
// Pallete the colours only, everything else all fields, the screen fit and
// adjust_coords (and marks the bitmap as not created). The caller then
// regenerates the palette and clears the screen.
DialogOutcome apply_dialog_fields(FractalState& s, const DialogFields& f, int ret);

// After a refused size: the Width and Heigth fields show the size in force.
void reset_size_fields(const FractalState& s, DialogFields& f);

// The three alert lines that explain a refused size (empty for Ok).
struct AlertLines {
  char line[3][64];
};
AlertLines size_refusal_lines(const DialogOutcome& o, const FractalState& s);

// State to fields; Width and Heigth show the bitmap size in force. Julia X and Julia Y
// keep c exactly while they show what was written. Mid X and Mid Y show
// "%f" (the exponent form when that is too long), as long as that text
// places the centre within half a pixel of the bitmap; otherwise the exact
// centre, every digit of it.
void update_gui_fields(const FractalState& s, DialogFields& f);

// The conversions of the fields: atoi's and atof's reading of a text
// (leading blanks, sign, digits up to the first other character; no number
// gives 0), with integers beyond the int range clamped to it.
int field_to_int(const char* text);
double field_to_double(const char* text);

// The row a list box of `count` rows shows for the selection `value`.
int display_row(int value, int count);

// The parameter dialog with its Options menu and the about box. At start-up
// the dialog shows nothing and applies the fields' initial texts as "Draw"
// would.
#include <cstdlib>

#include "filters/filters.h"
#include "formulas/formulas.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

#define KELVO_TITLE_AUTHOR_STR "kelvo fractal explorer, by the kelvo developers"
#define KELVO_VERSION_DATE_STR "Version 1.0, December 2026"
#define KELVO_BUF_01_STR "On the web: the kelvo project repository"

namespace {

char* text(const char* s) { return const_cast<char*>(s); }

// The library's list protocol over a name table; rows past the table (which
// the library never asks for) read as empty.
char* list_text(const char* const* names, int count, int index, int* list_size) {
  if (index < 0) {
    *list_size = count;
    return nullptr;
  }
  return text(index < count ? names[index] : "");
}

// d_edit_proc limits a field by characters, but in the library's UTF-8 text
// a character can take up to four bytes, and the buffers hold one byte per
// character: typing accented letters would overflow them. The fields hold
// numbers, so only ASCII is let in.
int ascii_edit_proc(int msg, DIALOG* d, int c) {
  if (msg == MSG_UCHAR && (c < 0 || c > 127)) return D_USED_CHAR;
  return d_edit_proc(msg, d, c);
}

DIALOG button_row(int x, const char* label) {
  return {d_button_proc, x, 400, 60, 20, 255, 0, 0, D_EXIT, 0, 0, text(label), nullptr, nullptr};
}
DIALOG list_row(int x, int y, int w, int h, int d1, char* (*getter)(int, int*)) {
  return {legible_list_proc, x, y, w, h, 255, 0, 0, 0, d1, 0, reinterpret_cast<void*>(getter), nullptr, nullptr};
}
DIALOG label_row(int x, int y, int w, const char* label) {
  return {d_text_proc, x, y, w, 15, 255, 240, 0, 0, 0, 0, text(label), nullptr, nullptr};
}
template <std::size_t N>
DIALOG edit_row(int x, int y, int w, char (&buffer)[N]) {
  static_assert(N == 4 || (N >= 17 && N <= 25), "a field's buffer holds its most characters and the zero");
  return {ascii_edit_proc, x, y, w, 15, 255, 0, 0, 0, N == 4 ? 3 : 16, 0, buffer, nullptr, nullptr};
}
// The library starts an edit field with its cursor after the last
// character and scrolls the text so that the cursor shows: a long centre
// would show only its last digits. With the cursor at the start the field
// shows the sign, the point and the leading digits.
int from_start_edit_proc(int msg, DIALOG* d, int c) {
  const int r = ascii_edit_proc(msg, d, c);
  if (msg == MSG_START) d->d2 = 0;
  return r;
}

// The centre fields take every digit of a deep centre; the library scrolls
// the text within the field.
template <std::size_t N>
DIALOG centre_row(int x, int y, int w, char (&buffer)[N]) {
  return {from_start_edit_proc, x, y, w, 15, 255, 0, 0, 0, static_cast<int>(N - 1), 0, buffer, nullptr, nullptr};
}

}  // namespace

char* listbox_draw(int index, int* list_size) {
  return list_text(formula_strings, kFormulaCount, index, list_size);
}
char* listbox_filter(int index, int* list_size) { return list_text(filter_strings, kFilterCount, index, list_size); }
char* listbox_pallete(int index, int* list_size) {
  return list_text(pallete_strings, kPalleteCount, index, list_size);
}

MENU test_menu[] = {
    {text("&Graphics mode"), gfx_mode_proc, nullptr, 0, nullptr},
    {text("&About"), about_proc, nullptr, 0, nullptr},
    {text("&Load PCX File"), load_proc, nullptr, 0, nullptr},
    {text("&Load PRX File"), load_prx_proc, nullptr, 0, nullptr},
    {text("&Save As"), save_proc, nullptr, 0, nullptr},
    {text(""), nullptr, nullptr, 0, nullptr},
    {text("&Quit"), quit_proc, nullptr, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

MENU menu[] = {
    {text("Options"), nullptr, test_menu, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

// Row 46 lets the dialog wait for input without keeping a core busy; the
// table ends at row 47.
DIALOG the_dialog[48] = {
    /* 0 */ {d_clear_proc, 0, 0, 0, 0, 0, 240, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    /* 1 */ {d_menu_proc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, menu, nullptr, nullptr},
    /* 2 */ button_row(200, "Draw"),
    /* 3 */ button_row(300, "Cancel"),
    /* 4 */ button_row(400, "Pallete"),
    /* 5 */ list_row(-100, 0, 600, 100, 1, listbox_draw),
    /* 6 */ list_row(-100, 120, 600, 80, 0, listbox_filter),
    /* 7 */ list_row(200, 220, 300, 40, 0, listbox_pallete),
    /* 8 */ label_row(-100, 220, 60, "Width"),
    /* 9 */ label_row(-20, 220, 60, "Heigth"),
    /* 10 */ label_row(60, 220, 60, "Bailout"),
    /* 11 */ edit_row(-100, 235, 60, dialog_fields.the_width),
    /* 12 */ edit_row(-20, 235, 60, dialog_fields.the_heigth),
    /* 13 */ edit_row(60, 235, 60, dialog_fields.the_bailout),
    /* 14 */ label_row(-100, 280, 60, "Red start"),
    /* 15 */ label_row(-20, 280, 60, "Grn Start"),
    /* 16 */ label_row(60, 280, 60, "Blu Start"),
    /* 17 */ edit_row(-100, 295, 60, dialog_fields.the_redStart),
    /* 18 */ edit_row(-20, 295, 60, dialog_fields.the_grnStart),
    /* 19 */ edit_row(60, 295, 60, dialog_fields.the_bluStart),
    /* 20 */ label_row(200, 280, 60, "Red step"),
    /* 21 */ label_row(280, 280, 60, "Grn step"),
    /* 22 */ label_row(360, 280, 60, "Blu step"),
    /* 23 */ edit_row(200, 295, 60, dialog_fields.the_redStep),
    /* 24 */ edit_row(280, 295, 60, dialog_fields.the_grnStep),
    /* 25 */ edit_row(360, 295, 60, dialog_fields.the_bluStep),
    /* 26 */ label_row(-100, 320, 80, "Radius"),
    /* 27 */ edit_row(-100, 335, 80, dialog_fields.the_Strands),
    /* 28 */ label_row(-10, 320, 80, "Factor 1"),
    /* 29 */ edit_row(-10, 335, 80, dialog_fields.the_Factor_1),
    /* 30 */ label_row(80, 320, 80, "Factor 2"),
    /* 31 */ edit_row(80, 335, 80, dialog_fields.the_Factor_2),
    /* 32 */ label_row(200, 320, 80, "Julia X"),
    /* 33 */ edit_row(200, 335, 80, dialog_fields.the_Julia_X),
    /* 34 */ label_row(300, 320, 80, "Julia Y"),
    /* 35 */ edit_row(300, 335, 80, dialog_fields.the_Julia_Y),
    /* 36 */ label_row(400, 320, 80, "Julia Mode"),
    /* 37 */ edit_row(400, 335, 80, dialog_fields.the_J_Mode),
    /* 38 */ label_row(200, 360, 80, "Mid X"),
    /* 39 */ centre_row(200, 375, 80, dialog_fields.the_Mid_X),
    /* 40 */ label_row(300, 360, 80, "Mid Y"),
    /* 41 */ centre_row(300, 375, 80, dialog_fields.the_Mid_Y),
    /* 42 */ label_row(-100, 360, 80, "Lower"),
    /* 43 */ edit_row(-100, 375, 80, dialog_fields.the_Lower),
    /* 44 */ label_row(-10, 360, 80, "Upper"),
    /* 45 */ edit_row(-10, 375, 80, dialog_fields.the_Upper),
    /* 46 */ {d_yield_proc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    /* 47 */ {nullptr, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// OK takes Return as its key; row 6 waits without busying a core.
DIALOG title_screen[8] = {
    {d_clear_proc, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {d_menu_proc, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, menu, nullptr, nullptr},
    {d_ctext_proc, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, text(KELVO_TITLE_AUTHOR_STR), nullptr, nullptr},
    {d_ctext_proc, 0, 20, 0, 0, 0, 8, 0, 0, 0, 0, text(KELVO_VERSION_DATE_STR), nullptr, nullptr},
    {d_ctext_proc, 0, 40, 0, 0, 0, 8, 0, 0, 0, 0, text(KELVO_BUF_01_STR), nullptr, nullptr},
    {d_button_proc, -20, 60, 40, 20, 0, 8, 13, D_EXIT, 0, 0, text("OK"), nullptr, nullptr},
    {d_yield_proc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr},
};

namespace {

constexpr int kFormulaRow = 5, kFilterRow = 6, kPalleteRow = 7;

}  // namespace

// Rows 0 and 1 (the clear and the menu bar) stay at the corner; the rest
// of each dialog is centred as one group.
void centre_dialogs() {
  centre_dialog(the_dialog + 2);
  centre_dialog(title_screen + 2);
}

void update_gui() {
  update_gui_fields(state, dialog_fields);
  the_dialog[kFormulaRow].d1 = dialog_fields.list_formula;
  the_dialog[kFilterRow].d1 = dialog_fields.list_filter;
  the_dialog[kPalleteRow].d1 = dialog_fields.list_pallete;
}

void kelvo_g() {
  state.bDialog_Mode = -1;
  centre_dialogs();
  // At start-up nothing is shown: the GUI palette as always.
  if (state.bStartup) set_palette(mypal);
  if (!state.bStartup) {
    interface_colours_on();
    update_gui();
    // A selector outside its table shows as the nearest row, and what the
    // list shows is what it applies.
    the_dialog[kFormulaRow].d1 = display_row(dialog_fields.list_formula, kFormulaCount);
    the_dialog[kFilterRow].d1 = display_row(dialog_fields.list_filter, kFilterCount);
    the_dialog[kPalleteRow].d1 = display_row(dialog_fields.list_pallete, kPalleteCount);
    state.ret = do_dialog(the_dialog, -1);
    wait_esc_released();
    dialog_fields.list_formula = the_dialog[kFormulaRow].d1;
    dialog_fields.list_filter = the_dialog[kFilterRow].d1;
    dialog_fields.list_pallete = the_dialog[kPalleteRow].d1;
  }
  show_mouse(nullptr);
  const DialogOutcome outcome = apply_dialog_fields(state, dialog_fields, state.ret);
  if (outcome.size != SizeCheck::Ok) {
    const AlertLines a = size_refusal_lines(outcome, state);
    reset_size_fields(state, dialog_fields);
    interface_alert(a.line[0], a.line[1], a.line[2], "OK");
    show_mouse(nullptr);
  }
  clear_bitmap(screen);
  state.bDialog_Mode = 0;
  if (!state.bStartup) interface_colours_off();
  set_pallete_type();
}

// The running dialog takes the pointer as shown; a callback that hid it
// (a mode change hides it too) shows it again, or it stays invisible.
int gfx_mode_proc() {
  show_mouse(nullptr);
  clear_bitmap(screen);
  gfx_mode();
  show_mouse(screen);
  return D_REDRAW;
}

int about_proc() {
  show_mouse(nullptr);
  centre_dialog(title_screen + 2);
  do_dialog(title_screen, -1);
  wait_esc_released();  // the Esc that closed it must not close the dialog too
  clear_bitmap(screen);
  show_mouse(screen);
  return D_REDRAW;
}

int quit_proc() {
  shutdown_to_text_mode();
  std::exit(0);
}

// What the explorer's and the panel's screen sides share: the single
// program-wide state, the render bitmap, the palettes, and the display
// routines that the dialog and the file commands need as much as the
// explorer. Only explorer/ui and panel/ui include this (it pulls in Allegro).
#pragma once

#include <allegro.h>

#include <string>

#include "fractal/fractal_state.h"
#include "panel/core/dialog_fields.h"

extern FractalState state;
extern BITMAP* memory_bitmap;   // nullptr when no bitmap is held
extern PALETTE mypal;           // GUI palette
extern DialogFields dialog_fields;
// A note the status display shows in place of its key line (a save's
// names, a hint) until the next render starts; empty for none.
extern std::string status_note;

// Fractal palette as the library's palette type.
RGB* fractal_palette();
// Palette generator into the hardware.
void set_pallete_type();

void release_bitmap();
void shutdown_to_text_mode();
// Without any graphics mode there is nothing to show an alert on.
[[noreturn]] void exit_without_screen(const char* why);
// Dark grey on white in mypal. set_gfx_mode puts the library's own GUI
// colours back, so they are set again after every mode change.
void set_gui_colours();

// While a dialog, a selector or an alert is up (calls nest; the outermost
// pair counts): the fractal palette with the interface's colours in entries
// the screen does not show, the GUI colours and the dialogs' colours
// pointing at them; off sets the fractal palette again. _again sets that
// palette and those GUI colours anew (after a mode change reset them).
void interface_colours_on();
void interface_colours_off();
void interface_colours_again();
bool interface_colours_up();
// The fractal palette into the hardware, unless the interface is up (its
// end sets it).
void show_fractal_palette();
// An alert in the interface colours.
int interface_alert(const char* a, const char* b, const char* c, const char* button);

// An Esc that closed a dialog, selector or alert is still held for a
// moment, and the command loop reads a held Esc as the end of the program.
void wait_esc_released();

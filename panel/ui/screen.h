// What the explorer's and the panel's screen sides share: the single
// program-wide state, the render bitmap, the palettes, and the display
// routines that the dialog and the file commands need as much as the
// explorer. Only explorer/ui and panel/ui include this (it pulls in Allegro).
#pragma once

#include <allegro.h>

#include "fractal/fractal_state.h"
#include "panel/core/dialog_fields.h"

extern FractalState state;
extern BITMAP* memory_bitmap;   // nullptr when no bitmap is held
extern PALETTE mypal;           // GUI palette
extern DialogFields dialog_fields;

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

// An Esc that closed a dialog, selector or alert is still held for a
// moment, and the command loop reads a held Esc as the end of the program.
void wait_esc_released();

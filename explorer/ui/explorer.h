// The explorer's screen side: the single program-wide state, the render
// bitmap, the palettes and the routines that touch the display and input.
// Only files under explorer/ui and panel/ui include this (it pulls in Allegro).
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

// Start-up and graphics mode.
void build_mypal();
void kelvo_g_init();
int gfx_mode();
void shutdown_to_text_mode();

// Renderer.
void plot_fractal();
void update_the_screen();
void do_fractal_abort();
void do_fractal();
void status_bar();
void status_bar_complete();
void blit_bitmap_to_frame();
void release_bitmap();
void draw_frame_rect();

// An Esc that closed a dialog, selector or alert is still held for a
// moment, and the command loop reads a held Esc as the end of the program.
void wait_esc_released();
// True when the last render was interrupted by the left button and the
// command loop it ran has already taken the next command: the main loop
// then renders at once instead of waiting for another.
bool render_handed_over();

// Status display.
void status_line();
void output_status();

// Palette generator into the hardware.
void set_pallete_type();

// Command loop and colour cycling.
void do_mouse();
// A turn of the mouse wheel since the last look: the view zoomed about the
// pointer and a render requested (true), or nothing (false).
bool wheel_turned_zoom();
bool wheel_turned();  // the same test, without acting
// F1: the keys and mouse actions on a screen of their own, until any key.
void show_key_help();
void rotatepal();
void rotatepal_01();

// Parameter dialog (start-up mode included), its fields from the state,
// the centring of the dialog and the about box, and the menu callbacks.
void kelvo_g();
void update_gui();
void centre_dialogs();
int gfx_mode_proc();
int about_proc();
int quit_proc();

// List boxes that draw their selected entry as a solid bar with readable
// text; install_legible_lists makes the library's own dialogs use them.
int legible_list_proc(int msg, DIALOG* d, int c);
int legible_text_list_proc(int msg, DIALOG* d, int c);
void install_legible_lists();

// Picture and parameter files; also the dialog menu's callbacks (they return
// the library's dialog codes: 2 redraw, 1 close).
int save_proc();
int load_proc();
int load_prx_proc();
// Reads par_name into the state, or alerts and changes nothing; true when
// the file was applied.
bool read_param_file();

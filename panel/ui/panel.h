// The panel's screen side: the parameter dialog (start-up mode included)
// with its menu and the graphics mode choice, the list boxes with legible
// selections, and the picture and parameter-file commands. Only files under
// explorer/ui and panel/ui include this (it pulls in Allegro); what they
// share of the screen is in panel/ui/screen.h.
#pragma once

#include <allegro.h>

// Parameter dialog (start-up mode included), its fields from the state,
// the centring of the dialog and the about box, and the menu callbacks.
void kelvo_g();
void update_gui();
void centre_dialogs();
int gfx_mode_proc();
int about_proc();
int quit_proc();

// The library's mode selector, then the mode set with the GUI palette and
// colours; -1 when cancelled.
int gfx_mode();
// Called after gfx_mode set a mode, when set (the explorer's --fit refits).
extern void (*after_mode_change)();

// List boxes that draw their selected entry as a solid bar with readable
// text; install_legible_lists makes the library's own dialogs use them.
int legible_list_proc(int msg, DIALOG* d, int c);
int legible_text_list_proc(int msg, DIALOG* d, int c);
void install_legible_lists();

// Picture and parameter files; also the dialog menu's callbacks (they return
// the library's dialog codes: 2 redraw, 1 close).
int save_proc();
// Key M: the view's parameter file and a shell script that makes a movie
// zooming into it (panel/core/movie_script.h).
int movie_script_proc();
int load_proc();
int load_prx_proc();
// Reads par_name into the state, or alerts and changes nothing; true when
// the file was applied.
bool read_param_file();
// Drawn once a parameter file has been applied: the explorer's status
// lines, which it sets at start-up (nothing while unset).
extern void (*show_status_lines)();

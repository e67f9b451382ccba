// The explorer's screen side: start-up, the renderer, the status display,
// the command loop, colour cycling and the key help. Only files under
// explorer/ui include this; the screen they share with the panel is in
// panel/ui/screen.h, the dialog and the file commands in panel/ui/panel.h.
#pragma once

// Start-up: the GUI palette, then the library, input and graphics mode.
void build_mypal();
void kelvo_g_init();

// Renderer.
void plot_fractal();
void update_the_screen();
void do_fractal_abort();
void do_fractal();
void status_bar();
void status_bar_complete();
void blit_bitmap_to_frame();
void draw_frame_rect();

// True when the last render was interrupted by the left button and the
// command loop it ran has already taken the next command: the main loop
// then renders at once instead of waiting for another.
bool render_handed_over();

// Status display.
void status_line();
void output_status();

// Command loop and colour cycling. do_mouse returns for a render, or when
// the user has answered the quit question with Esc or Return.
void do_mouse();
bool quit_requested();
// Keys held now act again only after they have been seen up (the Esc that
// stopped a render is not a second Esc).
void spend_held_keys();
// A turn of the mouse wheel since the last look: the view zoomed about the
// pointer and a render requested (true), or nothing (false).
bool wheel_turned_zoom();
bool wheel_turned();  // the same test, without acting
// F1: the keys and mouse actions on a screen of their own, until any key.
void show_key_help();
void rotatepal();
void rotatepal_01();

// The explorer's screen side: start-up, the renderer, the status display,
// the command loop, colour cycling and the key help. Only files under
// explorer/ui include this; the screen they share with the panel is in
// panel/ui/screen.h, the dialog and the file commands in panel/ui/panel.h.
#pragma once

#include <chrono>

// Start-up: the GUI palette, then the library, input and graphics mode.
void build_mypal();
void kelvo_g_init();

// --fit: the window and the bitmap fitted to the desktop (explorer/ui/fit.cpp).
extern bool fit_mode;
// The window of the desktop's size less a margin; false when it cannot be set.
bool open_fitted_window();
// Bitmap and frame filling the rows between the texts, the view refitted
// around its centre; at start-up and after every change of the mode.
void fit_to_window();
// After the start-up picture's load: a picture of another size than the
// fitted bitmap is stretched into one, its view refitted.
void fit_startup_picture();

// Renderer.
void plot_fractal();
void update_the_screen();
void do_fractal_abort();
void do_fractal();
void status_bar();
void status_bar_complete();
void blit_bitmap_to_frame();
void draw_frame_rect();

// A flight's frame: the state's view rendered, stopped at the deadline once
// its coarse pass is done, then shown; true when complete. After a stopped
// frame the next render shows nothing until it is past that frame.
bool plot_fly_frame(std::chrono::steady_clock::time_point deadline);

// True when the last render was interrupted by the left button and the
// command loop it ran has already taken the next command: the main loop
// then renders at once instead of waiting for another.
bool render_handed_over();
// True while plot_fractal renders (the command loop then runs inside it).
bool render_running();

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
// The middle button, Z or X is held: the command loop flies.
bool fly_input_held();
// F1: the keys and mouse actions on a screen of their own, until any key.
void show_key_help();
void rotatepal();
void rotatepal_01();

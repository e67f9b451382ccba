// Library, input and graphics-mode start-up, and the GUI palette.
#include <cstdlib>

#include "explorer/ui/explorer.h"
#include "panel/core/file_pair.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

void build_mypal() {
  for (int k = 0; k < 32; ++k) mypal[k] = desktop_pallete[k];
  auto ramp = [](int base, int r, int g, int b, int count) {
    for (int k = 0; k < count; ++k) {
      mypal[base + k].r = static_cast<unsigned char>(2 * k * r);
      mypal[base + k].g = static_cast<unsigned char>(2 * k * g);
      mypal[base + k].b = static_cast<unsigned char>(2 * k * b);
      mypal[base + k].filler = 0;
    }
  };
  ramp(32, 1, 0, 0, 32);
  ramp(64, 0, 1, 0, 32);
  ramp(96, 0, 0, 1, 32);
  ramp(128, 1, 1, 0, 32);
  ramp(160, 1, 0, 1, 32);
  ramp(192, 0, 1, 1, 32);
  ramp(224, 1, 1, 1, 31);
  mypal[240] = RGB{11, 28, 38, 0};
  mypal[255] = RGB{0, 0, 0, 0};
}

void kelvo_g_init() {
  build_mypal();
  set_gui_colours();
  if (allegro_init() != 0) exit_without_screen("the Allegro library could not start (no display?)");
  set_window_title("kelvo");
  install_legible_lists();
  install_keyboard();
  install_mouse();
  install_timer();
  // After the library's own handlers, which run after ours.
  remove_temporaries_on_fatal_signals();
  // --fit opens its window at once; without it, or when that window
  // cannot be had, the user picks the mode.
  if (!(fit_mode && open_fitted_window())) {
    set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0);
    set_gui_colours();
    set_palette(mypal);
    if (state.bStartup && gfx_mode() == -1) {
      shutdown_to_text_mode();
      std::exit(0);
    }
  }
  kelvo_g();
  if (fit_mode) {
    fit_to_window();
    after_mode_change = fit_to_window;
  }
  set_mouse_speed(0, 0);
}

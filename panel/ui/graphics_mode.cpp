// The graphics mode choice, from the dialog's menu and at start-up.
#include <cstdio>

#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

int gfx_mode() {
  int card = GFX_AUTODETECT, w = 640, h = 480;
  // At start-up the selector is drawn in the GUI palette; from the dialog's
  // menu in the interface colours the dialog is drawn in.
  if (interface_colours_up())
    interface_colours_again();
  else
    set_palette(mypal);
  if (!gfx_mode_select(&card, &w, &h)) return -1;
  state.WIDTH = w;
  state.HEIGTH = h;
  show_mouse(nullptr);
  const int v = w <= 511 ? 512 : 1024;
  if (set_gfx_mode(card, w, h, v, v) != 0 && set_gfx_mode(card, w, h, v, 0) != 0 &&
      set_gfx_mode(card, w, h, 0, 0) != 0) {
    // A failed attempt leaves no screen, and the next one overwrites the
    // error text: keep it for the alert. Plain VGA exists only on a console,
    // so the library's safe mode stands in for it elsewhere.
    char why[ALLEGRO_ERROR_SIZE];
    std::snprintf(why, sizeof why, "%s", allegro_error);
    if (set_gfx_mode(GFX_VGA, 320, 200, 0, 0) != 0 && set_gfx_mode(GFX_SAFE, 320, 200, 0, 0) != 0)
      exit_without_screen(why);
    // Lay the picture and the texts out on the screen that is really there.
    state.WIDTH = SCREEN_W;
    state.HEIGTH = SCREEN_H;
    set_gui_colours();
    set_palette(mypal);
    alert("Error setting mode:", why, nullptr, "Sorry", nullptr, 13, 0);
  }
  set_gui_colours();
  set_palette(mypal);
  // From the dialog's menu: the dialog comes back in its own colours.
  interface_colours_again();
  centre_dialogs();
  return 0;
}

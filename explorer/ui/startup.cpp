// Library, input and graphics-mode start-up, and the GUI palette.
#include <cstdio>
#include <cstdlib>

#include "explorer/ui/explorer.h"
#include "panel/core/file_pair.h"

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

namespace {

// Without any graphics mode there is nothing to show an alert on.
[[noreturn]] void exit_without_screen(const char* why) {
  std::fprintf(stderr, "kelvo: %s\n", why);
  allegro_exit();
  std::exit(1);
}

// Dark grey on white in mypal. set_gfx_mode puts the library's own GUI
// colours back, so they are set again after every mode change.
void set_gui_colours() {
  gui_fg_color = 7;
  gui_bg_color = 0;
}

}  // namespace

int gfx_mode() {
  int card = GFX_AUTODETECT, w = 640, h = 480;
  // The selector's colours are GUI palette entries: from the dialog's menu
  // the fractal palette may be in force (after Save As), where they are not.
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
  centre_dialogs();
  return 0;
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
  set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0);
  set_gui_colours();
  set_palette(mypal);
  if (state.bStartup && gfx_mode() == -1) {
    shutdown_to_text_mode();
    std::exit(0);
  }
  kelvo_g();
  set_mouse_speed(0, 0);
}

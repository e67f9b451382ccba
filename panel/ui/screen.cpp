/*
 * Holds the program-wide state, bitmap and palettes, and the helpers that load the fractal
 * palette, drop the bitmap and leave graphics mode.
 */
#include "panel/ui/screen.h"

#include <cstdio>
#include <cstdlib>

FractalState state;
BITMAP* memory_bitmap = nullptr;
PALETTE mypal;
DialogFields dialog_fields;
std::string status_note;

RGB* fractal_palette() {
  static_assert(sizeof(PaletteEntry) == sizeof(RGB), "palette layouts differ");
  return reinterpret_cast<RGB*>(state.pallete.data());
}

// Unlike show_fractal_palette this ignores whether the interface is up, so kelvo_g calls it only
// after interface_colours_off.
void set_pallete_type() {
  if (generate_palette(state.pallete_type, state.pallete, state.mix())) set_palette(fractal_palette());
}

void release_bitmap() {
  if (memory_bitmap) destroy_bitmap(memory_bitmap);
  // Cleared so that a second call does not destroy the bitmap twice.
  memory_bitmap = nullptr;
  state.bitmap_Created = 0;
}

void shutdown_to_text_mode() {
  // The pointer must leave the screen bitmap before the mode change destroys it.
  show_mouse(nullptr);
  set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
  allegro_exit();
}

void exit_without_screen(const char* why) {
  std::fprintf(stderr, "kelvo: %s\n", why);
  allegro_exit();
  std::exit(1);
}

void set_gui_colours() {
  gui_fg_color = 7;
  gui_bg_color = 0;
  gui_mg_color = 8;
}

void wait_esc_released() {
  while (key[KEY_ESC]) rest(1);
}

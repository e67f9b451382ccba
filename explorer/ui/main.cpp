// Entry point: start values, library and mode start-up, the start-up pass,
// then render and command loop until Esc.
#include <cstdio>

#include "explorer/ui/explorer.h"

FractalState state;
BITMAP* memory_bitmap = nullptr;
PALETTE mypal;
DialogFields dialog_fields;

RGB* fractal_palette() {
  static_assert(sizeof(PaletteEntry) == sizeof(RGB), "palette layouts differ");
  return reinterpret_cast<RGB*>(state.pallete.data());
}

void release_bitmap() {
  if (memory_bitmap) destroy_bitmap(memory_bitmap);
  memory_bitmap = nullptr;
  state.bitmap_Created = 0;
}

void shutdown_to_text_mode() {
  show_mouse(nullptr);
  set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
  allegro_exit();
}

int main() {
  set_start_values(state);
  kelvo_g_init();
  std::snprintf(state.cname, sizeof state.cname, "%s", "StartUp.pcx");
  load_proc();
  state.bStartup = 0;

  while (!keypressed() && !key[KEY_ESC]) {
    clear_keybuf();
    plot_fractal();
    if (!render_handed_over()) do_mouse();
  }

  release_bitmap();
  shutdown_to_text_mode();
  return 0;
}
END_OF_MAIN()

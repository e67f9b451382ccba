// Entry point: start values, library and mode start-up, the start-up pass,
// then render and command loop until the user quits.
#include <cstdio>

#include "explorer/ui/explorer.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

int main() {
  show_status_lines = status_line;
  set_start_values(state);
  kelvo_g_init();
  std::snprintf(state.cname, sizeof state.cname, "%s", "StartUp.pcx");
  load_proc();
  state.bStartup = 0;

  while (!quit_requested()) {
    clear_keybuf();
    plot_fractal();
    if (!render_handed_over()) do_mouse();
  }

  release_bitmap();
  shutdown_to_text_mode();
  return 0;
}
END_OF_MAIN()

// Entry point: the options, start values, library and mode start-up, the
// start-up pass, then render and command loop until the user quits.
#include <cstdio>

#include "explorer/core/options.h"
#include "explorer/ui/explorer.h"
#include "panel/core/file_names.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

int main(int argc, char** argv) {
  const ExplorerOptions options = parse_explorer_options(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "kelvo: %s\n", options.error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(explorer_usage().c_str(), stdout);
    return 0;
  }
  fit_mode = options.fit;
  show_status_lines = status_line;
  set_start_values(state);
  kelvo_g_init();
  std::snprintf(state.cname, sizeof state.cname, "%s", startup_picture(fit_mode, path_exists));
  load_proc();
  if (fit_mode) fit_startup_picture();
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

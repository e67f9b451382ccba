/*
 * Turns the command line into an options record, supplies the help text and picks the start-up
 * picture; it prints nothing and never exits, leaving that to the caller.
 */
#include "explorer/core/options.h"

#include <cstring>

#include "panel/core/text_format.h"

ExplorerOptions parse_explorer_options(int argc, const char* const* argv) {
  ExplorerOptions o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fit") == 0) {
      o.fit = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      o.help = true;
    } else {
      // The first unknown argument ends the parse but keeps the flags already set: "--fit --bad
      // --help" returns fit and error set, help still false.
      o.error = "unknown option '" + escape_controls(argv[i]) + "' (kelvo --help lists the options)";
      return o;
    }
  }
  return o;
}

std::string explorer_usage() {
  return "usage: kelvo [--fit]\n"
         "The kelvo fractal explorer. Without options it starts with the graphics-mode\n"
         "selector, a 320 by 240 bitmap and the start-up picture StartUp.pcx of the\n"
         "working directory.\n"
         "  --fit   open a window of the desktop's size less a margin (1024 by 768 when\n"
         "          the desktop's size is unknown) without the mode selector; the bitmap\n"
         "          fills the space between the status lines and the progress line, and\n"
         "          is fitted again when the graphics mode changes. The start-up picture\n"
         "          is StartUpFit.pcx (with StartUpFit.prx) where present, else\n"
         "          StartUp.pcx, fitted to the window.\n"
         "  --help  this text\n";
}

const char* startup_picture(bool fit, bool (*exists)(const std::string&)) {
  // The short circuit calls exists only when fit is set; both results are string literals, so the
  // caller must not free them.
  return fit && exists("StartUpFit.pcx") ? "StartUpFit.pcx" : "StartUp.pcx";
}

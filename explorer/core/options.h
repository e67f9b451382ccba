// The explorer's command line. Without arguments it starts as it always
// has; --fit fits its window and picture to the desktop.
#pragma once

#include <string>

struct ExplorerOptions {
  bool fit = false;
  bool help = false;
  std::string error;  // not empty: the arguments are refused, and why
};

ExplorerOptions parse_explorer_options(int argc, const char* const* argv);

// What --help prints.
std::string explorer_usage();

// The start-up picture: StartUp.pcx, or under --fit StartUpFit.pcx where
// the working directory has one (exists(name) says).
const char* startup_picture(bool fit, bool (*exists)(const std::string&));

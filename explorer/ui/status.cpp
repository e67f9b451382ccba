// The five status lines in the top left corner and the screen border.
#include "explorer/core/status_text.h"
#include "explorer/ui/explorer.h"
#include "panel/ui/screen.h"

#include <cstring>

namespace {
void draw_line(const std::string& text) {
  std::strncpy(state.cstr, text.c_str(), sizeof state.cstr - 1);
  textout_ex(screen, font, state.cstr, state.itab, state.this_line, 255, 0);
  state.this_line += state.text_pixels;
}
}  // namespace

void output_status() {
  for (const std::string& line : status_texts(state)) draw_line(line);
  show_mouse(screen);
}

void status_line() {
  show_mouse(nullptr);
  rect(screen, 0, 0, state.WIDTH - 1, state.HEIGTH - 1, 255);
  state.text_pixels = 15;
  state.this_line = 15;
  refresh_status_values(state);
  output_status();
}

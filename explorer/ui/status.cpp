// The status lines in the top left corner and the screen border.
#include "explorer/core/status_text.h"
#include "explorer/ui/explorer.h"
#include "panel/ui/screen.h"

#include <cstring>
#include <vector>

namespace {

// Pixels each row of the last drawing covered: a row that now holds a
// shorter text (a note gone, a deep view's lines) loses the rest, and rows
// no longer used are cleared.
std::vector<int> drawn_width;
bool drawn_deep = false;

void draw_line(std::size_t row, const std::string& text, bool clear_behind) {
  std::strncpy(state.cstr, text.c_str(), sizeof state.cstr - 1);
  state.cstr[sizeof state.cstr - 1] = 0;
  const int w = text_length(font, state.cstr);
  textout_ex(screen, font, state.cstr, state.itab, state.this_line, 255, 0);
  if (row >= drawn_width.size()) drawn_width.resize(row + 1, 0);
  // The five lines of a shallow view cover what they covered before, as
  // always; a note's row and the deep view's rows are cleared behind them.
  if (drawn_width[row] > w && (row >= 4 || clear_behind))
    rectfill(screen, state.itab + w, state.this_line, state.itab + drawn_width[row] - 1, state.this_line + 7, 0);
  drawn_width[row] = w;
  state.this_line += state.text_pixels;
}

}  // namespace

void output_status() {
  StatusLayout layout;
  layout.columns = state.WIDTH > state.itab + 1 ? static_cast<std::size_t>((state.WIDTH - 1 - state.itab) / 8) : 0;
  layout.note = status_note;
  const std::vector<std::string> lines = status_texts(state, layout);
  const bool deep = status_needs_digits(state);
  for (std::size_t i = 0; i < lines.size(); ++i) draw_line(i, lines[i], deep || drawn_deep);
  drawn_deep = deep;
  for (std::size_t i = lines.size(); i < drawn_width.size(); ++i) {
    if (drawn_width[i] > 0)
      rectfill(screen, state.itab, state.this_line, state.itab + drawn_width[i] - 1, state.this_line + 7, 0);
    state.this_line += state.text_pixels;
  }
  drawn_width.resize(lines.size());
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

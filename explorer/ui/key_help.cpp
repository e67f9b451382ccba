// F1: the key help on a cleared screen, in the fractal palette's white on
// black, until any key; the caller draws the picture again.
#include <algorithm>
#include <string>

#include "explorer/core/key_help.h"
#include "explorer/ui/explorer.h"
#include "panel/ui/screen.h"

void show_key_help() {
  show_mouse(nullptr);
  clear_to_color(screen, 0);
  const int count = static_cast<int>(kKeyHelpLines.size());
  // 12 pixels a line where the screen has room, down to the font's 8.
  const int pitch = std::clamp((state.HEIGTH - 2 * 15) / count, 8, 12);
  int y = 15;
  for (std::string_view line : kKeyHelpLines) {
    const std::string text(line);
    textout_ex(screen, font, text.c_str(), state.itab, y, 255, 0);
    y += pitch;
  }
  // A long press of F1 would repeat into the buffer and close the help.
  while (key[KEY_F1]) rest(1);
  clear_keybuf();
  while (!keypressed()) rest(10);
  clear_keybuf();
}

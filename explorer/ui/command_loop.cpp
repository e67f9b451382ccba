// The command loop. For now it only waits for Esc.
#include "explorer/ui/explorer.h"

void do_mouse() {
  show_mouse(screen);
  while (!key[KEY_ESC]) rest(1);
}

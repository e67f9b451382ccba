// The parameter dialog. At start-up it shows nothing and applies the fields'
// initial texts as "Draw" would.
#include "explorer/ui/explorer.h"

void kelvo_g() {
  state.bDialog_Mode = -1;
  set_palette(mypal);
  show_mouse(nullptr);
  const DialogApplied applied = apply_dialog_fields(state, dialog_fields, state.ret);
  (void)applied;
  clear_to_color(screen, 0);
  state.bDialog_Mode = 0;
  set_pallete_type();
}

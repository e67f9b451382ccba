// Colour cycling until a key is pressed: the mix start values walked
// (rotatepal) or the entries rotated (rotatepal_01), one tick at a time.
#include "explorer/ui/explorer.h"
#include "panel/ui/screen.h"
#include "palettes/cycling.h"

namespace {

// set_palette waits for a retrace (about 27 ms here), which would stretch a
// 10 ms tick to almost 40; the ticks set the palette without waiting.
void show_tick() { set_palette_range(fractal_palette(), 0, 255, FALSE); }

void keep_start_values(const MixParams& mix) {
  state.nRedStart = mix.nRedStart;
  state.nGrnStart = mix.nGrnStart;
  state.nBluStart = mix.nBluStart;
}

}  // namespace

void rotatepal() {
  while (!keypressed()) {
    rest(10);
    MixParams mix = state.mix();
    rotatepal_tick(mix, state.redFwd, state.grnFwd, state.bluFwd, state.pallete);
    keep_start_values(mix);
    show_tick();
  }
  clear_keybuf();
  state.pallete[255] = PaletteEntry{63, 63, 63, 0};
  state.pallete[0] = PaletteEntry{0, 0, 0, 0};
  set_palette(fractal_palette());
  show_mouse(screen);
}

void rotatepal_01() {
  show_mouse(nullptr);
  while (!keypressed()) {
    rest(50);
    rotatepal_01_tick(state.pallete);
    show_tick();
  }
  clear_keybuf();
  MixParams mix = state.mix();
  start_values_from_entry_254(state.pallete, mix);
  keep_start_values(mix);
  show_mouse(screen);
}

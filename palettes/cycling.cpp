#include "palettes/cycling.h"

void walk_start_value(int& start, int& forward) {
  if (forward != 0) {
    if (start > 254) {
      forward = 0;
      start -= 1;
    } else {
      start += 1;
    }
  } else {
    if (start <= 0) {
      forward = -1;
      start += 1;
    } else {
      start -= 1;
    }
  }
}

void rotatepal_tick(MixParams& mix, int& redFwd, int& grnFwd, int& bluFwd, Palette& pal) {
  walk_start_value(mix.nRedStart, redFwd);
  walk_start_value(mix.nGrnStart, grnFwd);
  walk_start_value(mix.nBluStart, bluFwd);
  set_mix_palette(pal, mix);
}

void rotatepal_01_tick(Palette& pal) {
  const PaletteEntry first = pal[1];
  for (int k = 1; k < 254; ++k) pal[k] = pal[k + 1];
  pal[254] = first;
}

void start_values_from_entry_254(const Palette& pal, MixParams& mix) {
  mix.nRedStart = pal[254].r;
  mix.nGrnStart = pal[254].g;
  mix.nBluStart = pal[254].b;
}

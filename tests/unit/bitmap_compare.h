// How many pixels two 8-bit bitmaps differ in (-1 for other sizes).
#pragma once

#include <allegro.h>

inline int differing_pixels(BITMAP* a, BITMAP* b) {
  if (a->w != b->w || a->h != b->h) return -1;
  int diffs = 0;
  for (int y = 0; y < a->h; ++y)
    for (int x = 0; x < a->w; ++x) diffs += a->line[y][x] != b->line[y][x];
  return diffs;
}

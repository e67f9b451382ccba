/*
 * Settles the wanted colours in order, so earlier ones get first pick of the entries. The working
 * pixel counts and the taken flags carry over from one colour to the next. drawn_as gathers the
 * merges that free an entry, and redraw tells whether there were any.
 */
#include "panel/core/interface_palette.h"

namespace {

bool same(const PaletteEntry& a, const PaletteEntry& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

int distance(const PaletteEntry& a, const PaletteEntry& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

}  // namespace

InterfacePlan plan_interface_colours(const Palette& shown, const std::array<long, 256>& counts,
                                     const std::vector<PaletteEntry>& wanted) {
  InterfacePlan p;
  p.palette = shown;
  std::array<long, 256> n = counts;
  for (int i = 0; i < 256; ++i) p.drawn_as[i] = i;
  std::array<bool, 256> taken{};
  // Searches from the top and stops before entry 0.
  auto free_entry = [&]() {
    for (int i = 255; i >= 1; --i)
      if (n[i] == 0 && !taken[i]) return i;
    return -1;
  };
  for (const PaletteEntry& want : wanted) {
    int e = -1;
    // A taken entry matches too, so a colour wanted twice shares one entry.
    for (int i = 1; i < 256 && e < 0; ++i)
      if (same(p.palette[i], want)) e = i;
    if (e < 0) e = free_entry();
    if (e < 0) {
      // The least used entry the interface has not claimed gives way to the
      // nearest colour of another used one.
      int victim = -1;
      for (int i = 1; i < 256; ++i)
        if (n[i] > 0 && !taken[i] && (victim < 0 || n[i] < n[victim])) victim = i;
      int best = -1;
      for (int i = 0; i < 256 && victim >= 0; ++i)
        if (i != victim && n[i] > 0 &&
            (best < 0 || distance(p.palette[i], p.palette[victim]) < distance(p.palette[best], p.palette[victim])))
          best = i;
      if (victim >= 0 && best >= 0) {
        // Entries merged into the victim earlier must follow it: with 7 already drawn as 9, giving
        // up 9 for 4 sends both to 4.
        for (int i = 0; i < 256; ++i)
          if (p.drawn_as[i] == victim) p.drawn_as[i] = best;
        n[best] += n[victim];
        n[victim] = 0;
        p.redraw = true;
        e = victim;
      }
    }
    if (e < 0) e = 255;  // nothing left to give up: a screen of one colour
    p.palette[e] = want;
    p.palette[e].filler = 0;
    taken[e] = true;
    p.entry.push_back(e);
  }
  return p;
}

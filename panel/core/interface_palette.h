// Where the interface's colours go in a screen of 256 palette entries that
// a picture shares. No display: the screen's pixel counts in, a plan out;
// the panel's screen side carries it out.
#pragma once

#include <array>
#include <vector>

#include "palettes/palettes.h"

struct InterfacePlan {
  Palette palette{};          // the palette while the interface is up
  std::vector<int> entry;     // the entry that shows each wanted colour
  std::array<int, 256> drawn_as{};  // a screen entry is redrawn in this one
  bool redraw = false;        // some entry of the screen must be redrawn
};

// The picture's palette `shown` and how many screen pixels use each entry
// (`counts`); the colours the interface draws with (`wanted`). Each wanted
// colour takes an entry that already shows it (never entry 0, which the
// library's best-fit colour search skips), else an entry the screen does
// not use, set to it; so entries the screen uses keep their colours. When
// no entry is free, the least used screen entry is given up: its pixels
// are to be redrawn in the entry of the nearest colour the screen keeps.
InterfacePlan plan_interface_colours(const Palette& shown, const std::array<long, 256>& counts,
                                     const std::vector<PaletteEntry>& wanted);

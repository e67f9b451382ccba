// The fractal palette and its five generators. The generators only compute
// into a palette array; the caller sets the hardware palette.
#pragma once

#include <array>

// Same layout as the library's RGB: red, green, blue on 0..63, one filler.
struct PaletteEntry {
  unsigned char r, g, b, filler;
};
using Palette = std::array<PaletteEntry, 256>;

constexpr int kPalleteCount = 5;
extern const char* const pallete_strings[kPalleteCount];

// Start values and steps of the "Default Mix" generator.
struct MixParams {
  int nRedStart, nGrnStart, nBluStart;
  int redStep, grnStep, bluStep;
};

// Folds each value into 0..255 as a triangle wave of period 512.
void Apply_The_Color(int& red, int& grn, int& blu);
int fold_component(int v);

void set_mix_palette(Palette& pal, const MixParams& mix);
void set_cmgb_palette(Palette& pal);
void set_scaled_palette(Palette& pal);
void set_rgb_palette(Palette& pal);
void palette_05(Palette& pal);

// Runs the generator of `pallete_type`; false (and pal untouched) for a
// number outside 0..4.
bool generate_palette(int pallete_type, Palette& pal, const MixParams& mix);

#include "palettes/palettes.h"

const char* const pallete_strings[kPalleteCount] = {
    "01.) Default Mix",
    "02.) Cyan, Magenta, Gray, Blue",
    "03.) Scaled",
    "04.) Red, Green, Blue",
    "05.) Pallete IV",
};

namespace {

void put(Palette& pal, int k, int r, int g, int b) {
  pal[k] = PaletteEntry{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                        static_cast<unsigned char>(b), 0};
}

// Entry 0 is the background black and 255 the white of frame and text.
void fix_ends(Palette& pal) {
  put(pal, 0, 0, 0, 0);
  put(pal, 255, 63, 63, 63);
}

}  // namespace

int fold_component(int v) {
  const int m = v & 511;
  return m >= 256 ? 255 - (v & 255) : m;
}

void Apply_The_Color(int& red, int& grn, int& blu) {
  red = fold_component(red);
  grn = fold_component(grn);
  blu = fold_component(blu);
}

void set_mix_palette(Palette& pal, const MixParams& mix) {
  for (int k = 0; k < 256; ++k) {
    // Wrapping 32-bit arithmetic, as the parameters are unbounded ints.
    int red = static_cast<int>(static_cast<unsigned>(mix.nRedStart) + static_cast<unsigned>(k) * static_cast<unsigned>(mix.redStep));
    int grn = static_cast<int>(static_cast<unsigned>(mix.nGrnStart) + static_cast<unsigned>(k) * static_cast<unsigned>(mix.grnStep));
    int blu = static_cast<int>(static_cast<unsigned>(mix.nBluStart) + static_cast<unsigned>(k) * static_cast<unsigned>(mix.bluStep));
    Apply_The_Color(red, grn, blu);
    put(pal, k, red / 4, grn / 4, blu / 4);
  }
  fix_ends(pal);
}

void set_cmgb_palette(Palette& pal) {
  for (int k = 0; k < 64; ++k) {
    const int d = 63 - k;
    put(pal, k, 0, d, d);
    put(pal, 64 + k, d, 0, d);
    put(pal, 128 + k, d, d, d);
    put(pal, 192 + k, 0, 0, d);
  }
  fix_ends(pal);
}

void set_scaled_palette(Palette& pal) {
  for (int k = 0; k < 32; ++k) {
    put(pal, k, 0, 0, 63 - 2 * k);
    put(pal, 32 + k, 0, 2 * k, 2 * k);
    put(pal, 64 + k, 63 - 2 * k, 0, 63 - 2 * k);
    put(pal, 96 + k, 2 * k, 0, 0);
    put(pal, 128 + k, 63 - 2 * k, 63 - 2 * k, 0);
    put(pal, 160 + k, 0, 2 * k, 0);
  }
  for (int k = 0; k < 64; ++k) put(pal, 192 + k, 63 - k, 63 - k, 63 - k);
  fix_ends(pal);
}

void set_rgb_palette(Palette& pal) {
  for (int k = 0; k < 64; ++k) {
    put(pal, k, k, 0, 0);
    put(pal, 64 + k, 63 - k, k, 0);
    put(pal, 128 + k, 0, 63 - k, k);
    put(pal, 192 + k, 0, 0, 63 - k);
  }
  fix_ends(pal);
}

void palette_05(Palette& pal) {
  for (int k = 0; k < 64; ++k) {
    const int h = k / 2;
    put(pal, k, 0, 63 - k, 63 - k);
    put(pal, 64 + k, k, 0, k);
    put(pal, 128 + k, 63, h, k);
    put(pal, 192 + k, k, h, 0);
  }
  fix_ends(pal);
}

bool generate_palette(int pallete_type, Palette& pal, const MixParams& mix) {
  switch (pallete_type) {
    case 0: set_mix_palette(pal, mix); return true;
    case 1: set_cmgb_palette(pal); return true;
    case 2: set_scaled_palette(pal); return true;
    case 3: set_rgb_palette(pal); return true;
    case 4: palette_05(pal); return true;
    default: return false;
  }
}

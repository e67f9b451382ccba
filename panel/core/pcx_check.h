// Checks the bytes of a PCX file before the library decodes them, so a
// broken or hostile file is refused instead of crashing the loader or
// making it allocate an absurd bitmap. No display, no library.
#pragma once

#include <cstddef>
#include <string>

// The largest picture accepted, per side (the largest the explorer renders
// is 2400 by 1800).
constexpr int kPcxMaxSide = 8192;

// Headers, RLE data and the palette of a PCX of the largest size fit in this.
constexpr std::size_t kPcxMaxFileSize = 128 + 2ull * (kPcxMaxSide + 16) * kPcxMaxSide + 769;

struct PcxCheck {
  bool ok = false;
  int width = 0, height = 0;
  std::string why;  // the reason for a refusal
};

// Accepts only what the explorer writes and reads: a ZSoft PCX version 5,
// RLE encoded, 8 bits per pixel in one plane, at most kPcxMaxSide on a side,
// whose run-length data decodes completely within the file (run by run, as
// the library's loader reads it) and is followed by the 256-colour palette
// (the marker 12 and 768 bytes) where the loader will look for it.
PcxCheck check_pcx(const unsigned char* data, std::size_t size);

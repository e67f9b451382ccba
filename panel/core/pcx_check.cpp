#include "panel/core/pcx_check.h"

#include <cstdio>

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kPaletteSize = 1 + 768;  // marker 12, then 256 x RGB
// Rows may be padded; more padding than this is no picture we write or read.
constexpr int kMaxPadding = 16;

int word(const unsigned char* p) { return p[0] | (p[1] << 8); }

PcxCheck refuse(const char* why) {
  PcxCheck r;
  r.why = why;
  return r;
}

}  // namespace

PcxCheck check_pcx(const unsigned char* data, std::size_t size) {
  if (size < kHeaderSize + kPaletteSize) return refuse("the file is too short for a PCX picture");
  if (size > kPcxMaxFileSize) return refuse("the file is too large");
  if (data[0] != 0x0A) return refuse("no PCX header");
  if (data[1] != 5) return refuse("not a 256-colour PCX (version 5)");
  if (data[2] != 1) return refuse("unknown PCX encoding");
  if (data[3] != 8 || data[65] != 1) return refuse("not an 8-bit picture");
  const int xmin = word(data + 4), ymin = word(data + 6);
  const int xmax = word(data + 8), ymax = word(data + 10);
  const int bytes_per_line = word(data + 66);
  // Both corners below 0x8000 reads the same whether the words are taken
  // as signed or not.
  if (xmin >= 0x8000 || ymin >= 0x8000 || xmax >= 0x8000 || ymax >= 0x8000 || xmax < xmin || ymax < ymin)
    return refuse("the picture's corners are not sound");
  const int width = xmax - xmin + 1, height = ymax - ymin + 1;
  if (width > kPcxMaxSide || height > kPcxMaxSide) return refuse("the picture is too large");
  if (bytes_per_line < width || bytes_per_line > width + kMaxPadding)
    return refuse("the line length does not match the width");

  // Walk the run-length data: per row, runs until bytes_per_line bytes are
  // covered (a run that overshoots ends the row), never past the file.
  std::size_t pos = kHeaderSize;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < bytes_per_line) {
      if (pos >= size) return refuse("the picture data is truncated");
      const unsigned char ch = data[pos++];
      if ((ch & 0xC0) == 0xC0) {
        if (pos >= size) return refuse("the picture data is truncated");
        ++pos;
        x += ch & 0x3F;
      } else {
        x += 1;
      }
    }
  }
  // The loader takes the first marker after the data as the palette's start.
  while (pos < size && data[pos] != 12) ++pos;
  if (pos >= size || size - pos < kPaletteSize) return refuse("the 256-colour palette is missing");

  PcxCheck r;
  r.ok = true;
  r.width = width;
  r.height = height;
  return r;
}

// The checked PCX loader on any bytes: it refuses, or the library decodes
// a picture of the checked size. The check and the library must agree.
#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "panel/core/pcx_check.h"
#include "panel/picture/picture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return install_allegro(SYSTEM_NONE, &errno, atexit);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const PcxCheck check = check_pcx(data, size);
  PALETTE pal;
  for (int i = 0; i < 256; ++i) pal[i] = RGB{1, 2, 3, 0};
  std::string why;
  BITMAP* bmp = load_picture_memory(data, size, pal, &why);
  if (!bmp) {
    if (check.ok || why.empty() || pal[255].b != 3) std::abort();
    return 0;
  }
  if (!check.ok || bmp->w != check.width || bmp->h != check.height || bmp->w > kPcxMaxSide ||
      bmp->h > kPcxMaxSide)
    std::abort();
  // Every pixel is readable and every palette entry on the 0..63 scale.
  unsigned sum = 0;
  for (int y = 0; y < bmp->h; ++y)
    for (int x = 0; x < bmp->w; ++x) sum += bmp->line[y][x];
  for (int i = 0; i < 256; ++i)
    if (pal[i].r > 63 || pal[i].g > 63 || pal[i].b > 63) std::abort();
  destroy_bitmap(bmp);
  return static_cast<int>(sum & 0);
}

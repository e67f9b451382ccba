// The PNG loading paths on any bytes (png_checks.h). Mutated bytes rarely
// keep a chunk's CRC right, so libpng refuses most of them early; the
// png_crc target mends the CRCs first.
#include <cerrno>

#include "png_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return install_allegro(SYSTEM_NONE, &errno, atexit);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_png_bytes(data, size);
  return 0;
}

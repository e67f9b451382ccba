// The PNG loading paths (png_checks.h) on any bytes whose chunks get their
// CRCs computed first, so that mutations reach the chunks' contents, the
// image data and the parameter text instead of the CRC check.
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "png_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return install_allegro(SYSTEM_NONE, &errno, atexit);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> png(data, data + size);
  // After the signature: length (4 bytes, big-endian), type (4), data,
  // CRC (4) over type and data; a chunk that runs past the end stays.
  for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
    const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                 (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
    if (length > size - 12 - at) break;
    const std::size_t end = at + 8 + length;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + at + 4, static_cast<uInt>(length + 4));
    for (int k = 0; k < 4; ++k) png[end + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    at = end + 4;
  }
  check_png_bytes(png.data(), png.size());
  return 0;
}

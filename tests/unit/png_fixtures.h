// Small PNG files built byte by byte (zlib for the data, crc32 for the
// chunks), independent of the program's writer, and ways to break them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pngfix {

inline std::string be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

inline std::uint32_t crc(const std::string& type_and_data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(type_and_data.data()), static_cast<uInt>(type_and_data.size())));
}

inline std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
}

inline std::string signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

inline std::string ihdr(std::uint32_t w, std::uint32_t h, int depth, int colour_type, int interlace = 0) {
  return chunk("IHDR", be32(w) + be32(h) + std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0,
                                                       0, static_cast<char>(interlace)});
}

inline std::string zlib(const std::string& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(n);
  return out;
}

// Scan lines of `bytes_per_row` bytes each, every one with filter 0.
inline std::string unfiltered(const std::vector<std::string>& rows) {
  std::string raw;
  for (const auto& r : rows) raw += std::string(1, '\0') + r;
  return raw;
}

// A palette of n entries: entry i is (i, 255 - i, 3 * i mod 256).
inline std::string plte(int n) {
  std::string d;
  for (int i = 0; i < n; ++i) {
    d += static_cast<char>(i);
    d += static_cast<char>(255 - i);
    d += static_cast<char>((3 * i) & 255);
  }
  return chunk("PLTE", d);
}

inline std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// An 8-bit indexed w x h picture, pixel (x, y) = (x * 7 + y * 13) mod n.
inline std::string indexed(int w, int h, int n = 256, const std::string& extra = "") {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string r;
    for (int x = 0; x < w; ++x) r += static_cast<char>((x * 7 + y * 13) % n);
    rows.push_back(r);
  }
  return signature() + ihdr(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 8, 3) + plte(n) + extra +
         chunk("IDAT", zlib(unfiltered(rows))) + chunk("IEND", "");
}

// Offsets of the chunks of a PNG (after the signature).
struct ChunkAt {
  std::size_t at, length;
  std::string type;
};
inline std::vector<ChunkAt> chunks(const std::string& png) {
  std::vector<ChunkAt> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    out.push_back({at, len, png.substr(at + 4, 4)});
    at += 12 + len;
  }
  return out;
}

inline ChunkAt find(const std::string& png, const std::string& type) {
  for (const auto& c : chunks(png))
    if (c.type == type) return c;
  return {0, 0, ""};
}

// The file from its first IDAT chunk on.
inline std::string from_idat(const std::string& png) { return png.substr(find(png, "IDAT").at); }

}  // namespace pngfix

#include "panel/picture/picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string_view>
#include <vector>

#include "panel/core/file_names.h"
#include "panel/core/param_file.h"
#include "panel/core/pcx_check.h"
#include "panel/picture/png_file.h"

namespace {

// A read-only packfile over a byte buffer, so the library decodes exactly
// the bytes that were checked.
struct MemoryFile {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

int mem_fclose(void*) { return 0; }
int mem_getc(void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  return m->pos < m->size ? m->data[m->pos++] : EOF;
}
int mem_ungetc(int c, void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  if (m->pos == 0) return EOF;
  --m->pos;
  return c;
}
long mem_fread(void* p, long n, void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  if (n <= 0) return 0;
  const std::size_t left = m->size - m->pos;
  const std::size_t k = static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
  std::memcpy(p, m->data + m->pos, k);
  m->pos += k;
  return static_cast<long>(k);
}
int mem_putc(int, void*) { return EOF; }
long mem_fwrite(const void*, long, void*) { return 0; }
int mem_fseek(void* u, int offset) {
  auto* m = static_cast<MemoryFile*>(u);
  if (offset < 0 || static_cast<std::size_t>(offset) > m->size - m->pos) return -1;
  m->pos += static_cast<std::size_t>(offset);
  return 0;
}
int mem_feof(void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  return m->pos >= m->size;
}
int mem_ferror(void*) { return 0; }

const PACKFILE_VTABLE kMemoryVtable = {mem_fclose, mem_getc,  mem_ungetc, mem_fread, mem_putc,
                                       mem_fwrite, mem_fseek, mem_feof,   mem_ferror};

void set_why(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

bool has_extension(const char* name, const char* ext) {
  const char* dot = std::strrchr(name, '.');
  return dot && ustricmp(dot + 1, ext) == 0;
}

bool known_extension(const char* name) {
  for (const char* ext : {"pcx", "bmp", "tga", "png"})
    if (has_extension(name, ext)) return true;
  return false;
}

// The picture under `name`: PNG through libpng with the parameter text,
// the other formats through the library. False with the reason in *why.
bool write_picture_file(const char* name, BITMAP* bmp, const RGB* pal, const std::string& params_text,
                        std::string* why) {
  if (has_extension(name, "png")) return save_png_picture(name, bmp, pal, params_text, why);
  errno = 0;
  if (save_bitmap(name, bmp, pal) == 0) return true;
  *why = !known_extension(name) ? "its extension is not pcx, bmp or tga, nor png"
         : errno                ? std::strerror(errno)
                                : "the library could not write it";
  return false;
}

}  // namespace

BITMAP* load_picture_memory(const unsigned char* data, std::size_t size, RGB* pal, std::string* why,
                            std::string* params) {
  if (params) params->clear();
  if (is_png_signature(data, size)) return load_png_memory(data, size, pal, why, params);
  const PcxCheck check = check_pcx(data, size);
  if (!check.ok) {
    set_why(why, check.why);
    return nullptr;
  }
  MemoryFile mem{data, size, 0};
  PACKFILE* f = pack_fopen_vtable(&kMemoryVtable, &mem);
  if (!f) {
    set_why(why, "the library could not open it");
    return nullptr;
  }
  PALETTE read_pal;
  // Keep the picture's own 8 bits whatever the screen's depth.
  const int conversion = get_color_conversion();
  set_color_conversion(COLORCONV_NONE);
  BITMAP* bmp = load_pcx_pf(f, read_pal);
  set_color_conversion(conversion);
  pack_fclose(f);
  if (bmp && (bitmap_color_depth(bmp) != 8 || bmp->w != check.width || bmp->h != check.height)) {
    destroy_bitmap(bmp);
    bmp = nullptr;
  }
  if (!bmp) {
    set_why(why, "the library could not decode it");
    return nullptr;
  }
  std::memcpy(pal, read_pal, sizeof(PALETTE));
  return bmp;
}

BITMAP* load_picture(const char* path, RGB* pal, std::string* why, std::string* params) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    set_why(why, std::strerror(errno));
    return nullptr;
  }
  // A file larger than any acceptable picture is refused unread; the cap
  // also bounds what a file that grows while it is read can cost.
  std::vector<unsigned char> data;
  std::error_code ec;
  const auto file_size = std::filesystem::file_size(path, ec);
  if (!ec) {
    if (file_size > kPcxMaxFileSize) {
      std::fclose(f);
      set_why(why, "the file is too large");
      return nullptr;
    }
    data.reserve(static_cast<std::size_t>(file_size));
  }
  unsigned char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    data.insert(data.end(), chunk, chunk + n);
    if (data.size() > kPcxMaxFileSize) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    set_why(why, std::strerror(err));
    return nullptr;
  }
  return load_picture_memory(data.data(), data.size(), pal, why, params);
}

SaveResult save_picture_pair(const char* name, BITMAP* bmp, const RGB* pal, const FractalState& s) {
  SaveResult r;
  const PictureNames names = picture_names(name);
  if (const int line = overlong_line(param_file_text(s))) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "a value is too large for line %d of the parameter file", line);
    r.failed_name = names.par_name;
    r.why = buf;
    return r;
  }
  if (!bmp) {
    r.failed_name = name;
    r.why = "there is no picture to save";
    return r;
  }
  if (!write_picture_file(name, bmp, pal, param_file_text(s), &r.why)) {
    r.failed_name = name;
    return r;
  }
  r.picture_written = true;
  std::string why;
  if (!write_param_file(names.par_name.c_str(), s, &why)) {
    r.failed_name = names.par_name;
    r.why = why;
    return r;
  }
  r.ok = true;
  return r;
}

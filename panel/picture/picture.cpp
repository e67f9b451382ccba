/*
 * Moves pictures between bitmaps and files through Allegro's packfile hooks. Loading reads the
 * file whole, branches on the PNG signature, and otherwise checks the PCX bytes and lets Allegro
 * decode that same buffer through the memory vtable. Saving runs the other way: write_picture
 * picks an encoder by extension, and its output goes through the sink vtable into a PairSink.
 * save_picture_pair joins both halves of a save, the picture and its parameter text, in one
 * write_file_pair call.
 */
#include "panel/picture/picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "panel/core/file_names.h"
#include "panel/core/param_file.h"
#include "panel/core/pcx_check.h"
#include "panel/core/regular_file.h"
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
  // Only the position moves back; the buffer is read-only, so c is expected to be the byte just
  // read.
  if (m->pos == 0) return EOF;
  --m->pos;
  return c;
}
long mem_fread(void* p, long n, void* u) {
  auto* m = static_cast<MemoryFile*>(u);
  if (n <= 0) return 0;
  // pos never passes size, so this cannot wrap. A request past the end is cut short: with 10 bytes
  // left, asking for 128 copies 10 and returns 10.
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
  // Offsets count forward from the current position, as pack_fseek defines them. A skip beyond the
  // end is refused and leaves pos where it was.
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

// A write-only packfile into a pair's sink, so that every byte the library
// writes goes through the checked, atomic save.
int sink_fclose(void*) { return 0; }
int sink_getc(void*) { return EOF; }
int sink_ungetc(int, void*) { return EOF; }
long sink_fread(void*, long, void*) { return 0; }
int sink_putc(int c, void* u) {
  const unsigned char b = static_cast<unsigned char>(c);
  // Returning the unsigned byte keeps data apart from EOF: writing 0xFF gives 255, not -1.
  return static_cast<PairSink*>(u)->write(&b, 1) ? b : EOF;
}
long sink_fwrite(const void* p, long n, void* u) {
  if (n <= 0) return 0;
  return static_cast<PairSink*>(u)->write(p, static_cast<std::size_t>(n)) ? n : 0;
}
int sink_fseek(void*, int) { return -1; }
int sink_feof(void*) { return 0; }
int sink_ferror(void* u) { return static_cast<PairSink*>(u)->failed() ? 1 : 0; }

const PACKFILE_VTABLE kSinkVtable = {sink_fclose, sink_getc,  sink_ungetc, sink_fread, sink_putc,
                                     sink_fwrite, sink_fseek, sink_feof,   sink_ferror};

void set_why(std::string* why, std::string text) {
  if (why) *why = std::move(text);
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
  // The packfile holds a pointer to this local, so it has to be closed before the function
  // returns.
  MemoryFile mem{data, size, 0};
  PACKFILE* f = pack_fopen_vtable(&kMemoryVtable, &mem);
  if (!f) {
    set_why(why, "the library could not open it");
    return nullptr;
  }
  PALETTE read_pal;
  // Keep the picture's own 8 bits whatever the screen's depth.
  const int conversion = get_color_conversion();
  // The setting is global to the library, so it is put back right after the load, whether or not a
  // bitmap came out.
  set_color_conversion(COLORCONV_NONE);
  BITMAP* bmp = load_pcx_pf(f, read_pal);
  set_color_conversion(conversion);
  pack_fclose(f);
  // The decoded bitmap must agree with the size check_pcx took from the header; otherwise it is
  // destroyed here, since no caller will receive it.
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
  if (params) params->clear();
  // A file larger than any acceptable picture is refused unread; the cap
  // also bounds what a file that grows while it is read can cost.
  const FileRead file = read_regular_file(path, kPcxMaxFileSize);
  if (!file.ok) {
    set_why(why, file.why);
    return nullptr;
  }
  if (file.truncated) {
    set_why(why, "the file is too large");
    return nullptr;
  }
  return load_picture_memory(reinterpret_cast<const unsigned char*>(file.data.data()), file.data.size(), pal, why,
                             params);
}

void write_picture(PairSink& sink, const char* name, BITMAP* bmp, const RGB* pal, const std::string& params_text) {
  if (!bmp) {
    sink.fail("there is no picture to save");
    return;
  }
  // The last dot counts: "a.b.png" is a PNG, while a name without a dot gives an empty extension,
  // which matches no format and fails the sink.
  const char* dot = std::strrchr(name, '.');
  const char* ext = dot ? dot + 1 : "";
  if (ustricmp(ext, "png") == 0) {
    std::string why;
    if (!save_png_picture(sink, bmp, pal, params_text, &why)) sink.fail(why);
    return;
  }
  int (*save)(PACKFILE*, BITMAP*, const RGB*) = nullptr;
  if (ustricmp(ext, "pcx") == 0)
    save = save_pcx_pf;
  else if (ustricmp(ext, "bmp") == 0)
    save = save_bmp_pf;
  else if (ustricmp(ext, "tga") == 0)
    save = save_tga_pf;
  if (!save) {
    sink.fail("its extension is not pcx, bmp or tga, nor png");
    return;
  }
  PACKFILE* f = pack_fopen_vtable(&kSinkVtable, &sink);
  if (!f) {
    sink.fail("the library could not open it");
    return;
  }
  *allegro_errno = 0;
  const int result = save(f, bmp, pal);
  pack_fclose(f);
  if (result != 0) sink.fail("the library could not write it");
}

PictureWriter picture_writer(const std::string& name, BITMAP* bmp, const RGB* pal, const std::string& params_text) {
  // The name and the text are copied into the closure, but bmp and pal are captured as pointers,
  // so both must stay valid until the writer has run.
  return [name, bmp, pal, params_text](PairSink& sink) { write_picture(sink, name.c_str(), bmp, pal, params_text); };
}

SaveResult save_picture_pair(const char* name, BITMAP* bmp, const RGB* pal, const FractalState& s, FileOps& ops) {
  SaveResult r;
  const PictureNames names = picture_names(name);
  // This one string serves the PNG's embedded text and the parameter file alike, so the two cannot
  // differ.
  const std::string text = param_file_text(s);
  // Tested before write_file_pair is called, so a refusal here leaves r.pair at its defaults.
  if (const int line = overlong_line(text)) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "a value is too large for line %d of the parameter file", line);
    r.failed_name = names.par_name;
    r.why = buf;
    return r;
  }
  r.pair = write_file_pair(name, picture_writer(name, bmp, pal, text), names.par_name, text, ops);
  r.ok = r.pair.ok;
  r.picture_written = r.pair.picture_saved;
  if (!r.ok) {
    r.failed_name = r.pair.failed_path;
    r.why = r.pair.why;
    r.kept_old = r.pair.kept_old;
  }
  return r;
}

/*
 * Carries pictures between 8-bit Allegro bitmaps with a 0..63 palette and indexed PNGs. Loading
 * takes PngReader through header, rows and end, decoding straight into the bitmap's line pointers;
 * saving widens the palette, then passes those same pointers to the writer, bound for a path or a
 * PairSink. Nothing is kept between calls.
 */
#include "panel/picture/png_file.h"

#include <cstring>
#include <vector>

#include "panel/core/pcx_check.h"
#include "panel/picture/png_codec.h"

void palette_to_png(const RGB* pal, PngRgb* out) {
  for (int i = 0; i < 256; ++i) out[i] = PngRgb{vga_to_8bit(pal[i].r), vga_to_8bit(pal[i].g), vga_to_8bit(pal[i].b)};
}

BITMAP* load_png_memory(const unsigned char* data, std::size_t size, RGB* pal, std::string* why,
                        std::string* params) {
  if (params) params->clear();
  PngLimits limits;
  limits.max_width = kPcxMaxSide;
  limits.max_height = kPcxMaxSide;
  PngReader r;
  if (!r.open_memory(data, size, limits, why) || !r.read_header(why)) return nullptr;
  if (!r.indexed() || r.bit_depth() > 8) {
    if (why) *why = r.bit_depth() == 16 ? "a 16-bit PNG cannot be shown" : "not an indexed (palette) PNG";
    return nullptr;
  }
  BITMAP* bmp = create_bitmap_ex(8, r.width(), r.height());
  if (!bmp) {
    if (why) *why = "not enough memory for the picture";
    return nullptr;
  }
  // The end is checked before `pal` is written, so a file broken after its image data still leaves
  // the caller's palette untouched.
  if (!r.read_indexed_rows(bmp->line, why) || !r.read_end(why)) {
    destroy_bitmap(bmp);
    return nullptr;
  }
  // Dropping the low two bits undoes vga_to_8bit: 32 is stored as 130, and 130 >> 2 is 32 again.
  // Values 128 to 131 all load as 32.
  for (int i = 0; i < 256; ++i) {
    const PngRgb c = i < r.palette_size() ? r.palette()[i] : PngRgb{};
    pal[i] = RGB{static_cast<unsigned char>(c.r >> 2), static_cast<unsigned char>(c.g >> 2),
                 static_cast<unsigned char>(c.b >> 2), 0};
  }
  // Asked only after read_end, so text placed behind the image data is found too.
  if (params && r.has_params()) *params = r.params();
  return bmp;
}

bool save_png_picture(const char* path, BITMAP* bmp, const RGB* pal, const std::string& params_text,
                      std::string* why) {
  if (!bmp || bitmap_color_depth(bmp) != 8) {
    if (why) *why = "there is no 8-bit picture to save";
    return false;
  }
  PngRgb png_pal[256];
  palette_to_png(pal, png_pal);
  return write_indexed_png(path, bmp->w, bmp->h, bmp->line, png_pal, params_text, why);
}

bool save_png_picture(PairSink& sink, BITMAP* bmp, const RGB* pal, const std::string& params_text,
                      std::string* why) {
  if (!bmp || bitmap_color_depth(bmp) != 8) {
    if (why) *why = "there is no 8-bit picture to save";
    return false;
  }
  PngRgb png_pal[256];
  palette_to_png(pal, png_pal);
  PngLayout layout;
  layout.width = bmp->w;
  layout.height = bmp->h;
  // The layout only points at png_pal, which therefore has to outlive the writer's use of it.
  layout.palette = png_pal;
  layout.params_text = params_text;
  PngWriter w;
  return w.open(png_bytes_into(sink), layout, why) && w.write_rows(bmp->line, bmp->h, why) && w.finish(why);
}

// The returned function holds `sink` by reference and must not be called after the sink is gone.
PngByteSink png_bytes_into(PairSink& sink) {
  // The pair's sink keeps the system's reason (errno) for the pair's report.
  return [&sink](const unsigned char* data, std::size_t n, std::string*) { return sink.write(data, n); };
}

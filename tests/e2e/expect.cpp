// Expected pictures for the end-to-end tests, from the same core the
// explorer uses, rendered headless and converted to the 24-bit colours that
// a screenshot of the 8-bit screen shows.
//
//   kelvo_e2e_expect render NAME=VALUE... OUT   frame as raw RGB (WIDTH_R x HEIGTH_R)
//   kelvo_e2e_expect indices NAME=VALUE... OUT  the same frame as colour indices,
//                                                one byte a pixel
//   kelvo_e2e_expect text STRING OUT             STRING in the library font,
//                                                colour 255 on 0 (8*len x 8)
//   kelvo_e2e_expect picture FILE OUT            a picture file through its own
//                                                palette; prints "WIDTH HEIGHT"
//
// NAME is a fractal state variable (minx, formula, jul_save, c_re, ...), or
// prx: a parameter file read as the explorer reads it (its added lines give
// a deep view exactly); settings after it change what it gave.
// The bitmap of WIDTH_BM x HEIGTH_BM is stretched into the frame with the
// library's own stretch_blit, as the explorer shows it.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fractal/deep_state.h"
#include "engine/job.h"
#include "fractal/state_fields.h"
#include "panel/core/dialog_fields.h"
#include "panel/core/param_file.h"
#include "panel/picture/picture.h"

namespace {

bool set_field(FractalState& s, const std::string& name, const char* value) {
  if (set_state_field(s, name, value)) return true;
  if (name == "prx") {
    const ParamRead read = read_param_values(value);
    if (read.status != ParamRead::Ok) return false;
    apply_param_values(s, read.values);
    return true;
  }
  if (name == "c_re") return s.c.re = std::strtod(value, nullptr), true;
  if (name == "c_im") return s.c.im = std::strtod(value, nullptr), true;
  return false;
}

// The colours a screenshot shows for the palette: each 0..63 component
// through the library's own 6-to-8-bit scale.
void write_rgb(BITMAP* bmp, const Palette& pal, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  for (int y = 0; y < bmp->h; ++y)
    for (int x = 0; x < bmp->w; ++x) {
      const PaletteEntry& e = pal[bmp->line[y][x]];
      const unsigned char rgb[3] = {static_cast<unsigned char>(_rgb_scale_6[e.r]),
                                    static_cast<unsigned char>(_rgb_scale_6[e.g]),
                                    static_cast<unsigned char>(_rgb_scale_6[e.b])};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
}

void write_indices(BITMAP* bmp, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  for (int y = 0; y < bmp->h; ++y) std::fwrite(bmp->line[y], 1, static_cast<std::size_t>(bmp->w), f);
  std::fclose(f);
}

int render(int argc, char** argv, bool indices) {
  // The explorer's start-up: start values, then the dialog's initial fields.
  FractalState s;
  set_start_values(s);
  apply_dialog_fields(s, DialogFields{}, 0);
  for (int i = 2; i < argc - 1; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq || !set_field(s, std::string(static_cast<const char*>(argv[i]), eq), eq + 1)) {
      std::fprintf(stderr, "unknown setting '%s'\n", argv[i]);
      return 2;
    }
  }
  s.maxcol = s.WIDTH_BM;
  s.maxrow = s.HEIGTH_BM;
  // The deep view follows the doubles set above, as in the explorer.
  if (render_route(s) == Route::TooDeep) {
    std::fprintf(stderr, "%s\n", too_deep_text(s).c_str());
    return 1;
  }
  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  clear_to_color(bmp, 0);
  render_complete(s, Raster{bmp->line, bmp->w, bmp->h});
  Palette pal{};
  generate_palette(s.pallete_type, pal, s.mix());
  BITMAP* frame = create_bitmap_ex(8, s.WIDTH_R, s.HEIGTH_R);
  stretch_blit(bmp, frame, 0, 0, bmp->w, bmp->h, 0, 0, frame->w, frame->h);
  if (indices)
    write_indices(frame, argv[argc - 1]);
  else
    write_rgb(frame, pal, argv[argc - 1]);
  return 0;
}

int text(const char* str, const char* out) {
  const int w = 8 * static_cast<int>(std::strlen(str));
  BITMAP* bmp = create_bitmap_ex(8, w > 0 ? w : 1, 8);
  clear_to_color(bmp, 0);
  textout_ex(bmp, font, str, 0, 0, 255, 0);
  Palette pal{};
  pal[255] = PaletteEntry{63, 63, 63, 0};
  write_rgb(bmp, pal, out);
  return 0;
}

int picture(const char* file, const char* out) {
  PALETTE rgb;
  // PCX and PNG through the explorer's own loader, others through the library.
  BITMAP* bmp = load_picture(file, rgb, nullptr);
  if (!bmp) bmp = load_bitmap(file, rgb);
  if (!bmp || bitmap_color_depth(bmp) != 8) {
    std::fprintf(stderr, "cannot read the 8-bit picture '%s'\n", file);
    return 1;
  }
  Palette pal{};
  for (int i = 0; i < 256; ++i) pal[i] = PaletteEntry{rgb[i].r, rgb[i].g, rgb[i].b, 0};
  write_rgb(bmp, pal, out);
  std::printf("%d %d\n", bmp->w, bmp->h);
  destroy_bitmap(bmp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  if (argc >= 3 && std::strcmp(argv[1], "render") == 0) return render(argc, argv, false);
  if (argc >= 3 && std::strcmp(argv[1], "indices") == 0) return render(argc, argv, true);
  if (argc == 4 && std::strcmp(argv[1], "text") == 0) return text(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "picture") == 0) return picture(argv[2], argv[3]);
  std::fprintf(stderr, "usage: kelvo_e2e_expect render|indices NAME=VALUE... OUT | text STRING OUT | picture FILE OUT\n");
  return 2;
}
END_OF_MAIN()

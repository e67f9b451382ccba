// Makes the start-up pair shipped in assets/startup: renders the start-up
// view headless with the explorer's own core and saves it with the same
// routine as the S key (picture plus parameter file).
//
//   kelvo_make_startup DIR [NAME=VALUE...]   writes DIR/StartUp.pcx and DIR/StartUp.prx
//
// NAME is a number of the state by its member name (CRMID, CIMID,
// dMagnification, maxit, formula, filter, ..., bluStep; fractal/state_fields.h); the defaults below
// are the shipped picture. file=BASE names the pair BASE.pcx and BASE.prx;
// center_x=TEXT, center_y=TEXT and magnification=TEXT give the view at
// full precision (as many digits as given, any exponent), for the deep pair
// (the command is in the README).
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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelvo_make_startup DIR [NAME=VALUE...]\n");
    return 2;
  }
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;

  // The explorer's start-up, then the shipped picture's settings.
  FractalState s;
  set_start_values(s);
  apply_dialog_fields(s, DialogFields{}, 0);
  s.CRMID = -0.74529;
  s.CIMID = 0.11307;
  s.dMagnification = 700.0;
  s.maxit = 1024;
  s.filter = 5;  // the smooth log(log) colouring
  std::string base = "StartUp", center_x, center_y, magnification;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    const std::string key = eq ? std::string(static_cast<const char*>(argv[i]), eq) : std::string();
    if (key == "file" || key == "center_x" || key == "center_y" || key == "magnification") {
      (key == "file" ? base : key == "center_x" ? center_x : key == "center_y" ? center_y : magnification) = eq + 1;
      continue;
    }
    if (!eq || !set_state_field(s, key, eq + 1)) {
      std::fprintf(stderr, "unknown setting '%s'\n", argv[i]);
      return 2;
    }
  }
  if (!center_x.empty() || !center_y.empty() || !magnification.empty()) {
    BigFloat cx, cy;
    ScaledDouble m;
    if (!parse_big(center_x.empty() ? "0" : center_x, cx) || !parse_big(center_y.empty() ? "0" : center_y, cy) ||
        !parse_scaled(magnification.empty() ? "1" : magnification, m)) {
      std::fprintf(stderr, "center_x, center_y and magnification must be numbers\n");
      return 2;
    }
    put_mid(s, cx, cy, true);
    put_magnification(s, m, true);
  }
  adjust_coords(s);
  // Render the view as the parameter file will hold it (15 decimals), so
  // the first render after loading the pair recomputes this very picture.
  const ParamParse kept = parse_param_text(param_file_text(s));
  if (!kept.ok) {
    std::fprintf(stderr, "the parameter file would be refused: %s\n", kept.error.c_str());
    return 1;
  }
  apply_param_values(s, kept.values);
  box_coordinates(s);
  if (render_route(s) == Route::TooDeep) {
    std::fprintf(stderr, "%s\n", too_deep_text(s).c_str());
    return 1;
  }

  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  clear_to_color(bmp, 0);
  render_complete(s, Raster{bmp->line, bmp->w, bmp->h});
  s.jul_save = s.jul;
  if (!generate_palette(s.pallete_type, s.pallete, s.mix())) {
    std::fprintf(stderr, "no palette generator %d\n", s.pallete_type);
    return 1;
  }
  PALETTE pal;
  for (int i = 0; i < 256; ++i) pal[i] = RGB{s.pallete[i].r, s.pallete[i].g, s.pallete[i].b, 0};

  const std::string name = std::string(argv[1]) + "/" + base + ".pcx";
  const SaveResult r = save_picture_pair(name.c_str(), bmp, pal, s);
  destroy_bitmap(bmp);
  if (!r.ok) {
    std::fprintf(stderr, "cannot write '%s': %s\n", r.failed_name.c_str(), r.why.c_str());
    return 1;
  }
  std::printf("%s\n", name.c_str());
  return 0;
}
END_OF_MAIN()

// --fit: the window of the desktop's size less a margin, and the bitmap and
// frame that fill the space between the status lines and the progress line,
// fitted again when the graphics mode changes.
#include "explorer/core/navigation.h"
#include "explorer/ui/explorer.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

bool fit_mode = false;

namespace {

// The bitmap at the state's size, the old picture stretched into it, so the
// first pass of the next render starts from it.
void refit_bitmap() {
  if (!memory_bitmap || (memory_bitmap->w == state.WIDTH_BM && memory_bitmap->h == state.HEIGTH_BM)) return;
  BITMAP* fitted = create_bitmap_ex(8, state.WIDTH_BM, state.HEIGTH_BM);
  if (fitted) stretch_blit(memory_bitmap, fitted, 0, 0, memory_bitmap->w, memory_bitmap->h, 0, 0, fitted->w, fitted->h);
  release_bitmap();
  memory_bitmap = fitted;
  state.bitmap_Created = fitted ? -1 : 0;
}

}  // namespace

bool open_fitted_window() {
  int dw = 0, dh = 0;
  if (get_desktop_resolution(&dw, &dh) != 0) dw = dh = 0;
  const WindowSize size = fit_window_size(dw, dh);
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, size.w, size.h, 0, 0) != 0) return false;
  state.WIDTH = size.w;
  state.HEIGTH = size.h;
  set_gui_colours();
  set_palette(mypal);
  centre_dialogs();
  return true;
}

void fit_to_window() {
  const FitSize f = window_fit(state);
  refit_view(state, f.w, f.h);
  // Key 1 and the dialog's size fields give the fitted size back.
  state.WIDTH_INIT = f.w;
  state.HEIGTH_INIT = f.h;
  reset_size_fields(state, dialog_fields);
  refit_bitmap();
}

void fit_startup_picture() {
  if (!memory_bitmap || (memory_bitmap->w == state.WIDTH_BM && memory_bitmap->h == state.HEIGTH_BM)) return;
  // A picture of another size: its view around its centre for this frame.
  refit_view(state, state.WIDTH_BM, state.HEIGTH_BM);
  refit_bitmap();
}

// List boxes whose selected entry can be read. The library draws the
// selected entry inverted and then, in the list's own two colours, a dotted
// rectangle over that entry's text cell: its top and bottom pixel rows and
// its side columns become a checkerboard that cuts through the glyphs. The
// lists here let the library draw everything but the selection, then draw
// the selected entry as one solid bar with its text. The library's own
// dialogs (mode selector, file selector) take them through its list hooks.
#include "panel/ui/panel.h"

namespace {

using Getter = char* (*)(int, int*);

// The selected entry as _draw_listbox lays out every entry: a bar from two
// pixels inside the frame to the scroll bar, the text 8 pixels further in,
// cut where the library cuts it.
void draw_selected_entry(DIALOG* d) {
  const Getter getter = reinterpret_cast<Getter>(d->dp);
  int listsize = 0;
  getter(-1, &listsize);
  const int th = text_height(font);
  const int height = (d->h - 4) / th;
  const int row = d->d1 - d->d2;
  if (d->d1 < 0 || d->d1 >= listsize || row < 0 || row >= height) return;
  const bool bar = listsize > height;
  const int right = d->x + (bar ? d->w - 15 : d->w - 3);
  const int ink = (d->flags & D_DISABLED) ? gui_mg_color : d->fg;
  BITMAP* gui_bmp = gui_get_screen();
  const int y = d->y + 2 + row * th;
  char s[1024];
  ustrzcpy(s, sizeof s, getter(d->d1, nullptr));
  int len = ustrlen(s);
  const int room = d->w - 1 - (bar ? 22 : 10);
  while (len > 0 && text_length(font, s) >= (room > 1 ? room : 1)) usetat(s, --len, 0);
  rectfill(gui_bmp, d->x + 2, y, right, y + th - 1, ink);
  textout_ex(gui_bmp, font, s, d->x + 10, y, d->bg, ink);
}

int draw_legibly(DIALOG* d, DIALOG_PROC library_proc) {
  // A copy without a selection: the library draws no entry inverted and no
  // dotted rectangle; nothing it draws writes back into the object.
  DIALOG plain = *d;
  plain.d1 = -1;
  const int ret = library_proc(MSG_DRAW, &plain, 0);
  draw_selected_entry(d);
  return ret;
}

}  // namespace

int legible_list_proc(int msg, DIALOG* d, int c) {
  if (msg == MSG_DRAW) return draw_legibly(d, d_list_proc);
  return d_list_proc(msg, d, c);
}

int legible_text_list_proc(int msg, DIALOG* d, int c) {
  if (msg == MSG_DRAW) return draw_legibly(d, d_text_list_proc);
  return d_text_list_proc(msg, d, c);
}

void install_legible_lists() {
  gui_list_proc = legible_list_proc;
  gui_text_list_proc = legible_text_list_proc;
}

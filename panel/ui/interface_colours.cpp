// The interface in the picture's palette. The screen has one palette of
// 256 entries; the picture, its frame and the status text use some of
// them. While a dialog, a selector or an alert is up, the hardware palette
// is the fractal palette with the interface's five colours (black, white,
// dark grey, grey and the dialog's teal, as mypal has them) put into entries
// the screen does not show, so what stays visible of the picture keeps its
// colours. When the screen shows nearly every entry, the least used ones
// are first redrawn on the screen in the nearest colour that stays: the
// interface then draws over that copy, and the next redisplay of the
// picture shows it exactly again.
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "panel/core/text_format.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

extern DIALOG the_dialog[];
extern DIALOG title_screen[];

namespace {

// mypal entries the interface draws with: the dialogs' ink, paper and
// background, the GUI colours of the library's boxes (7 ink, 8 grey).
constexpr std::array<int, 5> kInterfaceEntries = {255, 0, 240, 7, 8};

int depth = 0;
BITMAP* own_pointer = nullptr;   // the pointer in the interface's entries
BITMAP* kept_pointer = nullptr;  // the library's pointer, put back at the end
PALETTE shown;         // the hardware palette while the interface is up
int entry_of[256];     // mypal entry -> entry of `shown`
std::vector<std::pair<int*, int>> moved;  // dialog colours changed, with their old values

int distance(const RGB& a, const RGB& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

bool same(const RGB& a, const RGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Entries drawn on the screen, with their pixel counts.
std::array<long, 256> screen_counts(BITMAP* copy) {
  std::array<long, 256> n{};
  for (int y = 0; y < copy->h; ++y)
    for (int x = 0; x < copy->w; ++x) ++n[copy->line[y][x]];
  return n;
}

// Frees the least used shown entry: its pixels take the nearest other
// shown colour. False when nothing is left to free.
bool free_one(BITMAP* copy, std::array<long, 256>& n, const std::array<bool, 256>& taken) {
  int victim = -1;
  for (int i = 0; i < 256; ++i)
    if (n[i] > 0 && !taken[i] && (victim < 0 || n[i] < n[victim])) victim = i;
  if (victim < 0) return false;
  int best = -1;
  for (int i = 0; i < 256; ++i)
    if (i != victim && n[i] > 0 && (best < 0 || distance(shown[i], shown[victim]) < distance(shown[best], shown[victim])))
      best = i;
  if (best < 0) return false;
  for (int y = 0; y < copy->h; ++y)
    for (int x = 0; x < copy->w; ++x)
      if (copy->line[y][x] == victim) copy->line[y][x] = static_cast<unsigned char>(best);
  n[best] += n[victim];
  n[victim] = 0;
  return true;
}

// An entry of `shown` that shows `want`, from 1 on (see above), else a
// free one set to it; -1 when none is left.
int entry_for(const RGB& want, const std::array<long, 256>& n, std::array<bool, 256>& taken) {
  for (int i = 1; i < 256; ++i)
    if (same(shown[i], want)) return i;
  for (int i = 255; i >= 1; --i)
    if (n[i] == 0 && !taken[i]) {
      shown[i] = want;
      taken[i] = true;
      return i;
    }
  return -1;
}

// The pointer as the library's boxes showed it (its entries in the desktop
// palette), drawn in entries of `shown`.
void make_own_pointer(const std::array<long, 256>& n, std::array<bool, 256>& taken) {
  BITMAP* sprite = mouse_sprite;
  if (!sprite || bitmap_color_depth(sprite) != 8) return;
  int to[256];
  for (int i = 0; i < 256; ++i) to[i] = i;
  bool differs = false;
  for (int y = 0; y < sprite->h; ++y)
    for (int x = 0; x < sprite->w; ++x) {
      const int i = sprite->line[y][x];
      if (i == 0 || to[i] != i) continue;
      const int e = entry_for(desktop_pallete[i], n, taken);
      if (e > 0 && e != i) {
        to[i] = e;
        differs = true;
      }
    }
  if (!differs) return;
  own_pointer = create_bitmap_ex(8, sprite->w, sprite->h);
  if (!own_pointer) return;
  for (int y = 0; y < sprite->h; ++y)
    for (int x = 0; x < sprite->w; ++x) own_pointer->line[y][x] = static_cast<unsigned char>(to[sprite->line[y][x]]);
  kept_pointer = sprite;
}

void allocate() {
  std::memcpy(shown, fractal_palette(), sizeof(PALETTE));
  for (int i = 0; i < 256; ++i) entry_of[i] = i;
  BITMAP* copy = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
  std::array<long, 256> n{};
  if (copy) {
    scare_mouse();  // the pointer is not part of the picture
    blit(screen, copy, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    unscare_mouse();
    n = screen_counts(copy);
  }
  std::array<bool, 256> taken{};  // entries the interface has claimed
  bool redrawn = false;
  for (int k : kInterfaceEntries) {
    const RGB want = mypal[k];
    int e = -1;
    // An entry already of that colour serves as it is, shown or not; not
    // entry 0, which the library's best fit (the boxes' black shadow)
    // never picks.
    for (int i = 1; i < 256 && e < 0; ++i)
      if (same(shown[i], want)) e = i;
    for (int i = 255; i >= 0 && e < 0; --i)
      if (n[i] == 0 && !taken[i]) e = i;
    if (e < 0 && copy && free_one(copy, n, taken)) {
      redrawn = true;
      for (int i = 255; i >= 0 && e < 0; --i)
        if (n[i] == 0 && !taken[i]) e = i;
    }
    if (e < 0) e = k;  // nothing to free (cannot happen with five of 256)
    shown[e] = want;
    taken[e] = true;
    entry_of[k] = e;
  }
  make_own_pointer(n, taken);
  if (copy) {
    if (redrawn) {
      scare_mouse();
      blit(copy, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
      unscare_mouse();
    }
    destroy_bitmap(copy);
  }
}

void move_colour(int& c) {
  if (c >= 0 && c < 256 && entry_of[c] != c) {
    moved.emplace_back(&c, c);
    c = entry_of[c];
  }
}

void point_at_entries() {
  gui_fg_color = entry_of[7];
  gui_bg_color = entry_of[0];
  gui_mg_color = entry_of[8];
  for (DIALOG* table : {the_dialog, title_screen})
    for (DIALOG* d = table; d->proc; ++d) {
      move_colour(d->fg);
      move_colour(d->bg);
    }
}

}  // namespace

void interface_colours_on() {
  if (depth++ > 0) return;
  allocate();
  point_at_entries();
  set_palette(shown);
  if (own_pointer) set_mouse_sprite(own_pointer);
}

void interface_colours_again() {
  if (depth == 0) return;
  // A mode change gives the library's pointer anew: ours is not in use and
  // the kept one is gone.
  if (own_pointer && mouse_sprite != own_pointer) {
    destroy_bitmap(own_pointer);
    own_pointer = kept_pointer = nullptr;
  }
  gui_fg_color = entry_of[7];
  gui_bg_color = entry_of[0];
  gui_mg_color = entry_of[8];
  set_palette(shown);
}

void interface_colours_off() {
  if (depth == 0 || --depth > 0) return;
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) *it->first = it->second;
  moved.clear();
  if (kept_pointer) set_mouse_sprite(kept_pointer);
  if (own_pointer) destroy_bitmap(own_pointer);
  own_pointer = kept_pointer = nullptr;
  set_gui_colours();
  set_palette(fractal_palette());
}

int interface_alert(const char* a, const char* b, const char* c, const char* button) {
  // The box is as wide as its longest line and 16 pixels more: a line
  // that would not fit the screen loses its middle instead of its end.
  const std::size_t columns = SCREEN_W > 48 ? static_cast<std::size_t>((SCREEN_W - 32) / 8) : 2;
  auto fit = [columns](const char* s) { return s ? shorten_middle(s, columns) : std::string(); };
  const std::string la = fit(a), lb = fit(b), lc = fit(c);
  interface_colours_on();
  const int r = alert(a ? la.c_str() : nullptr, b ? lb.c_str() : nullptr, c ? lc.c_str() : nullptr, button,
                      nullptr, 13, 0);
  wait_esc_released();
  interface_colours_off();
  return r;
}

bool interface_colours_up() { return depth > 0; }

void show_fractal_palette() {
  if (depth == 0) set_palette(fractal_palette());
}

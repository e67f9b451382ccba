// The interface in the picture's palette. The screen has one palette of
// 256 entries; the picture, its frame and the status text use some of
// them. While a dialog, a selector or an alert is up, the hardware palette
// is the fractal palette with the interface's colours (black, white, dark
// grey, grey and the dialog's teal, as mypal has them, and the pointer's as
// the library's boxes showed it) in entries the screen does not show
// (plan_interface_colours), so what stays visible of the picture keeps its
// colours. When the screen shows nearly every entry, the least used ones
// are first redrawn on the screen in the nearest colour that stays: the
// interface then draws over that copy, and the next redisplay of the
// picture shows it exactly again.
#include <array>
#include <cstring>
#include <vector>

#include "panel/core/interface_palette.h"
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
PALETTE shown;                            // the hardware palette while the interface is up
int entry_of[256];                        // mypal entry -> entry of `shown`
std::vector<std::pair<int*, int>> moved;  // dialog colours changed, with their old values
BITMAP* own_pointer = nullptr;            // the pointer in the interface's entries
BITMAP* kept_pointer = nullptr;           // the library's pointer, put back at the end

PaletteEntry entry(const RGB& c) { return PaletteEntry{c.r, c.g, c.b, 0}; }

// The pointer's entries (0 is its transparent colour).
std::vector<int> pointer_entries() {
  std::vector<int> out;
  BITMAP* sprite = mouse_sprite;
  if (!sprite || bitmap_color_depth(sprite) != 8) return out;
  std::array<bool, 256> seen{};
  for (int y = 0; y < sprite->h; ++y)
    for (int x = 0; x < sprite->w; ++x) {
      const int i = sprite->line[y][x];
      if (i != 0 && !seen[i]) {
        seen[i] = true;
        out.push_back(i);
      }
    }
  return out;
}

// The pointer with its entries moved as `to` says, or nothing when none moves.
void make_own_pointer(const std::vector<int>& from, const std::vector<int>& to) {
  int map[256];
  for (int i = 0; i < 256; ++i) map[i] = i;
  bool differs = false;
  for (std::size_t k = 0; k < from.size(); ++k) {
    map[from[k]] = to[k];
    differs = differs || from[k] != to[k];
  }
  BITMAP* sprite = mouse_sprite;
  if (!differs || !sprite) return;
  own_pointer = create_bitmap_ex(8, sprite->w, sprite->h);
  if (!own_pointer) return;
  for (int y = 0; y < sprite->h; ++y)
    for (int x = 0; x < sprite->w; ++x) own_pointer->line[y][x] = static_cast<unsigned char>(map[sprite->line[y][x]]);
  kept_pointer = sprite;
}

void allocate() {
  Palette picture;
  std::memcpy(picture.data(), fractal_palette(), sizeof(PALETTE));
  std::array<long, 256> counts{};
  BITMAP* copy = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
  if (copy) {
    scare_mouse();  // the pointer is not part of the picture
    blit(screen, copy, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    unscare_mouse();
    for (int y = 0; y < copy->h; ++y)
      for (int x = 0; x < copy->w; ++x) ++counts[copy->line[y][x]];
  }
  std::vector<PaletteEntry> wanted;
  for (int k : kInterfaceEntries) wanted.push_back(entry(mypal[k]));
  const std::vector<int> pointer = pointer_entries();
  for (int i : pointer) wanted.push_back(entry(desktop_pallete[i]));
  const InterfacePlan plan = plan_interface_colours(picture, counts, wanted);

  std::memcpy(shown, plan.palette.data(), sizeof(PALETTE));
  for (int i = 0; i < 256; ++i) entry_of[i] = i;
  for (std::size_t k = 0; k < kInterfaceEntries.size(); ++k) entry_of[kInterfaceEntries[k]] = plan.entry[k];
  make_own_pointer(pointer, std::vector<int>(plan.entry.begin() + kInterfaceEntries.size(), plan.entry.end()));
  if (copy) {
    if (plan.redraw) {
      for (int y = 0; y < copy->h; ++y)
        for (int x = 0; x < copy->w; ++x)
          copy->line[y][x] = static_cast<unsigned char>(plan.drawn_as[copy->line[y][x]]);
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

void point_gui_colours() {
  gui_fg_color = entry_of[7];
  gui_bg_color = entry_of[0];
  gui_mg_color = entry_of[8];
}

void point_at_entries() {
  point_gui_colours();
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
  point_gui_colours();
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

bool interface_colours_up() { return depth > 0; }

void show_fractal_palette() {
  if (depth == 0) set_palette(fractal_palette());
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

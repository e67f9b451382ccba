// The command loop: the zoom box on the left button, its accept on the
// right, and the key commands, polled from the held-key state.
#include <chrono>
#include <string>

#include "explorer/core/fly.h"
#include "explorer/core/history.h"
#include "explorer/core/key_timing.h"
#include "explorer/core/navigation.h"
#include "explorer/ui/explorer.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

namespace {

ZoomBox box;
ViewHistory history;
int wheel_seen = 0;  // mouse_z when the wheel was last read

// Commands that end the loop, and those that open a dialog, act once per
// press. The next loop starts a render later (tens of milliseconds for the
// small bitmap), long before a finger leaves the key: read level by level,
// J and I would switch straight back and the right button would accept
// the box a second time, overwriting the undo copy.
constexpr std::size_t kRightButton = KEY_MAX;
PressLatches<KEY_MAX + 1> latches;

// Up, Down, Page Up and Page Down: one step per press, then a human
// repeat rate while held.
KeyRepeat up_repeat, down_repeat, pgup_repeat, pgdn_repeat;

bool held(std::size_t i) { return i == kRightButton ? (mouse_b & 2) != 0 : key[i] != 0; }
bool pressed(int scancode) { return latches.take(static_cast<std::size_t>(scancode), key[scancode] != 0); }

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void clear_whole_screen() {
  show_mouse(nullptr);
  clear_to_color(screen, 0);
  show_mouse(screen);
}

// The box and its diagonals in XOR: drawing a figure twice restores the
// screen, so the last box is erased by drawing it again.
void xor_box(int x1, int y1, int x2, int y2) {
  rect(screen, x1, y1, x2, y2, 32);
}
void xor_diagonals(int x1, int y1, int x2, int y2) {
  line(screen, x1, y1, x2, y2, 255);
  line(screen, x2, y1, x1, y2, 255);
}

void draw_zoom_box() {
  start_zoom_box(box, mouse_x, mouse_y);
  if (!box.bFirst) {
    show_mouse(nullptr);
    status_line();
    show_mouse(nullptr);
    blit_bitmap_to_frame();
    draw_frame_rect();
  }
  while (mouse_b & 1) {
    show_mouse(nullptr);
    zoom_box_corners(box, mouse_x, state.WIDTH_BM, state.HEIGTH_BM);
    // The same box again would draw and erase itself: skip, no flicker.
    const bool moved = box.x11 != box.x33 || box.y11 != box.y33 || box.x22 != box.x44 || box.y22 != box.y44;
    if (box.bFirst || moved) {
      xor_mode(TRUE);
      xor_box(box.x11, box.y11, box.x22, box.y22);
      if (!box.bFirst) xor_box(box.x33, box.y33, box.x44, box.y44);
      xor_diagonals(box.x11, box.y11, box.x22, box.y22);
      if (!box.bFirst) xor_diagonals(box.x33, box.y33, box.x44, box.y44);
      box.bFirst = false;
      box.x33 = box.x11;
      box.y33 = box.y11;
      box.x44 = box.x22;
      box.y44 = box.y22;
      xor_mode(FALSE);
    }
    rest(1);
  }
  xor_mode(FALSE);
  show_mouse(screen);
  end_zoom_box(state, box, mouse_x);
  status_line();
}

// Runs a command and enters the view it left into the history when it
// changed the view.
template <class Command>
void view_command(Command command) {
  const ViewSnapshot before = take_snapshot(state);
  command();
  history.record_if_changed(before, state);
}

// The iteration limit changed since the last render: the picture shows
// the old one until a draw.
bool limit_changed = false;

// Right button: false when the box has no size, which changes nothing
// (unless a changed limit asks for a draw: the view is drawn again).
bool accept_box() {
  if (pending_has_no_size(state)) {
    if (!limit_changed) return false;
    copy_view_to_pending(state);
  }
  view_command([] { accept_zoom(state); });
  show_mouse(nullptr);
  clear_to_color(screen, 0);
  do_fractal_abort();
  show_mouse(screen);
  return true;
}

// Return: as the right button, and a box of no size draws the view again.
void draw_on_return() {
  clear_keybuf();
  if (pending_has_no_size(state)) copy_view_to_pending(state);
  accept_box();
}

bool quit = false;

// Esc on the picture: the question on the status line, then the next key.
// Esc or Return quits; any other key (or a button) stays, and that key
// does nothing else.
void ask_quit() {
  const std::string before = status_note;
  status_note = "Quit kelvo? Esc or Return: quit, any other key: stay";
  status_line();
  while (key[KEY_ESC]) rest(1);
  for (;;) {
    if (mouse_b) break;
    int held_key = 0;
    for (int i = 1; i < KEY_MAX && !held_key; ++i)
      if (key[i]) held_key = i;
    if (held_key == KEY_ESC || held_key == KEY_ENTER || held_key == KEY_ENTER_PAD) {
      quit = true;
      return;
    }
    if (held_key) {
      while (key[held_key]) rest(1);
      break;
    }
    rest(1);
  }
  clear_keybuf();
  status_note = before;
  status_line();
}

void set_bitmap_size(int w, int h) {
  clear_keybuf();
  state.WIDTH_BM = w;
  state.HEIGTH_BM = h;
  do_fractal();
}

void cycle_colours() {
  clear_keybuf();
  if (state.pallete_type == 0)
    rotatepal();
  else
    rotatepal_01();
}

void set_maxit(int maxit) {
  clear_keybuf();
  state.maxit = maxit;
  limit_changed = true;
  status_note = "Iterations changed: right click or Return: draw";
  status_line();
}

// A key still held when a dialog or file selector closes (Esc, Return)
// belongs to it, not to this loop; so do wheel turns made in its lists.
void spend_keys_held_over_dialog() {
  latches.spend_held([](std::size_t i) { return i != kRightButton && key[i] != 0; });
  wheel_seen = mouse_z;
}

void fit_to_screen() {
  clear_keybuf();
  const FitSize f = fit_size(state);
  state.WIDTH_BM = state.WIDTH_R = f.w;
  state.HEIGTH_BM = state.HEIGTH_R = f.h;
  do_fractal();
}

// What a flight steers by: the middle button toward the pointer (with
// Shift: away), Z and X toward and away from the centre.
enum class FlyInput { None, Middle, KeyZ, KeyX };

FlyInput fly_input() {
  if (mouse_b & 4) return FlyInput::Middle;
  if (key[KEY_Z]) return FlyInput::KeyZ;
  if (key[KEY_X]) return FlyInput::KeyX;
  return FlyInput::None;
}

bool still_held(FlyInput in) {
  switch (in) {
    case FlyInput::Middle: return (mouse_b & 4) != 0;
    case FlyInput::KeyZ: return key[KEY_Z] != 0;
    case FlyInput::KeyX: return key[KEY_X] != 0;
    default: return false;
  }
}

// Flies while the input is held, a frame started as soon as the last one is
// shown; the whole flight is one step of the history. True when the last
// frame is complete, false when it still needs a render.
bool fly(FlyInput in) {
  using Clock = Flight::Clock;
  const ViewSnapshot before = take_snapshot(state);
  Flight flight;
  flight.start(state, Clock::now());
  // A flight that draws no frame leaves the picture as the last render
  // did: complete or stopped (when the flight's own press stopped it).
  bool complete = state.kr == 4 && state.kc == 4;
  while (still_held(in)) {
    // A held key repeats into the buffer, which the main loop reads as the end.
    clear_keybuf();
    const Clock::time_point t = Clock::now();
    box_coordinates(state);
    double col = (state.maxcol - 1) / 2.0, row = (state.maxrow - 1) / 2.0;
    int direction = in == FlyInput::KeyX ? -1 : 1;
    if (in == FlyInput::Middle) {
      col = frame_column(state, mouse_x);
      row = frame_row(state, mouse_y);
      if (key_shifts & KB_SHIFT_FLAG) direction = -1;
    }
    if (!flight.advance(state, t, col, row, direction)) {
      rest(1);
      continue;
    }
    complete = plot_fly_frame(t + kFlyFrameBudget);
  }
  clear_keybuf();
  // As after every zoom: a box drawn before the flight is gone.
  if (history.record_if_changed(before, state)) copy_view_to_pending(state);
  wheel_seen = mouse_z;
  return complete;
}

// The picture, the frame, the progress line and the status lines again.
void redraw_picture() {
  clear_whole_screen();
  update_the_screen();
  status_line();
}

}  // namespace

bool wheel_turned() { return mouse_z != wheel_seen; }

void spend_held_keys() { spend_keys_held_over_dialog(); }

bool quit_requested() { return quit; }

bool fly_input_held() { return fly_input() != FlyInput::None; }

bool wheel_turned_zoom() {
  const int z = mouse_z;
  const int notches = z - wheel_seen;
  wheel_seen = z;
  if (notches == 0) return false;
  view_command([notches] { wheel_zoom(state, mouse_x, mouse_y, notches); });
  clear_keybuf();
  do_fractal();
  return true;
}

void do_mouse() {
  // The Return that answered an alert at start-up is not a command.
  static bool first = true;
  if (first) spend_keys_held_over_dialog();
  first = false;
  limit_changed = false;  // a render has just used the limit
  show_mouse(screen);
  box.bFirst = true;
  for (;;) {
    latches.release_up(held);

    if (mouse_b & 1) draw_zoom_box();
    if (latches.take(kRightButton, (mouse_b & 2) != 0) && accept_box()) return;
    if (pressed(KEY_ENTER) || pressed(KEY_ENTER_PAD)) {
      draw_on_return();
      return;
    }
    if (key[KEY_K]) {
      clear_keybuf();
      clear_whole_screen();
    }
    if (wheel_turned_zoom()) return;
    if (const FlyInput in = fly_input(); in != FlyInput::None) {
      // Inside a render the engine is busy: end it; the next render stops
      // at once for the flight, which the main loop's command loop starts.
      if (render_running()) return;
      if (!fly(in)) return;
    }
    if (pressed(KEY_J)) {
      view_command([] { switch_julia(state); });
      clear_keybuf();
      status_line();
      do_fractal();
      return;
    }
    if (pressed(KEY_I)) {
      view_command([] { toggle_invert(state); });
      clear_keybuf();
      status_line();
      do_fractal();
      return;
    }
    if (pressed(KEY_V)) {
      // The same view, its counts checked (or no longer): drawn again.
      state.deep_verified = !state.deep_verified;
      clear_keybuf();
      do_fractal();
      return;
    }
    if (pressed(KEY_B)) {
      // Brute force: the same view, every pixel past doubles in MPFR (or
      // back to the fast routes), drawn again.
      state.deep_mpfr = !state.deep_mpfr;
      clear_keybuf();
      do_fractal();
      return;
    }
    if (pressed(KEY_1)) {
      set_bitmap_size(state.WIDTH_INIT, state.HEIGTH_INIT);
      return;
    }
    if (pressed(KEY_2)) {
      set_bitmap_size(1920, 1440);
      return;
    }
    if (pressed(KEY_3)) {
      set_bitmap_size(2400, 1800);
      return;
    }
    if (pressed(KEY_R)) {
      clear_keybuf();
      view_command([] { reset_view(state); });
      do_fractal();
      return;
    }
    if (pressed(KEY_U)) {
      clear_keybuf();
      history.undo(state);
      do_fractal();
      return;
    }
    if (pressed(KEY_Y)) {
      clear_keybuf();
      if (history.redo(state)) {
        do_fractal();
        return;
      }
    }
    if (pressed(KEY_F)) {
      fit_to_screen();
      return;
    }
    if (key[KEY_C]) {
      cycle_colours();
      wheel_seen = mouse_z;  // a turn while the colours ran is not a zoom
      // An Esc that stopped the colours asks nothing.
      latches.spend_held([](std::size_t i) { return i == KEY_ESC && key[KEY_ESC] != 0; });
    }
    if (pressed(KEY_S)) {
      clear_keybuf();
      save_proc();
      spend_keys_held_over_dialog();
      status_line();
      clear_whole_screen();
      update_the_screen();
      status_line();
    }
    if (pressed(KEY_M)) {
      clear_keybuf();
      movie_script_proc();
      spend_keys_held_over_dialog();
      status_line();
      clear_whole_screen();
      update_the_screen();
      status_line();
    }
    if (pressed(KEY_O)) {
      clear_keybuf();
      view_command([] { load_proc(); });
      spend_keys_held_over_dialog();
      update_the_screen();
      status_line();
    }
    const long long now = now_ms();
    if (up_repeat.acts(key[KEY_UP] != 0, now)) set_maxit(step_maxit(state.maxit, 10));
    if (down_repeat.acts(key[KEY_DOWN] != 0, now)) set_maxit(step_maxit(state.maxit, -10));
    if (pgup_repeat.acts(key[KEY_PGUP] != 0, now)) set_maxit(page_up_maxit(state.maxit));
    if (pgdn_repeat.acts(key[KEY_PGDN] != 0, now)) set_maxit(page_down_maxit(state.maxit));
    if (pressed(KEY_F1)) {
      clear_keybuf();
      show_key_help();
      spend_keys_held_over_dialog();
      clear_keybuf();
      redraw_picture();
    }
    const bool d = pressed(KEY_D), h = pressed(KEY_H);
    if (d || h) {
      view_command([] { kelvo_g(); });
      spend_keys_held_over_dialog();
      clear_keybuf();
      if (state.ret == kDialogDraw || state.bLoading_prx) {
        state.bLoading_prx = 0;
        do_fractal();
        return;
      }
      status_line();
      update_the_screen();
    }
    if (pressed(KEY_ESC)) {
      ask_quit();
      if (quit) return;
    }
    // Idle, the loop would spin a whole core; a millisecond keeps it instant.
    rest(1);
  }
}

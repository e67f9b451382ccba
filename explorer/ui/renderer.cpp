// The progressive renderer on the screen: the engine's pass scheme on every
// core, with the frame refreshed before every pass and the input polled
// while the workers compute.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "engine/engine.h"
#include "fractal/deep_state.h"
#include "explorer/core/navigation.h"
#include "engine/job.h"
#include "explorer/core/fly.h"
#include "explorer/core/status_text.h"
#include "explorer/ui/explorer.h"
#include "engine/deep/deep_attach.h"
#include "panel/ui/screen.h"

namespace {

void draw_progress(bool complete) {
  const std::string text = progress_text(state, complete);
  std::strncpy(state.cstr, text.c_str(), sizeof state.cstr - 1);
  textout_ex(screen, font, state.cstr, state.itab, state.HEIGTH - 15, 255, 0);
}

bool handed_over = false;
// A render is on the stack (its command loop may run inside it).
bool rendering = false;
// Passes of the next render not to show: a flight's last frame on the
// screen is as far on as they get.
int quiet_passes = 0;

// A view past double precision whose formula has no deep renderer: the
// picture stays as it is and the progress line says why.
void show_too_deep() {
  show_mouse(nullptr);
  status_line();
  show_mouse(nullptr);
  draw_frame_rect();
  blit_bitmap_to_frame();
  const std::string text = too_deep_text(state);
  std::snprintf(state.cstr, sizeof state.cstr, "%-60s", text.c_str());
  textout_ex(screen, font, state.cstr, state.itab, state.HEIGTH - 15, 255, 0);
  show_mouse(screen);
}

// The screen side of a render: the frame and the progress line before each
// pass, the keys and the mouse between pieces of work, all on this thread.
struct ScreenHost : RenderHost {
  const RenderJob* job = nullptr;
  bool ran_command_loop = false;
  bool by_mouse = false;
  bool by_wheel = false;
  int passes_begun = 0;
  int quiet = 0;  // passes not to show

  // The verified counts so far, for the progress line.
  void take_counts() const {
    if (!job || !job->deep) return;
    state.deep_recomputed = job->deep->recomputed;
    state.deep_uncertain = job->deep->uncertain;
  }
  void before_pass() override {
    take_counts();
    if (++passes_begun <= quiet) {
      status_bar();
      return;
    }
    show_mouse(nullptr);
    blit_bitmap_to_frame();
    status_bar();
    show_mouse(screen);
  }
  bool poll() override {
    if (key[KEY_SPACE] || key[KEY_ESC]) return true;
    // A flight stops the render as Space does: its frames are renders of
    // their own, which the main loop's command loop starts.
    if (fly_input_held()) return true;
    if (mouse_b & 1) {
      by_mouse = true;
      return true;
    }
    // The wheel stops the render and zooms (in stopped(): the zoom drops
    // the bitmap, which the workers write until then).
    if (wheel_turned()) {
      by_wheel = true;
      return true;
    }
    return false;
  }
  void stopped() override {
    state.jul_save = state.jul;
    do_fractal_abort();
    // The Esc that stopped the render is not the Esc that asks to quit.
    if (!by_mouse && !by_wheel) spend_held_keys();
    if (by_wheel) {
      // The next render starts at once, from the main loop.
      wheel_turned_zoom();
      ran_command_loop = true;
      return;
    }
    if (!by_mouse) return;
    update_the_screen();
    // The command given here may destroy the bitmap (do_fractal) or
    // replace it (Open): the engine returns without touching it again.
    ran_command_loop = true;
    do_mouse();
  }
};

// KELVO_THREADS workers, or one per core; a value that is not a whole
// number from 1 to kMaxThreads is reported once and one per core is used.
int render_threads() {
  const int n = parse_thread_count(std::getenv("KELVO_THREADS"));
  if (n > 0) return n;
  char line[80];
  std::snprintf(line, sizeof line, "from 1 to %d; one per core is used.", kMaxThreads);
  interface_alert("KELVO_THREADS must be a whole number", line, nullptr, "OK");
  return default_thread_count();
}

// Made at the first render and kept for every later one.
WorkerPool& render_pool() {
  static WorkerPool pool(render_threads());
  return pool;
}

}  // namespace

// Stretches the top left WIDTH_BM x HEIGTH_BM of the bitmap into the frame;
// a smaller bitmap fills the same share of the frame, and without a bitmap
// the frame is black.
void blit_bitmap_to_frame() {
  if (!memory_bitmap || state.WIDTH_BM <= 0 || state.HEIGTH_BM <= 0) {
    rectfill(screen, state.LEFT, state.TOP, state.LEFT + state.WIDTH_R - 1, state.TOP + state.HEIGTH_R - 1, 0);
    return;
  }
  const int sw = std::min(state.WIDTH_BM, memory_bitmap->w);
  const int sh = std::min(state.HEIGTH_BM, memory_bitmap->h);
  const int dw = static_cast<int>(static_cast<long long>(state.WIDTH_R) * sw / state.WIDTH_BM);
  const int dh = static_cast<int>(static_cast<long long>(state.HEIGTH_R) * sh / state.HEIGTH_BM);
  if (sw < state.WIDTH_BM || sh < state.HEIGTH_BM)
    rectfill(screen, state.LEFT, state.TOP, state.LEFT + state.WIDTH_R - 1, state.TOP + state.HEIGTH_R - 1, 0);
  if (dw > 0 && dh > 0) stretch_blit(memory_bitmap, screen, 0, 0, sw, sh, state.LEFT, state.TOP, dw, dh);
}

void draw_frame_rect() { rect(screen, state.LEFT - 1, state.TOP - 1, state.RIGHT, state.BOTTOM, 255); }

void status_bar() {
  show_mouse(nullptr);
  draw_progress(false);
  show_mouse(screen);
}

void status_bar_complete() { draw_progress(true); }

void update_the_screen() {
  show_mouse(nullptr);
  draw_frame_rect();
  blit_bitmap_to_frame();
  status_bar_complete();
  show_mouse(screen);
}

void do_fractal_abort() {
  state.row = state.HEIGTH_BM;
  state.col = state.WIDTH_BM;
  state.kr = 5;
  state.kc = 5;
  clear_keybuf();
}

bool render_handed_over() { return handed_over; }

bool render_running() { return rendering; }

void do_fractal() {
  release_bitmap();
  quiet_passes = 0;
  copy_view_to_pending(state);
  show_mouse(nullptr);
  clear_to_color(screen, 0);
  do_fractal_abort();
  show_mouse(screen);
}

namespace {

// A bitmap of WIDTH_BM x HEIGTH_BM when none is held; false (after the
// alert) when there is no memory for it.
bool hold_bitmap() {
  // A failed picture load can leave the flag set without a bitmap.
  if (state.bitmap_Created && memory_bitmap) return true;
  release_bitmap();
  memory_bitmap = create_bitmap_ex(8, state.WIDTH_BM, state.HEIGTH_BM);
  if (!memory_bitmap) {
    char line[80];
    std::snprintf(line, sizeof line, "%d by %d pixels", state.WIDTH_BM, state.HEIGTH_BM);
    interface_alert("Not enough memory for a bitmap of", line, nullptr, "OK");
    return false;
  }
  state.bitmap_Created = -1;
  clear_to_color(memory_bitmap, 0);
  return true;
}

}  // namespace

void plot_fractal() {
  WorkerPool& pool = render_pool();  // before drawing: its start may alert
  handed_over = false;
  box_coordinates(state);
  // A flight in this render's command loop sets it anew for the next.
  const int quiet = std::exchange(quiet_passes, 0);
  if (!hold_bitmap()) return;
  if (render_route(state) == Route::TooDeep) {
    show_too_deep();
    return;
  }
  const RenderJob job = prepare_render(state);
  status_note.clear();  // what it said was about the picture before this one

  show_mouse(nullptr);
  status_line();
  show_mouse(nullptr);  // status_line shows the pointer again
  draw_frame_rect();
  show_mouse(screen);

  Raster raster{memory_bitmap->line, memory_bitmap->w, memory_bitmap->h};
  ScreenHost host;
  host.quiet = quiet;
  host.job = &job;
  state.deep_recomputed = state.deep_uncertain = 0;
  bool out_of_memory = false;
  rendering = true;
  try {
    out_of_memory = render_passes(pool, state, job, raster, host).out_of_memory;
  } catch (const std::bad_alloc&) {
    // The calling thread itself computed (no worker started).
    host.stopped();
    out_of_memory = true;
  }
  rendering = false;
  host.take_counts();
  if (out_of_memory) {
    // Stopped as by a key: the bitmap keeps the pixels drawn so far.
    update_the_screen();
    interface_alert("Not enough memory to finish the picture;", "the part drawn so far is kept.", nullptr, "OK");
    show_mouse(nullptr);
    update_the_screen();
    show_mouse(screen);
    return;
  }
  if (job.deep && job.deep->plan && job.deep->plan->untrusted) {
    // Its pixels were not drawn: the line says why.
    std::snprintf(state.cstr, sizeof state.cstr, "%-60s",
                  "Reference orbit cannot be trusted: its precisions disagree up to the cap");
    textout_ex(screen, font, state.cstr, state.itab, state.HEIGTH - 15, 255, 0);
    return;
  }

  // A command loop inside the render came after the closing steps; made
  // again they would undo its command (jul_save = jul would keep the old
  // constant after J) and redraw over the screen it has just cleared.
  if (host.ran_command_loop) {
    handed_over = true;
    return;
  }
  state.jul_save = state.jul;
  update_the_screen();
}

bool plot_fly_frame(std::chrono::steady_clock::time_point deadline) {
  WorkerPool& pool = render_pool();
  if (!hold_bitmap()) return false;
  FlyFrameHost host;
  host.deadline = deadline;
  const Raster raster{memory_bitmap->line, memory_bitmap->w, memory_bitmap->h};
  const bool complete = render_fly_frame(pool, state, raster, host);
  state.jul_save = state.jul;
  // Shown only when done: a flight shows whole frames, never their passes.
  show_mouse(nullptr);
  status_line();
  show_mouse(nullptr);
  draw_frame_rect();
  blit_bitmap_to_frame();
  draw_progress(complete);
  show_mouse(screen);
  quiet_passes = complete ? 0 : host.passes_begun;
  return complete;
}

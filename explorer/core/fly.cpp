#include "explorer/core/fly.h"

#include <cmath>

#include "explorer/core/navigation.h"
#include "fractal/deep_state.h"

double fly_factor(long long steps) { return std::exp2(-static_cast<double>(steps) / kFlyStepsPerDoubling); }

void fly_view(FractalState& s, const ViewSnapshot& anchor, double col, double row, long long steps) {
  // Each frame is a render: the constant it carries goes on to the next.
  const ComplexValue c = s.c;
  const int jul_save = s.jul_save;
  restore_snapshot(s, anchor);
  s.c = c;
  s.jul_save = jul_save;
  box_coordinates(s);
  // No step is the anchor itself: p + (v - p) need not give v again.
  if (steps != 0) zoom_about(s, col, row, fly_factor(steps));
}

namespace {

// zoom_about takes factors up to 2^60: a longer steady flight moves its
// anchor on well before.
constexpr long long kMaxAnchorSteps = 30LL * kFlyStepsPerDoubling;

// A view the renderer can draw: finite edges, not finer than the finest
// extent, not too deep for the formula.
bool drawable(FractalState& s) {
  sync_deep_view(s);
  if (!edges_finite(s.minx, s.maxx) || !edges_finite(s.miny, s.maxy)) return false;
  if (extent_too_fine(s.deep.view.w) || extent_too_fine(s.deep.view.h)) return false;
  return render_route(s) != Route::TooDeep;
}

}  // namespace

void Flight::start(FractalState& s, Clock::time_point t) {
  sync_deep_view(s);
  s.minx_save = s.minx;
  s.maxx_save = s.maxx;
  s.miny_save = s.miny;
  s.maxy_save = s.maxy;
  put_rect(s, DeepPart::Undo, s.deep.view, false);
  anchor_ = take_snapshot(s);
  anchor_time_ = t;
  steps_ = 0;
  direction_ = 0;
  fresh_ = true;
}

bool Flight::advance(FractalState& s, Clock::time_point t, double col, double row, int direction) {
  using namespace std::chrono;
  const double step_seconds = 1.0 / (kFlyStepsPerDoubling * kFlyDoublingsPerSecond);
  const auto step_time = duration_cast<Clock::duration>(duration<double>(step_seconds));
  // A new point or direction: on from the view last given, at the time of
  // its step, so the zoom neither jumps nor loses time.
  if (fresh_ || col != col_ || row != row_ || direction != direction_ || steps_ >= kMaxAnchorSteps) {
    if (!fresh_) {
      anchor_ = take_snapshot(s);
      anchor_time_ += step_time * steps_;
    }
    col_ = col;
    row_ = row;
    direction_ = direction;
    steps_ = 0;
  }
  long long steps = (t - anchor_time_) / step_time;
  if (steps < 0) steps = 0;
  fresh_ = false;
  // The start view is on the screen already.
  if (steps == steps_) return false;
  const ViewSnapshot last = take_snapshot(s);
  fly_view(s, anchor_, col_, row_, direction_ * steps);
  if (!drawable(s)) {
    // As deep (or as wide) as it goes: the flight stays at the last view.
    restore_snapshot(s, last);
    anchor_time_ = t - step_time * steps_;
    return false;
  }
  steps_ = steps;
  return true;
}

bool FlyFrameHost::poll() { return passes_begun > 1 && Flight::Clock::now() >= deadline; }

bool render_fly_frame(WorkerPool& pool, FractalState& s, const Raster& r, FlyFrameHost& host) {
  host.passes_begun = 0;
  host.complete = true;
  box_coordinates(s);
  const RenderJob job = prepare_render(s);
  render_passes(pool, s, job, r, host);
  return host.complete;
}

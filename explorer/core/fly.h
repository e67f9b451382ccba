// Flying: a continuous zoom toward a point of the picture while a button or
// key is held, every frame an exact render of its own view.
//
// A frame's view is the anchor view scaled about the anchor point by
// 2^(-steps / kFlyStepsPerDoubling), the steps counted from the time the
// anchor was set, at kFlyDoublingsPerSecond. The anchor moves (to the view of
// the last frame) when the point or the direction changes, so the frames of
// a steady flight each round once from one view instead of piling up the
// rounding of hundreds of small zooms, and no time is lost at a turn.
#pragma once

#include <chrono>

#include "engine/engine.h"
#include "explorer/core/history.h"
#include "fractal/fractal_state.h"

inline constexpr int kFlyStepsPerDoubling = 240;
inline constexpr double kFlyDoublingsPerSecond = 1.0;
// A frame that is not done by then is stopped once its coarse pass is.
inline constexpr std::chrono::microseconds kFlyFrameBudget{33333};

// The scale of `steps` zoom steps: 2^(-steps / kFlyStepsPerDoubling).
double fly_factor(long long steps);

// The state's view set to `anchor` scaled about bitmap position (col, row) by
// fly_factor(steps) (steps > 0: in, < 0: out). The undo copy is left alone.
void fly_view(FractalState& s, const ViewSnapshot& anchor, double col, double row, long long steps);

class Flight {
 public:
  using Clock = std::chrono::steady_clock;

  // The flight starts from the state's view at time t; that view becomes
  // the undo copy (the flight is one step of the history).
  void start(FractalState& s, Clock::time_point t);

  // The state's view for time t, the point at bitmap position (col, row),
  // direction +1 (in) or -1 (out). False when the view is the one last
  // given, the start view included (nothing new to draw).
  bool advance(FractalState& s, Clock::time_point t, double col, double row, int direction);

 private:
  ViewSnapshot anchor_;
  Clock::time_point anchor_time_{};
  double col_ = 0, row_ = 0;
  int direction_ = 0;
  long long steps_ = 0;  // of the last view given, from the anchor
  bool fresh_ = true;    // no point given yet
};

// One frame's render of the state's view into r: prepare_render, then the
// 16 passes, stopped at `deadline` once the coarse pass is done. True when
// the frame is complete. The closing steps are the caller's.
struct FlyFrameHost : RenderHost {
  Flight::Clock::time_point deadline = Flight::Clock::time_point::max();
  int passes_begun = 0;
  bool complete = true;
  void before_pass() override { ++passes_begun; }
  bool poll() override;
  void stopped() override { complete = false; }
};
bool render_fly_frame(WorkerPool& pool, FractalState& s, const Raster& r, FlyFrameHost& host);

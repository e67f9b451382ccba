// Flying: the views a flight gives for the time it has run (anchored, no
// time lost at a turn, at any depth, never past what can be drawn) and its
// frames (complete in time, or stopped once the coarse pass is done).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "deep_view_state.h"
#include "engine/job.h"
#include "explorer/core/fly.h"
#include "picture_buffer.h"

namespace {

using Clock = Flight::Clock;
using std::chrono::milliseconds;

double point_x(const FractalState& s, double col) { return s.minx + col * ((s.maxx - s.minx) / (s.maxcol - 1)); }
double point_y(const FractalState& s, double row) { return s.miny + row * ((s.maxy - s.miny) / (s.maxrow - 1)); }

TEST(Fly, TheViewFollowsTheTimeAboutThePointAndTurnsWithoutLosingIt) {
  FractalState s = screen_state(320, 240);
  const ViewSnapshot start = take_snapshot(s);
  const double width = s.maxx - s.minx;
  const Clock::time_point t0 = Clock::now();
  Flight f;
  f.start(s, t0);
  // The start view is on the screen: nothing new until the first step.
  EXPECT_FALSE(f.advance(s, t0, 100, 50, 1));
  EXPECT_FALSE(f.advance(s, t0 + milliseconds(1), 100, 50, 1));
  EXPECT_TRUE(same_snapshot(take_snapshot(s), start));
  ASSERT_TRUE(f.advance(s, t0 + milliseconds(5), 100, 50, 1));  // 4.17 ms a step
  EXPECT_NEAR((s.maxx - s.minx) / width, std::exp2(-1.0 / 240), 1e-15);

  // One second in: twice as near, the point under (100, 50) kept.
  ASSERT_TRUE(f.advance(s, t0 + milliseconds(1000), 100, 50, 1));
  EXPECT_NEAR((s.maxx - s.minx) / width, 0.5, 1e-15);
  FractalState a = screen_state(320, 240);
  EXPECT_NEAR(point_x(s, 100), point_x(a, 100), 1e-15);
  EXPECT_NEAR(point_y(s, 50), point_y(a, 50), 1e-15);
  EXPECT_EQ(s.minx_save, start.minx);  // the start view is the undo copy
  EXPECT_EQ(s.maxy_save, start.maxy);

  // A new point at 1 s, then half a second on about it: 2^-1.5 in all, the
  // last half second from the 1 s view.
  const ViewSnapshot at_one = take_snapshot(s);
  ASSERT_TRUE(f.advance(s, t0 + milliseconds(1500), 200, 60, 1));
  FractalState want = screen_state(320, 240);
  fly_view(want, at_one, 200, 60, kFlyStepsPerDoubling / 2);
  EXPECT_TRUE(same_snapshot(take_snapshot(s), take_snapshot(want)));
  EXPECT_NEAR((s.maxx - s.minx) / width, std::exp2(-1.5), 1e-14);

  // Out again for a second about the centre: 2^-0.5 of the start width.
  ASSERT_TRUE(f.advance(s, t0 + milliseconds(2500), 159.5, 119.5, -1));
  EXPECT_NEAR((s.maxx - s.minx) / width, std::exp2(-0.5), 1e-14);
  EXPECT_EQ(s.CRMID, s.minx + (s.maxx - s.minx) / 2);
}

TEST(Fly, AtDepthThePointKeepsItsPlaceToTheLastBit) {
  FractalState s = at_deep_view(screen_state(640, 480), "-0.228155493653961819214572014099126",
                                "1.115142508039937359745764636315014", "1e40");
  const DeepRect before = s.deep.view;
  const ScaledDouble mag = s.deep.magnification;
  const Clock::time_point t0 = Clock::now();
  Flight f;
  f.start(s, t0);
  // 2.5 s in about a pixel off the centre: 2^2.5 times nearer.
  ASSERT_TRUE(f.advance(s, t0 + milliseconds(2500), 37, 401, 1));
  refresh_status_values(s);
  EXPECT_NEAR(divide(s.deep.magnification, mag).to_double(), std::exp2(2.5), 1e-9);
  const ScaledDouble pixel = divide(s.deep.view.w, ScaledDouble::from_double(s.maxcol - 1.0));
  EXPECT_LT(distance_in(pixel_point(s.deep.view, 37, s.maxcol, false), pixel_point(before, 37, s.maxcol, false), pixel),
            1e-9);
  EXPECT_LT(distance_in(pixel_point(s.deep.view, 401, s.maxrow, true), pixel_point(before, 401, s.maxrow, true), pixel),
            1e-9);
  EXPECT_TRUE(s.deep.undo.cx.same_value(before.cx));
  EXPECT_EQ(render_route(s), Route::Perturbation);
}

TEST(Fly, StopsAtTheDeepestViewItsFormulaCanDraw) {
  // Every formula draws down to an extent of 2^-1000000 (about 1e-301030):
  // flying in at 1e301029 crosses it within seconds (a doubling a second),
  // and the flight stays at the last drawable view.
  FractalState s = at_deep_view(screen_state(320, 240), "-0.75", "0.1", "1e301029");
  s.formula = 0;
  ASSERT_NE(render_route(s), Route::TooDeep);
  const Clock::time_point t0 = Clock::now();
  Flight f;
  f.start(s, t0);
  bool stopped = false;
  for (int ms = 50; ms <= 20000 && !stopped; ms += 50) {
    const ViewSnapshot last = take_snapshot(s);
    if (!f.advance(s, t0 + milliseconds(ms), 10, 10, 1)) {
      EXPECT_TRUE(same_snapshot(take_snapshot(s), last)) << ms;
      stopped = true;
    }
    ASSERT_NE(render_route(s), Route::TooDeep) << ms;
  }
  ASSERT_TRUE(stopped);
  // Out again works from there.
  EXPECT_TRUE(f.advance(s, t0 + milliseconds(30000), 10, 10, -1));
}

TEST(FlyFrame, CompleteInTimeOrStoppedOnceTheCoarsePassIsDone) {
  WorkerPool pool(2);
  FractalState s = screen_state(320, 240);
  s.maxit = 2000;
  s.filter = 3;
  Picture want(320, 240, 0);
  {
    FractalState w = s;
    render_complete(w, want.raster());
  }
  // In time: the whole picture.
  Picture frame(320, 240, 0);
  FlyFrameHost on_time;
  EXPECT_TRUE(render_fly_frame(pool, s, frame.raster(), on_time));
  EXPECT_EQ(frame.px, want.px);

  // Late from the start: stopped in the second pass, the first one whole
  // (every pixel of the 4 by 4 lattice as the complete render has it).
  Picture late(320, 240, 0);
  FlyFrameHost host;
  host.deadline = Clock::now() - milliseconds(1);
  EXPECT_FALSE(render_fly_frame(pool, s, late.raster(), host));
  EXPECT_EQ(host.passes_begun, 2);
  for (int y = 0; y < 240; y += 4)
    for (int x = 0; x < 320; x += 4) ASSERT_EQ(late.at(x, y), want.at(x, y)) << x << " " << y;
  EXPECT_NE(late.px, want.px);
}

}  // namespace

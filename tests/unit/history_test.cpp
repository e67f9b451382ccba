// The view history behind U and the redo key: a table of commands and the
// view each leaves, the first U's specified meaning (the undo copy), whole
// snapshots for later steps, and the bound.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "explorer/core/history.h"
#include "explorer/core/navigation.h"

namespace {

struct Rect {
  double minx, maxx, miny, maxy;
  bool operator==(const Rect&) const = default;
};

Rect rect_of(const FractalState& s) { return {s.minx, s.maxx, s.miny, s.maxy}; }

FractalState start_state() {
  FractalState s;
  set_start_values(s);
  return s;
}

// The start view, then zoom boxes drawn and accepted.
const Rect kV0 = rect_of(start_state());
const Rect kV1{-1.0, 0.5, -0.5, 0.625};
const Rect kV2{-0.75, -0.375, -0.25, 0.03125};
const Rect kV3{0.25, 0.375, 0.0625, 0.15625};

// A box with these corners accepted with the right button, as the command
// loop runs it: the centre comes from the drag, the history takes the view
// left behind.
void zoom(ViewHistory& h, FractalState& s, const Rect& r) {
  s.minx_new = r.minx;
  s.maxx_new = r.maxx;
  s.miny_new = r.miny;
  s.maxy_new = r.maxy;
  s.CRMID = (r.minx + r.maxx) / 2;
  s.CIMID = (r.miny + r.maxy) / 2;
  const ViewSnapshot before = take_snapshot(s);
  accept_zoom(s);
  h.record_if_changed(before, s);
}

enum class Op { Zoom, Undo, Redo };

struct Step {
  Op op;
  Rect zoom_to;  // for Zoom
  Rect want;
  bool redo_acts;  // for Redo
};

TEST(History, ZoomsUndoRedoAndANewZoomDropsTheRedoBranch) {
  const std::vector<Step> steps = {
      {Op::Zoom, kV1, kV1, false},
      {Op::Zoom, kV2, kV2, false},
      {Op::Undo, {}, kV1, false},   // first U: the undo copy
      {Op::Undo, {}, kV0, false},   // further back
      {Op::Redo, {}, kV1, true},
      {Op::Zoom, kV3, kV3, false},  // drops V2 from the redo branch
      {Op::Redo, {}, kV3, false},   // nothing to redo
      {Op::Undo, {}, kV1, false},
      {Op::Undo, {}, kV0, false},
      {Op::Undo, {}, kV0, false},   // nothing earlier: stays
      {Op::Redo, {}, kV1, true},
      {Op::Redo, {}, kV3, true},
      {Op::Redo, {}, kV3, false},
  };
  ViewHistory h;
  FractalState s = start_state();
  ASSERT_EQ(rect_of(s), kV0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    switch (st.op) {
      case Op::Zoom:
        zoom(h, s, st.zoom_to);
        break;
      case Op::Undo:
        h.undo(s);
        break;
      case Op::Redo:
        EXPECT_EQ(h.redo(s), st.redo_acts) << "step " << i;
        break;
    }
    EXPECT_EQ(rect_of(s), st.want) << "step " << i;
  }
}

TEST(History, FirstUndoKeepsTheCentreAsTheSpecifiedUndoDoes) {
  ViewHistory h;
  FractalState s = start_state();
  zoom(h, s, kV1);
  zoom(h, s, kV2);
  const double crmid = s.CRMID, cimid = s.CIMID;
  h.undo(s);  // the view from the undo copy, nothing else
  EXPECT_EQ(rect_of(s), kV1);
  EXPECT_EQ(s.CRMID, crmid);
  EXPECT_EQ(s.CIMID, cimid);
  h.undo(s);  // a whole snapshot: the state when the first box was accepted,
              // whose drag had set the centre
  EXPECT_EQ(rect_of(s), kV0);
  EXPECT_EQ(s.CRMID, (kV1.minx + kV1.maxx) / 2);
  EXPECT_EQ(s.CIMID, (kV1.miny + kV1.maxy) / 2);
}

TEST(History, ResetThenUndoStaysThenGoesBackBeforeTheReset) {
  ViewHistory h;
  FractalState s = start_state();
  zoom(h, s, kV1);
  zoom(h, s, kV2);
  ViewSnapshot before = take_snapshot(s);
  reset_view(s);
  ASSERT_TRUE(h.record_if_changed(before, s));
  h.undo(s);  // the undo copy after R is the reset view itself
  EXPECT_EQ(rect_of(s), kV0);
  h.undo(s);
  EXPECT_EQ(rect_of(s), kV2);
  h.undo(s);
  EXPECT_EQ(rect_of(s), kV1);
  EXPECT_TRUE(h.redo(s));
  EXPECT_EQ(rect_of(s), kV2);
}

TEST(History, JuliaAndInversionStepsComeBackWhole) {
  ViewHistory h;
  FractalState s = start_state();
  zoom(h, s, kV1);
  ViewSnapshot before = take_snapshot(s);
  toggle_invert(s);
  ASSERT_TRUE(h.record_if_changed(before, s));
  before = take_snapshot(s);
  switch_julia(s);
  ASSERT_TRUE(h.record_if_changed(before, s));
  ASSERT_EQ(s.jul, 1);
  s.jul_save = s.jul;  // the render ends

  h.undo(s);  // the undo copy: J rebuilt it, so the same view
  EXPECT_EQ(s.jul, 1);
  h.undo(s);  // before J: the zoomed plane, inverted
  EXPECT_EQ(s.jul, 0);
  EXPECT_EQ(s.bInvert, 1);
  EXPECT_EQ(rect_of(s), kV1);
  h.undo(s);  // before I
  EXPECT_EQ(s.bInvert, 0);
  EXPECT_EQ(rect_of(s), kV1);
  EXPECT_TRUE(h.redo(s));
  EXPECT_TRUE(h.redo(s));
  EXPECT_EQ(s.jul, 1);
  EXPECT_EQ(s.bInvert, 1);
  EXPECT_EQ(s.CRMID_JUL, (kV1.minx + kV1.maxx) / 2);
}

TEST(History, ACommandThatChangesNothingLeavesNoStep) {
  ViewHistory h;
  FractalState s = start_state();
  const ViewSnapshot before = take_snapshot(s);
  EXPECT_FALSE(h.record_if_changed(before, s));
  EXPECT_EQ(h.back_size(), 0u);
  // A not-a-number view equals itself (bit for bit).
  s.minx = std::nan("");
  EXPECT_FALSE(h.record_if_changed(take_snapshot(s), s));
}

TEST(History, BoundKeepsTheNewestViews) {
  constexpr int kLimit = static_cast<int>(ViewHistory::kDefaultLimit);
  static_assert(ViewHistory::kDefaultLimit >= 1000);
  ViewHistory h;
  FractalState s = start_state();
  // Views k = 1 .. kLimit + 5, told apart by their left edge.
  auto view = [](int k) { return Rect{static_cast<double>(k), k + 1.0, 0.0, 1.0}; };
  for (int k = 1; k <= kLimit + 5; ++k) zoom(h, s, view(k));
  EXPECT_EQ(h.back_size(), ViewHistory::kDefaultLimit);
  int steps = 0;
  Rect last = rect_of(s);
  for (;;) {
    h.undo(s);
    if (rect_of(s) == last) break;
    last = rect_of(s);
    ++steps;
  }
  // The first kLimit + 5 - kLimit views before the newest were forgotten:
  // the oldest one left is view 5 (the start view and views 1..4 are gone).
  EXPECT_EQ(steps, kLimit);
  EXPECT_EQ(rect_of(s), view(5));
  // And forward all the way again.
  int forward = 0;
  while (h.redo(s)) ++forward;
  EXPECT_EQ(forward, kLimit);
  EXPECT_EQ(rect_of(s), view(kLimit + 5));
}

}  // namespace

/*
 * Copies the view part of the state to and from snapshots and keeps these on two stacks. record()
 * puts the view a command left on back_ and empties forward_; undo() and redo() then carry views
 * between the two. fresh_ picks the source for undo(): the state's own undo rectangle first, back_
 * from then on. forward_ holds something only while fresh_ is false.
 */
#include "explorer/core/history.h"

#include <bit>
#include <cstdint>

#include "fractal/deep_state.h"
#include "explorer/core/navigation.h"

namespace {

// Unlike ==, this also tells 0.0 from -0.0.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_rect(const ViewSnapshot& v, const FractalState& s) {
  return same_bits(v.minx, s.minx) && same_bits(v.maxx, s.maxx) && same_bits(v.miny, s.miny) &&
         same_bits(v.maxy, s.maxy);
}

}  // namespace

ViewSnapshot take_snapshot(const FractalState& s) {
  ViewSnapshot v;
  v.minx = s.minx;
  v.maxx = s.maxx;
  v.miny = s.miny;
  v.maxy = s.maxy;
  v.CRMID = s.CRMID;
  v.CIMID = s.CIMID;
  v.dMagnification = s.dMagnification;
  v.jul = s.jul;
  v.jul_save = s.jul_save;
  v.CRMID_JUL = s.CRMID_JUL;
  v.CIMID_JUL = s.CIMID_JUL;
  v.c = s.c;
  v.bInvert = s.bInvert;
  // The high-precision parts as they go with these doubles.
  FractalState t = s;
  sync_deep_view(t);
  v.deep = std::move(t.deep);
  return v;
}

void restore_snapshot(FractalState& s, const ViewSnapshot& v) {
  s.minx = v.minx;
  s.maxx = v.maxx;
  s.miny = v.miny;
  s.maxy = v.maxy;
  s.CRMID = v.CRMID;
  s.CIMID = v.CIMID;
  s.dMagnification = v.dMagnification;
  s.jul = v.jul;
  s.jul_save = v.jul_save;
  s.CRMID_JUL = v.CRMID_JUL;
  s.CIMID_JUL = v.CIMID_JUL;
  s.c = v.c;
  s.bInvert = v.bInvert;
  // Field by field, not s.deep = v.deep: the undo and pending rectangles in s.deep have to outlive
  // a restore.
  s.deep.view = v.deep.view;
  s.deep.view_d = v.deep.view_d;
  s.deep.mid_x = v.deep.mid_x;
  s.deep.mid_y = v.deep.mid_y;
  s.deep.mid_d = v.deep.mid_d;
  s.deep.jul_x = v.deep.jul_x;
  s.deep.jul_y = v.deep.jul_y;
  s.deep.jul_d = v.deep.jul_d;
  s.deep.magnification = v.deep.magnification;
  s.deep.mag_d = v.deep.mag_d;
}

bool same_snapshot(const ViewSnapshot& a, const ViewSnapshot& b) {
  return same_bits(a.minx, b.minx) && same_bits(a.maxx, b.maxx) && same_bits(a.miny, b.miny) &&
         same_bits(a.maxy, b.maxy) && same_bits(a.CRMID, b.CRMID) && same_bits(a.CIMID, b.CIMID) &&
         same_bits(a.dMagnification, b.dMagnification) && a.jul == b.jul && a.jul_save == b.jul_save &&
         same_bits(a.CRMID_JUL, b.CRMID_JUL) && same_bits(a.CIMID_JUL, b.CIMID_JUL) &&
         same_bits(a.c.re, b.c.re) && same_bits(a.c.im, b.c.im) && a.bInvert == b.bInvert &&
         // Views past double precision can share their doubles.
         a.deep.view.cx.same_value(b.deep.view.cx) && a.deep.view.cy.same_value(b.deep.view.cy) &&
         a.deep.view.w == b.deep.view.w && a.deep.view.h == b.deep.view.h &&
         a.deep.mid_x.same_value(b.deep.mid_x) && a.deep.mid_y.same_value(b.deep.mid_y) &&
         a.deep.jul_x.same_value(b.deep.jul_x) && a.deep.jul_y.same_value(b.deep.jul_y);
}

// limit_ is at least 1, so the loop cannot drop the view just added.
void ViewHistory::push_back_bounded(const ViewSnapshot& v) {
  back_.push_back(v);
  while (back_.size() > limit_) back_.pop_front();
}

void ViewHistory::record(const ViewSnapshot& before) {
  push_back_bounded(before);
  forward_.clear();
  fresh_ = true;
}

bool ViewHistory::record_if_changed(const ViewSnapshot& before, const FractalState& now) {
  if (same_snapshot(before, take_snapshot(now))) return false;
  record(before);
  return true;
}

void ViewHistory::undo(FractalState& s) {
  const ViewSnapshot now = take_snapshot(s);
  if (fresh_) {
    fresh_ = false;
    // Only the rectangle comes back here; Julia mode and inversion stay as they are. After a zoom
    // from A to B, back_ ends in A and the undo copy is A: this step returns to A, takes A off
    // back_ and puts B on forward_.
    undo_zoom(s);
    // After a zoom the undo copy is the view recorded last: it is reached now.
    if (!back_.empty() && same_rect(back_.back(), s)) back_.pop_back();
  } else {
    if (back_.empty()) return;
    restore_snapshot(s, back_.back());
    back_.pop_back();
  }
  // An undo that changed nothing leaves no entry, or redo() would spend a key press on the same
  // view.
  if (!same_snapshot(now, take_snapshot(s))) forward_.push_back(now);
}

bool ViewHistory::redo(FractalState& s) {
  if (forward_.empty()) return false;
  // The view being left goes to back_, and fresh_ is already false here, so the next U returns to
  // it whole.
  push_back_bounded(take_snapshot(s));
  restore_snapshot(s, forward_.back());
  forward_.pop_back();
  return true;
}

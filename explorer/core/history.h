// The history of views: every command that changes where the explorer looks
// (zoom, wheel, reset, Julia switch, inversion, dialog, open) leaves the
// view before it here, so U can walk back through all of them and the redo
// key forward again. The first U after such a command keeps its older
// meaning: the view becomes the undo copy.
#pragma once

#include <cstddef>
#include <deque>

#include "fractal/fractal_state.h"

// The view-related state, as one value: what a history step restores. The
// high-precision view goes with it (its view, centre, Julia constant and
// magnification), so a step restores a deep view to the last bit.
struct ViewSnapshot {
  double minx = 0, maxx = 0, miny = 0, maxy = 0;
  double CRMID = 0, CIMID = 0;
  double dMagnification = 1.0;
  int jul = 0, jul_save = 0;
  double CRMID_JUL = 0, CIMID_JUL = 0;
  ComplexValue c{0, 0};
  int bInvert = 0;
  DeepView deep;
};

ViewSnapshot take_snapshot(const FractalState& s);
void restore_snapshot(FractalState& s, const ViewSnapshot& v);
// Bit for bit, so a view holding not-a-number equals itself.
bool same_snapshot(const ViewSnapshot& a, const ViewSnapshot& b);

class ViewHistory {
 public:
  static constexpr std::size_t kDefaultLimit = 1000;

  explicit ViewHistory(std::size_t limit = kDefaultLimit) : limit_(limit < 1 ? 1 : limit) {}

  // A command changed the view; `before` is the view it left. Drops the
  // redo branch; beyond the limit the oldest view is forgotten.
  void record(const ViewSnapshot& before);

  // Records `before` when the state now differs from it; true if it did.
  bool record_if_changed(const ViewSnapshot& before, const FractalState& now);

  // U. The first after a recorded command: the view from the undo copy
  // (that view is then spent from the history when it is the last one
  // recorded). Every further U: the previous recorded view, whole. Nothing
  // earlier left: no change.
  void undo(FractalState& s);

  // The redo key: the view the last U left, whole; false when there is none.
  bool redo(FractalState& s);

  std::size_t back_size() const { return back_.size(); }
  std::size_t forward_size() const { return forward_.size(); }

 private:
  void push_back_bounded(const ViewSnapshot& v);

  std::size_t limit_;
  std::deque<ViewSnapshot> back_;
  std::deque<ViewSnapshot> forward_;
  bool fresh_ = true;  // no U since the last recorded command
};

// The command loop's arithmetic on the fractal state: the zoom box and the
// pending view it gives, accepting it, undo, reset, the Julia switch,
// inversion and the iteration limit. No display: the explorer draws the
// box and calls these, and tests call them directly.
#pragma once

#include "fractal/fractal_state.h"

// Corners of the zoom box in screen pixels, and the plane units per frame
// pixel of the last finished drag.
struct ZoomBox {
  int x00 = 0, y00 = 0;                    // where the button went down: the centre
  int x11 = 0, y11 = 0;                    // first corner, mirror image of the pointer's
  int x22 = 0, y22 = 0;                    // second corner; x is the pointer's
  int x33 = 0, y33 = 0, x44 = 0, y44 = 0;  // the box drawn last, to be erased
  bool bFirst = true;                      // no box drawn yet in this run of the loop
  double deltar = 0, deltai = 0;
};

// The button went down at (mouse_x, mouse_y): every corner starts there.
void start_zoom_box(ZoomBox& b, int mouse_x, int mouse_y);

// Half-height of a box of half-width dx shaped like the bitmap, truncated
// towards zero. A bitmap of no width gives 0.
int zoom_box_dy(int dx, int WIDTH_BM, int HEIGTH_BM);

// The corners for the pointer at mouse_x: centred on (x00, y00), mirrored
// into the screen by the absolute values.
void zoom_box_corners(ZoomBox& b, int mouse_x, int WIDTH_BM, int HEIGTH_BM);

// The button is up: x22 from the pointer once more, the frame geometry, and
// the pending view and the centre from the box. The view is not touched.
void end_zoom_box(FractalState& s, ZoomBox& b, int mouse_x);

// Right button: the view becomes the undo copy and the pending view the
// view (in a Julia frame not rendered yet only the magnification resets).
// A pending view of no width or no height (a click without a drag) is no
// view: nothing changes and the result is false.
bool accept_zoom(FractalState& s);

// The pending view has no width or no height.
bool pending_has_no_size(FractalState& s);

// U: the view from the undo copy.
void undo_zoom(FractalState& s);

// R: the start-up view around 0 at magnification 1.
void reset_view(FractalState& s);

// J: into Julia mode with the centre as the constant, or back to the
// parameter plane; either way the full view around 0.
void switch_julia(FractalState& s);

// I: the plane inverted or not.
void toggle_invert(FractalState& s);

// What a request for a fresh render does to the view: the pending view
// becomes the view.
void copy_view_to_pending(FractalState& s);

// maxit moved by delta, held at the int range instead of overflowing.
int step_maxit(int maxit, int delta);

// Page Up: maxit doubled, held at the int range; from below 2 it becomes 2.
int page_up_maxit(int maxit);

// Page Down: maxit halved (truncated), never below 2.
int page_down_maxit(int maxit);

// The mouse wheel, notches > 0 towards the picture: the view scaled by
// 2^-notches about the plane point of the bitmap pixel shown under the
// pointer, so that pixel keeps its point. The old view becomes the undo
// copy, the centre is the new view's. Beyond 60 notches at once it stops.
void wheel_zoom(FractalState& s, int mouse_x, int mouse_y, int notches);

// The bitmap column and row shown at screen position (x, y), as the frame
// stretches the bitmap over WIDTH_R x HEIGTH_R from (LEFT, TOP); outside the
// frame the same linear rule goes on.
int frame_column(const FractalState& s, int x);
int frame_row(const FractalState& s, int y);

// F: the largest even-sized bitmap and frame with the view's proportions
// whose frame rectangle fits on the screen with one free pixel around it,
// between the status lines and the progress line, inside the screen border.
// When the view has the bitmap's shape, a multiple of the bitmap's reduced
// ratio (so the shape is kept exactly); otherwise the view's aspect rounded.
struct FitSize {
  int w, h;
};
FitSize fit_size(const FractalState& s);

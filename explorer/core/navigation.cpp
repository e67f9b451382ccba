#include "explorer/core/navigation.h"

#include "explorer/core/deep_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

int clamp_to_int(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

}  // namespace

void start_zoom_box(ZoomBox& b, int mouse_x, int mouse_y) {
  b.x00 = b.x11 = b.x22 = b.x33 = b.x44 = mouse_x;
  b.y00 = b.y11 = b.y22 = b.y33 = b.y44 = mouse_y;
}

int zoom_box_dy(int dx, int WIDTH_BM, int HEIGTH_BM) {
  if (WIDTH_BM == 0) return 0;
  // C++ division truncates towards zero, as the box needs.
  return clamp_to_int(static_cast<long long>(dx) * HEIGTH_BM / WIDTH_BM);
}

void zoom_box_corners(ZoomBox& b, int mouse_x, int WIDTH_BM, int HEIGTH_BM) {
  const long long dx = static_cast<long long>(mouse_x) - b.x00;
  const long long dy = zoom_box_dy(clamp_to_int(dx), WIDTH_BM, HEIGTH_BM);
  b.x11 = clamp_to_int(std::llabs(b.x00 - dx));
  b.x22 = mouse_x;
  b.y11 = clamp_to_int(std::llabs(b.y00 - dy));
  b.y22 = clamp_to_int(std::llabs(b.y00 + dy));
}

void end_zoom_box(FractalState& s, ZoomBox& b, int mouse_x) {
  sync_deep_view(s);
  b.x22 = mouse_x;
  box_coordinates(s);
  // Plane units per frame pixel: the divisor is the frame size itself.
  b.deltar = (s.maxx - s.minx) / s.WIDTH_R;
  b.deltai = (s.maxy - s.miny) / s.HEIGTH_R;
  // Each corner through the scale of its own axis, so a view whose aspect
  // differs from the frame's is still cut along the box.
  s.minx_new = s.minx + (static_cast<double>(b.x11) - s.LEFT) * b.deltar;
  s.maxx_new = s.minx_new + (static_cast<double>(b.x22) - b.x11) * b.deltar;
  s.miny_new = s.miny + (static_cast<double>(b.y11) - s.TOP) * b.deltai;
  s.maxy_new = s.miny_new + (static_cast<double>(b.y22) - b.y11) * b.deltai;
  s.CRMID = s.minx_new + std::abs(s.maxx_new - s.minx_new) / 2;
  s.CIMID = s.miny_new + std::abs(s.maxy_new - s.miny_new) / 2;

  // The same cut at full precision. With the view's extents w and h over
  // the frame W x H: the box's first corner lies at (x11 - LEFT - W/2) w / W
  // from the centre, its extents are (x22 - x11) w / W and (y22 - y11) h / H,
  // and the centre (CRMID, CIMID) adds half the absolute extents to the
  // first corner.
  const DeepRect& v = s.deep.view;
  const double W = s.WIDTH_R, H = s.HEIGTH_R;
  const double ax = static_cast<double>(b.x11) - s.LEFT - W / 2, bx = static_cast<double>(b.x22) - b.x11;
  const double ay = static_cast<double>(b.y11) - s.TOP - H / 2, by = static_cast<double>(b.y22) - b.y11;
  DeepRect p;
  p.w = ScaledDouble::from_big(offset_by(BigFloat(), v.w, bx, W, 53));
  p.h = ScaledDouble::from_big(offset_by(BigFloat(), v.h, by, H, 53));
  const mpfr_prec_t prec = view_precision(v.cx, v.cy, p.w, p.h, std::max(v.cx.prec(), v.cy.prec()));
  p.cx = offset_by(v.cx, v.w, ax + bx / 2, W, prec);
  p.cy = offset_by(v.cy, v.h, ay + by / 2, H, prec);
  BigFloat mx = offset_by(offset_by(v.cx, v.w, ax, W, prec), v.w.abs(), std::abs(bx) / 2, W, prec);
  BigFloat my = offset_by(offset_by(v.cy, v.h, ay, H, prec), v.h.abs(), std::abs(by) / 2, H, prec);
  const bool round = needs_deep(s, p);
  put_rect(s, DeepPart::Pending, std::move(p), round);
  put_mid(s, std::move(mx), std::move(my), round);
}

void accept_zoom(FractalState& s) {
  sync_deep_view(s);
  s.minx_save = s.minx;
  s.maxx_save = s.maxx;
  s.miny_save = s.miny;
  s.maxy_save = s.maxy;
  put_rect(s, DeepPart::Undo, s.deep.view, false);
  if (s.jul == 1 && s.jul_save == 0) {
    s.dMagnification = 1.0;
    put_magnification(s, ScaledDouble::from_double(1.0), false);
    return;
  }
  s.minx = s.minx_new;
  s.maxx = s.maxx_new;
  s.miny = s.miny_new;
  s.maxy = s.maxy_new;
  put_rect(s, DeepPart::View, s.deep.pending, false);
}

void undo_zoom(FractalState& s) {
  sync_deep_view(s);
  s.minx = s.minx_save;
  s.maxx = s.maxx_save;
  s.miny = s.miny_save;
  s.maxy = s.maxy_save;
  put_rect(s, DeepPart::View, s.deep.undo, false);
}

void reset_view(FractalState& s) {
  s.dMagnification = 1.0;
  s.CRMID = s.CIMID = 0;
  put_magnification(s, ScaledDouble::from_double(1.0), false);
  put_mid(s, BigFloat(), BigFloat(), false);
  adjust_coords(s);
}

void switch_julia(FractalState& s) {
  sync_deep_view(s);
  if (s.jul == 0) {
    s.jul = 1;
    s.jul_save = 0;
    s.CRMID_JUL = s.CRMID;
    s.CIMID_JUL = s.CIMID;
    put_julia(s, s.deep.mid_x, s.deep.mid_y, false);
  } else {
    s.jul = 0;
    s.jul_save = 0;
    s.CRMID = s.CIMID = 0;
    put_mid(s, BigFloat(), BigFloat(), false);
  }
  s.dMagnification = 1.0;
  put_magnification(s, ScaledDouble::from_double(1.0), false);
  adjust_coords(s);
}

void toggle_invert(FractalState& s) { s.bInvert = s.bInvert == 0 ? 1 : 0; }

void copy_view_to_pending(FractalState& s) {
  sync_deep_view(s);
  s.minx_new = s.minx;
  s.maxx_new = s.maxx;
  s.miny_new = s.miny;
  s.maxy_new = s.maxy;
  put_rect(s, DeepPart::Pending, s.deep.view, false);
}

int step_maxit(int maxit, int delta) { return clamp_to_int(static_cast<long long>(maxit) + delta); }

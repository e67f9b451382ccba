#include "explorer/core/navigation.h"

#include "fractal/deep_state.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>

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

bool pending_has_no_size(FractalState& s) {
  sync_deep_view(s);
  // The exact extents: deep down, a box of some pixels can round to equal
  // doubles.
  return s.deep.pending.w.is_zero() || s.deep.pending.h.is_zero();
}

bool accept_zoom(FractalState& s) {
  if (pending_has_no_size(s)) return false;
  s.minx_save = s.minx;
  s.maxx_save = s.maxx;
  s.miny_save = s.miny;
  s.maxy_save = s.maxy;
  put_rect(s, DeepPart::Undo, s.deep.view, false);
  if (s.jul == 1 && s.jul_save == 0) {
    s.dMagnification = 1.0;
    put_magnification(s, ScaledDouble::from_double(1.0), false);
    return true;
  }
  s.minx = s.minx_new;
  s.maxx = s.maxx_new;
  s.miny = s.miny_new;
  s.maxy = s.maxy_new;
  put_rect(s, DeepPart::View, s.deep.pending, false);
  return true;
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

int page_up_maxit(int maxit) {
  const long long v = 2LL * maxit;
  return v < 2 ? 2 : clamp_to_int(v);
}

int page_down_maxit(int maxit) {
  const int v = maxit / 2;
  return v < 2 ? 2 : v;
}

namespace {

// Floor division, so a position left of or above the frame maps linearly.
long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int frame_index(int pos, int origin, int frame, int bitmap) {
  if (frame <= 0) return 0;
  return clamp_to_int(floor_div((static_cast<long long>(pos) - origin) * bitmap, frame));
}

}  // namespace

int frame_column(const FractalState& s, int x) { return frame_index(x, s.LEFT, s.WIDTH_R, s.WIDTH_BM); }
int frame_row(const FractalState& s, int y) { return frame_index(y, s.TOP, s.HEIGTH_R, s.HEIGTH_BM); }

void wheel_zoom(FractalState& s, int mouse_x, int mouse_y, int notches) {
  if (notches == 0) return;
  notches = notches > 60 ? 60 : notches < -60 ? -60 : notches;
  sync_deep_view(s);
  box_coordinates(s);
  // The pixel's point exactly as the renderer computes it.
  const int col = frame_column(s, mouse_x), row = frame_row(s, mouse_y);
  const double deltax = s.maxcol > 1 ? (s.maxx - s.minx) / (s.maxcol - 1) : 0.0;
  const double deltay = s.maxrow > 1 ? (s.maxy - s.miny) / (s.maxrow - 1) : 0.0;
  const double px = s.minx + col * deltax;
  const double py = s.miny + row * deltay;
  s.minx_save = s.minx;
  s.maxx_save = s.maxx;
  s.miny_save = s.miny;
  s.maxy_save = s.maxy;
  put_rect(s, DeepPart::Undo, s.deep.view, false);
  // Scaling by a power of two is exact: only the sums round.
  s.minx = px + std::ldexp(s.minx - px, -notches);
  s.maxx = px + std::ldexp(s.maxx - px, -notches);
  s.miny = py + std::ldexp(s.miny - py, -notches);
  s.maxy = py + std::ldexp(s.maxy - py, -notches);
  s.CRMID = s.minx + (s.maxx - s.minx) / 2;
  s.CIMID = s.miny + (s.maxy - s.miny) / 2;

  // At full precision: the pixel's point p = centre + o with o = (col -
  // (cols-1)/2) w / (cols-1) (or -w/2 for a single column); the new centre
  // is p - o 2^-n, the extents scale by 2^-n.
  const DeepRect& v = s.deep.view;
  DeepRect r;
  r.w = v.w;
  r.h = v.h;
  if (r.w.m != 0 && r.w.finite()) r.w.e -= notches;
  if (r.h.m != 0 && r.h.finite()) r.h.e -= notches;
  const mpfr_prec_t prec = view_precision(v.cx, v.cy, r.w, r.h, std::max(v.cx.prec(), v.cy.prec()));
  auto centre = [&](const BigFloat& c, const ScaledDouble& ext, int k, int n) {
    BigFloat f(128);  // 1 - 2^-notches, exact
    mpfr_set_ui(f.get(), 1, MPFR_RNDN);
    mpfr_sub_d(f.get(), f.get(), std::ldexp(1.0, -notches), MPFR_RNDN);
    BigFloat o = ext.to_big(std::max<mpfr_prec_t>(prec, 256));
    if (n > 1) {
      mpfr_mul_d(o.get(), o.get(), k - (n - 1) / 2.0, MPFR_RNDN);
      mpfr_div_si(o.get(), o.get(), n - 1, MPFR_RNDN);
    } else {
      mpfr_div_si(o.get(), o.get(), -2, MPFR_RNDN);
    }
    mpfr_mul(o.get(), o.get(), f.get(), MPFR_RNDN);
    BigFloat out(prec);
    mpfr_add(out.get(), c.get(), o.get(), MPFR_RNDN);
    return out;
  };
  r.cx = centre(v.cx, v.w, col, s.maxcol);
  r.cy = centre(v.cy, v.h, row, s.maxrow);
  const bool round = needs_deep(s, r);
  BigFloat mx = r.cx, my = r.cy;
  put_rect(s, DeepPart::View, std::move(r), round);
  put_mid(s, std::move(mx), std::move(my), round);
}

namespace {

// Top row of the status text and the rows it takes, in the font's 8 pixels.
constexpr int kStatusFirst = 15, kStatusPitch = 15, kStatusLines = 5, kFontHeight = 8;
constexpr int kStatusEnd = kStatusFirst + (kStatusLines - 1) * kStatusPitch + kFontHeight;  // first row below
constexpr int kProgressFromBottom = 15;                                                    // its top: HEIGTH - 15

int round_even(double v) {
  const double half = std::floor(v / 2 + 0.5);
  return half >= 1 ? static_cast<int>(half) * 2 : 2;
}

}  // namespace

FitSize fit_size(const FractalState& s) {
  // A centred frame of size 2m spans rows H/2 - m .. H/2 + m - 1, and its
  // rectangle one pixel more on each side.
  const int mh = std::min(s.HEIGTH / 2 - 1 - 1 - kStatusEnd, s.HEIGTH - kProgressFromBottom - 1 - 1 - s.HEIGTH / 2);
  const int mw = std::min(s.WIDTH / 2 - 1 - 1 - 1, s.WIDTH - 1 - 1 - 1 - s.WIDTH / 2);
  if (mh < 1 || mw < 1) return {s.WIDTH_R, s.HEIGTH_R};
  const int max_w = 2 * mw, max_h = 2 * mh;
  const bool bitmap_ok = s.WIDTH_BM > 0 && s.HEIGTH_BM > 0;
  double aspect = std::abs(s.maxx - s.minx) / std::abs(s.maxy - s.miny);
  if (!std::isfinite(aspect) || aspect <= 0) aspect = bitmap_ok ? static_cast<double>(s.WIDTH_BM) / s.HEIGTH_BM : 4.0 / 3.0;
  // The view has the bitmap's shape (it was built for it): a multiple of the
  // bitmap's reduced ratio keeps that shape exactly, so the plane's scale
  // and the magnification stay what they were.
  if (bitmap_ok) {
    const int g = std::gcd(s.WIDTH_BM, s.HEIGTH_BM);
    const int p = s.WIDTH_BM / g, q = s.HEIGTH_BM / g;
    if (std::abs(static_cast<double>(p) / q - aspect) <= 1e-9 * aspect) {
      int k = std::min(max_w / p, max_h / q);
      k -= k % 2;  // p and q are not both even: an even k makes both sizes even
      if (k >= 2) return {p * k, q * k};
    }
  }
  if (aspect * max_h <= max_w) return {std::min(round_even(aspect * max_h), max_w), max_h};
  return {max_w, std::min(round_even(max_w / aspect), max_h)};
}

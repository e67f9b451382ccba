/*
 * Keeps the view's edges, centre, magnification and screen box consistent, in doubles and in the
 * finer numbers of s.deep. adjust_coords goes from centre and magnification to edges,
 * refresh_status_values from edges back to magnification; both call sync_deep_view before reading
 * the view.
 */
#include "fractal/fractal_state.h"

#include <cmath>

#include "fractal/deep_state.h"

// Each ratio is the mean of 1 and the quotient: 320 by 240 gives 1.1667 and 0.875. Their quotient
// is w / h, so pixels stay square.
void aspect_ratios(double w, double h, double& rx_ratio, double& ry_ratio) {
  double q = w / h;
  rx_ratio = q + (1 - q) / 2;
  q = h / w;
  ry_ratio = q + (1 - q) / 2;
}

void set_start_values(FractalState& s) {
  s.bStartup = -1;
  s.bLoading_prx = 0;
  s.WIDTH_BM = s.WIDTH_R = s.WIDTH_INIT = 320;
  s.HEIGTH_BM = s.HEIGTH_R = s.HEIGTH_INIT = 240;
  s.formula = 1;
  s.filter = 0;
  s.jul = 0;
  s.jul_save = 0;
  s.bInvert = 0;
  s.itab = 20;
  s.bailout = 4;
  s.maxit = 256;
  s.minx = -2;
  s.maxx = 2;
  s.miny = -2;
  s.maxy = 2;
  s.dMagnification = 1.0;
  s.CRMID = s.CIMID = 0;
  aspect_ratios(s.WIDTH_R, s.HEIGTH_R, s.rx_ratio, s.ry_ratio);
  // Must precede the copies and the deep rectangle below, which take the widened edges: 2.333 and
  // 1.75 either side of 0.
  s.minx *= s.rx_ratio;
  s.maxx *= s.rx_ratio;
  s.miny *= s.ry_ratio;
  s.maxy *= s.ry_ratio;
  s.minx_new = s.minx_save = s.minx;
  s.maxx_new = s.maxx_save = s.maxx;
  s.miny_new = s.miny_save = s.miny;
  s.maxy_new = s.maxy_save = s.maxy;
  record_all_doubles(s);
  s.deep.view = s.deep.pending = s.deep.undo = rect_from_edges(s.minx, s.maxx, s.miny, s.maxy);
  s.deep.mid_x = s.deep.mid_y = s.deep.jul_x = s.deep.jul_y = BigFloat();
  s.deep.magnification = ScaledDouble::from_double(1.0);
}

void box_coordinates(FractalState& s) {
  s.maxcol = s.WIDTH_BM;
  s.maxrow = s.HEIGTH_BM;
  s.LEFT = s.WIDTH / 2 - s.WIDTH_R / 2;
  s.TOP = s.HEIGTH / 2 - s.HEIGTH_R / 2;
  s.RIGHT = s.WIDTH / 2 + s.WIDTH_R / 2;
  s.BOTTOM = s.HEIGTH / 2 + s.HEIGTH_R / 2;
  // A picture no taller than FIT_ROWS is centred in those rows instead of the whole screen.
  if (s.FIT_ROWS > 0 && s.HEIGTH_R >= 0 && s.HEIGTH_R <= s.FIT_ROWS) {
    s.TOP = s.FIT_TOP + (s.FIT_ROWS - s.HEIGTH_R) / 2;
    // Rounds an odd height down, matching the two truncated halves above: 241 spans 240.
    s.BOTTOM = s.TOP + s.HEIGTH_R / 2 * 2;
  }
}

void adjust_coords(FractalState& s) {
  sync_deep_view(s);
  const double Radius_x = 2.0 / s.dMagnification;
  const double Radius_y = Radius_x;
  double cx = s.CRMID, cy = s.CIMID;
  // Centres the view on the origin but leaves CRMID and CIMID as they are.
  const bool around_zero = s.jul == 1 && s.jul_save == 0;
  if (around_zero) cx = cy = 0;
  s.maxx = cx + Radius_x;
  s.minx = cx - Radius_x;
  s.maxy = cy + Radius_y;
  s.miny = cy - Radius_y;
  aspect_ratios(s.WIDTH_BM, s.HEIGTH_BM, s.rx_ratio, s.ry_ratio);
  // Negative on the shorter side: at 320 by 240 and magnification 1, wx is 0.333 and wy -0.25.
  const double wx = Radius_x * s.rx_ratio - Radius_x;
  const double wy = Radius_x * s.ry_ratio - Radius_y;
  s.maxx += wx;
  s.minx -= wx;
  s.maxy += wy;
  s.miny -= wy;
  s.minx_save = s.minx;
  s.maxx_save = s.maxx;
  s.miny_save = s.miny;
  s.maxy_save = s.maxy;

  // The same view at full precision: the exact centre, the half-extents
  // Radius_x * rx_ratio and Radius_x * ry_ratio.
  const ScaledDouble radius = radius_of(s.deep.magnification);
  DeepRect r{around_zero ? BigFloat() : s.deep.mid_x, around_zero ? BigFloat() : s.deep.mid_y,
             radius.times(2 * s.rx_ratio), radius.times(2 * s.ry_ratio)};
  // Decided once so that both parts are stored alike; View copies r before Undo moves it away.
  const bool round = needs_deep(s, r);
  put_rect(s, DeepPart::View, r, round);
  put_rect(s, DeepPart::Undo, std::move(r), round);
}

void refresh_status_values(FractalState& s) {
  sync_deep_view(s);
  s.dl = s.minx;
  s.dt = s.miny;
  s.dr = s.maxx;
  s.db = s.maxy;
  aspect_ratios(s.WIDTH_R, s.HEIGTH_R, s.rx_ratio, s.ry_ratio);
  // Each term is the reciprocal of the magnification along one axis, so 2 over their sum averages
  // them: edges 4.667 by 3.5 apart give 2 / (1 + 1) = 1.
  s.dMagnification =
      2 / (std::fabs(s.maxx - s.minx) / s.rx_ratio / 4 + std::fabs(s.maxy - s.miny) / s.ry_ratio / 4);
  // Past double precision the doubles of the view no longer measure it.
  const ScaledDouble deep = view_magnification(s.deep.view, s.rx_ratio, s.ry_ratio);
  put_magnification(s, deep, needs_deep(s, s.deep.view));
}

#include "explorer/core/status_text.h"

#include <cmath>
#include <cstdio>

#include "fractal/deep_state.h"
#include "panel/core/text_format.h"

std::array<std::string, 5> status_texts(const FractalState& s) {
  return {
      format_text("Left=%s, Top=%s, xmid=%s, ymid=%s   ", coordinate_text(s, s.dl, 0).c_str(),
                  coordinate_text(s, s.dt, 1).c_str(), coordinate_text(s, s.CRMID, 4).c_str(),
                  coordinate_text(s, s.CIMID, 5).c_str()),
      format_text("Right=%s, Bottom=%s, Julia [J]=%d, Invert [I]=%d   ", coordinate_text(s, s.dr, 2).c_str(),
                  coordinate_text(s, s.db, 3).c_str(), s.jul, s.bInvert),
      format_text("Magnif=%s, Iterations = %d[^], Bitmap size = %d by %d", magnification_text(s).c_str(), s.maxit,
                  s.WIDTH_BM, s.HEIGTH_BM),
      format_text("Dialog [D], Reset [R], Open [O] %s, Save to File [S]", s.cname),
      std::string("Color Cycle [C], Undo [U], 1920 by 1440 [2], 2400 by 1800 [3]"),
  };
}

std::string progress_text(const FractalState& s, bool complete) {
  const double pct = s.max_pixls > 0 ? 100 * s.num_pixls / s.max_pixls : 0.0;
  // Past doubles the line says which numbers draw the picture.
  const Route route = choose_route(s.deep.view, s.WIDTH_BM, s.HEIGTH_BM, s.formula, s.jul, s.bInvert);
  if (route != Route::Doubles) {
    const char* name = route_name(route);
    if (complete)
      return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [Complete, %s]     ", pct, s.kr, s.kc, s.row, name);
    return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [%s]               ", pct, s.kr, s.kc, s.row, name);
  }
  if (complete) return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [Complete]     ", pct, s.kr, s.kc, s.row);
  return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d                ", pct, s.kr, s.kc, s.row);
}

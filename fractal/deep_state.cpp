/*
 * Keeps the high-precision parts of the state in step with the doubles they belong to. Each part
 * has a shadow, a copy of its doubles from when the part was last set: a sync compares the two and
 * rebuilds the part from the doubles only where they differ. The put functions go the other way,
 * storing a precise value, rounding its doubles from it on request and then renewing the shadow.
 * The questions about depth, route and magnification that take a mutable state sync first. The
 * text functions take a const state, so they check the shadows and fall back to the plain double.
 */
#include "fractal/deep_state.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

struct RectRefs {
  DeepRect* rect;
  DeepView::Shadow* shadow;
  double *minx, *maxx, *miny, *maxy;
};

// The pointers lead into s, so writes through the result change the state itself, and it must not
// outlive s.
RectRefs refs(FractalState& s, DeepPart part) {
  switch (part) {
    case DeepPart::Pending:
      return {&s.deep.pending, &s.deep.pending_d, &s.minx_new, &s.maxx_new, &s.miny_new, &s.maxy_new};
    case DeepPart::Undo:
      return {&s.deep.undo, &s.deep.undo_d, &s.minx_save, &s.maxx_save, &s.miny_save, &s.maxy_save};
    case DeepPart::View:
      break;
  }
  return {&s.deep.view, &s.deep.view_d, &s.minx, &s.maxx, &s.miny, &s.maxy};
}

void record(RectRefs r) {
  // The order minx, maxx, miny, maxy is the shadow's layout; sync_rect and coordinate_text compare
  // in the same order, and a different one here would make unchanged edges look changed.
  const double v[4] = {*r.minx, *r.maxx, *r.miny, *r.maxy};
  set_shadow(*r.shadow, v, 4);
}

void sync_rect(RectRefs r) {
  const double v[4] = {*r.minx, *r.maxx, *r.miny, *r.maxy};
  // Returning here is what preserves a deep view: a rebuild from the edges would drop every digit
  // the doubles cannot hold.
  if (shadow_matches(*r.shadow, v, 4)) return;
  *r.rect = rect_from_edges(v[0], v[1], v[2], v[3]);
  set_shadow(*r.shadow, v, 4);
}

void sync_pair(BigFloat& x, BigFloat& y, DeepView::Shadow& sh, double dx, double dy) {
  const double v[2] = {dx, dy};
  // One shadow covers both coordinates, so a change to either double rebuilds both from their
  // doubles.
  if (shadow_matches(sh, v, 2)) return;
  x = big_from_double(dx);
  y = big_from_double(dy);
  set_shadow(sh, v, 2);
}

// The exact pair becomes (x, y); its doubles are rounded from it when
// `round`, and the shadow records them either way.
void put_pair(BigFloat& px, BigFloat& py, DeepView::Shadow& sh, double& dx, double& dy, BigFloat x, BigFloat y,
              bool round) {
  px = std::move(x);
  py = std::move(y);
  if (round) {
    dx = px.to_double();
    dy = py.to_double();
  }
  // Taken after the rounding, so the next sync finds a match and keeps the exact pair.
  const double v[2] = {dx, dy};
  set_shadow(sh, v, 2);
}

}  // namespace

void sync_deep_view(FractalState& s) {
  sync_rect(refs(s, DeepPart::View));
  sync_rect(refs(s, DeepPart::Pending));
  sync_rect(refs(s, DeepPart::Undo));
  sync_pair(s.deep.mid_x, s.deep.mid_y, s.deep.mid_d, s.CRMID, s.CIMID);
  sync_pair(s.deep.jul_x, s.deep.jul_y, s.deep.jul_d, s.CRMID_JUL, s.CIMID_JUL);
  if (!shadow_matches(s.deep.mag_d, &s.dMagnification, 1)) {
    s.deep.magnification = ScaledDouble::from_double(s.dMagnification);
    set_shadow(s.deep.mag_d, &s.dMagnification, 1);
  }
}

bool needs_deep(const FractalState& s, const DeepRect& r) {
  return view_needs_perturbation(r, s.WIDTH_BM, s.HEIGTH_BM);
}

bool state_needs_perturbation(FractalState& s) {
  sync_deep_view(s);
  return needs_deep(s, s.deep.view);
}

Route render_route(FractalState& s) {
  // The route is chosen from s.deep.view, which is stale until doubles written since the last sync
  // are taken over.
  sync_deep_view(s);
  return asked_route(choose_route(s.deep.view, s.WIDTH_BM, s.HEIGTH_BM, s.formula, s.jul, s.bInvert), s.deep_mpfr);
}

ScaledDouble state_magnification(FractalState& s) {
  sync_deep_view(s);
  double rx = 1, ry = 1;
  aspect_ratios(s.WIDTH_R, s.HEIGTH_R, rx, ry);
  return view_magnification(s.deep.view, rx, ry);
}

std::string too_deep_text(FractalState& s) { return too_deep_message(s.formula, state_magnification(s)); }

void put_rect(FractalState& s, DeepPart part, DeepRect r, bool round) {
  const RectRefs x = refs(s, part);
  *x.rect = std::move(r);
  // The edges are rounded from the rectangle just stored and must be written before record; a
  // shadow of the old edges would make the next sync replace the new rectangle with its rounded
  // copy.
  if (round) rect_edges(*x.rect, *x.minx, *x.maxx, *x.miny, *x.maxy);
  record(x);
}

void put_mid(FractalState& s, BigFloat x, BigFloat y, bool round) {
  put_pair(s.deep.mid_x, s.deep.mid_y, s.deep.mid_d, s.CRMID, s.CIMID, std::move(x), std::move(y), round);
}

void put_julia(FractalState& s, BigFloat x, BigFloat y, bool round) {
  put_pair(s.deep.jul_x, s.deep.jul_y, s.deep.jul_d, s.CRMID_JUL, s.CIMID_JUL, std::move(x), std::move(y), round);
}

void put_magnification(FractalState& s, const ScaledDouble& m, bool round) {
  s.deep.magnification = m;
  if (round) s.dMagnification = m.to_double();
  set_shadow(s.deep.mag_d, &s.dMagnification, 1);
}

// Leaves the high-precision values alone and only marks them as current, so they must already
// belong to these doubles: a later sync will not rebuild them.
void record_all_doubles(FractalState& s) {
  record(refs(s, DeepPart::View));
  record(refs(s, DeepPart::Pending));
  record(refs(s, DeepPart::Undo));
  const double mid[2] = {s.CRMID, s.CIMID};
  set_shadow(s.deep.mid_d, mid, 2);
  const double jul[2] = {s.CRMID_JUL, s.CIMID_JUL};
  set_shadow(s.deep.jul_d, jul, 2);
  set_shadow(s.deep.mag_d, &s.dMagnification, 1);
}

std::string magnification_text(const FractalState& s) {
  const ScaledDouble& m = s.deep.magnification;
  // The double says it all unless it is the rounding of a magnification
  // beyond its range.
  const bool beyond = shadow_matches(s.deep.mag_d, &s.dMagnification, 1) && m.finite() &&
                      !(ScaledDouble::from_double(m.to_double()) == m);
  // For example 0.5 * 2^2000 turns into infinity as a double and does not come back equal, so the
  // text is made from the scaled value.
  if (beyond) return format_scientific(m);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%e", s.dMagnification);
  return buf;
}

std::string coordinate_text(const FractalState& s, double d, int which) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%e", d);
  // The limit is the smallest normal double. NaN fails the comparison too and returns here.
  if (!(std::fabs(d) < 2.2250738585072014e-308)) return buf;
  const DeepView& v = s.deep;
  const double view[4] = {s.minx, s.maxx, s.miny, s.maxy};
  const double mid[2] = {s.CRMID, s.CIMID};
  // While doubles hold the view, they are what it is.
  if (!shadow_matches(v.view_d, view, 4) || !needs_deep(s, v.view)) return buf;
  BigFloat x(64);
  if (which < 4) {
    // Odd numbers are the y edges, and those below 2 lie half an extent below the centre: 3 gives
    // cy + h/2.
    const bool y = which == 1 || which == 3;
    BigFloat half = (y ? v.view.h : v.view.w).to_big(64);
    mpfr_div_2ui(half.get(), half.get(), 1, MPFR_RNDN);
    if (which < 2)
      mpfr_sub(x.get(), (y ? v.view.cy : v.view.cx).get(), half.get(), MPFR_RNDN);
    else
      mpfr_add(x.get(), (y ? v.view.cy : v.view.cx).get(), half.get(), MPFR_RNDN);
  } else {
    // The midpoint has its own shadow, as its doubles can change while the edges stay.
    if (!shadow_matches(v.mid_d, mid, 2)) return buf;
    mpfr_set(x.get(), (which == 4 ? v.mid_x : v.mid_y).get(), MPFR_RNDN);
  }
  if (mpfr_zero_p(x.get()) || !mpfr_number_p(x.get())) return buf;
  return format_scientific(ScaledDouble::from_big(x));
}

bool needs_exact_lines(const FractalState& s) {
  const DeepRect& r = s.deep.view;
  // Lines that no reader could take back: the 30 lines say it all.
  if (!r.w.finite() || !r.h.finite() || !mpfr_number_p(r.cx.get()) || !mpfr_number_p(r.cy.get())) return false;
  // Nor an empty view (the reader refuses a zero extent); its equal edges
  // stay as they are.
  if (r.w.is_zero() || r.h.is_zero()) return false;
  if (needs_deep(s, r)) return true;
  const ScaledDouble sp = pixel_spacing(r, s.WIDTH_BM, s.HEIGTH_BM);
  // The spacing is zero when neither bitmap side has more than one pixel; without this test it
  // would pass as finer than the limit below.
  if (sp.m == 0 || !sp.finite()) return false;
  // A width of 1e-10 over 1001 columns has a spacing of 1e-13 and needs the lines; a width of 4
  // has 0.004 and does not.
  return sp.to_double() < 5e-13;
}

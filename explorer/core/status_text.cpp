#include "explorer/core/status_text.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fractal/deep_state.h"
#include "panel/core/text_format.h"

namespace {

const char kKeyLine[] = "Color Cycle [C], Undo [U], 1920 by 1440 [2], 2400 by 1800 [3]";

std::string mpfr_text(const char* fmt, int digits, mpfr_srcptr x) {
  char* raw = nullptr;
  if (mpfr_asprintf(&raw, fmt, digits, x) < 0 || !raw) return "nan";
  std::string out = raw;
  mpfr_free_str(raw);
  return out;
}

// Zeros after the last nonzero decimal, and a bare point, go.
void drop_trailing_zeros(std::string& t) {
  const std::size_t e = t.find('e');
  std::string mant = t.substr(0, e), expo = e == std::string::npos ? "" : t.substr(e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  t = mant + expo;
}

// Splits text into lines of at most `columns` characters (0: one line);
// a continuation takes up where the line before stopped.
void add_wrapped(std::vector<std::string>& out, const std::string& text, std::size_t columns) {
  if (columns == 0 || text.size() <= columns) {
    out.push_back(text);
    return;
  }
  for (std::size_t i = 0; i < text.size(); i += columns) out.push_back(text.substr(i, columns));
}

// The centre line of a deep view: "xmid=..." with every digit that places
// it; the flags go on the same line where they fit, else on their own.
void add_centre_lines(std::vector<std::string>& out, const FractalState& s, std::size_t columns) {
  FractalState t = s;
  sync_deep_view(t);
  const int d = decimals_to_place(pixel_spacing(t.deep.view, t.WIDTH_BM, t.HEIGTH_BM));
  add_wrapped(out, "xmid=" + placed_decimal(t.deep.mid_x, d), columns);
  add_wrapped(out, "ymid=" + placed_decimal(t.deep.mid_y, d), columns);
  const std::string flags = format_text("Julia [J]=%d, Invert [I]=%d", s.jul, s.bInvert);
  std::string& last = out.back();
  if (columns == 0 || last.size() + 2 + flags.size() <= columns)
    last += ", " + flags;
  else
    out.push_back(flags);
}

// The double's "%e" text lies more than half a pixel from the exact value.
bool e_text_misses(const BigFloat& exact, double shown, const BigFloat& half_pixel) {
  if (!mpfr_number_p(exact.get())) return false;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%e", shown);
  BigFloat diff(exact.prec() + 64);
  mpfr_sub_d(diff.get(), exact.get(), std::strtod(buf, nullptr), MPFR_RNDN);
  mpfr_abs(diff.get(), diff.get(), MPFR_RNDN);
  return mpfr_cmp(diff.get(), half_pixel.get()) > 0;
}

}  // namespace

bool status_needs_digits(const FractalState& s) {
  FractalState t = s;
  sync_deep_view(t);
  const ScaledDouble sp = pixel_spacing(t.deep.view, t.WIDTH_BM, t.HEIGTH_BM);
  if (sp.is_zero() || !sp.finite()) return false;
  const BigFloat half = sp.times(0.5).to_big(64);
  const DeepView& v = t.deep;
  return e_text_misses(v.mid_x, t.CRMID, half) || e_text_misses(v.mid_y, t.CIMID, half) ||
         e_text_misses(v.view.cx, v.view.cx.to_double(), half) ||
         e_text_misses(v.view.cy, v.view.cy.to_double(), half);
}

int decimals_to_place(const ScaledDouble& spacing) {
  const ScaledDouble a = spacing.abs();
  if (a.is_zero() || !a.finite()) return 0;
  // log10 of m * 2^e; the small allowance keeps an exact power of ten
  // (0.001) at its own count despite rounding in the logarithm.
  const double lg = std::log10(a.m) + static_cast<double>(a.e) * std::log10(2.0);
  const double d = std::ceil(-lg - 1e-9);
  return d <= 0 ? 0 : d > 2e9 ? 2000000000 : static_cast<int>(d);
}

std::string placed_decimal(const BigFloat& x, int decimals) {
  mpfr_srcptr v = x.get();
  if (!mpfr_number_p(v)) return mpfr_nan_p(v) ? "nan" : mpfr_signbit(v) ? "-inf" : "inf";
  std::string fixed = mpfr_text("%.*Rf", decimals, v);
  drop_trailing_zeros(fixed);
  if (fixed == "-0") fixed = "0";
  if (fixed == "0" || mpfr_zero_p(v)) return "0";
  // The same last digit in exponent form: significant digits from the
  // value's own decimal exponent down to 10^-decimals.
  const std::string probe = mpfr_text("%.*Re", 3, v);
  const long e10 = std::strtol(probe.c_str() + probe.find('e') + 1, nullptr, 10);
  const long significant = static_cast<long>(decimals) + e10 + 1;
  if (significant < 1) return fixed;
  std::string sci = mpfr_text("%.*Re", static_cast<int>(std::min<long>(significant - 1, 2000000000L)), v);
  drop_trailing_zeros(sci);
  const std::string& rounded = sci.size() < fixed.size() ? sci : fixed;
  // A centre known to fewer digits (as typed, or read from a file) is
  // shown as it is known, not padded with the digits of its binary form.
  const std::string known = exact_decimal(x);
  return significant_digits(known) < significant_digits(rounded) ? known : rounded;
}

std::vector<std::string> status_texts(const FractalState& s, const StatusLayout& layout) {
  std::vector<std::string> lines;
  if (status_needs_digits(s)) {
    add_centre_lines(lines, s, layout.columns);
  } else {
    lines.push_back(format_text("Left=%s, Top=%s, xmid=%s, ymid=%s   ", coordinate_text(s, s.dl, 0).c_str(),
                                coordinate_text(s, s.dt, 1).c_str(), coordinate_text(s, s.CRMID, 4).c_str(),
                                coordinate_text(s, s.CIMID, 5).c_str()));
    lines.push_back(format_text("Right=%s, Bottom=%s, Julia [J]=%d, Invert [I]=%d   ",
                                coordinate_text(s, s.dr, 2).c_str(), coordinate_text(s, s.db, 3).c_str(), s.jul,
                                s.bInvert));
  }
  lines.push_back(format_text("Magnif=%s, Iterations = %d[^], Bitmap size = %d by %d",
                              magnification_text(s).c_str(), s.maxit, s.WIDTH_BM, s.HEIGTH_BM));
  const char* before = "Dialog [D], Reset [R], Open [O] ";
  const char* after = ", Save to File [S]";
  std::string name = s.cname;
  if (layout.columns > 0) {
    const std::size_t fixed = text_columns(before) + text_columns(after);
    const std::size_t room = layout.columns > fixed + 8 ? layout.columns - fixed : 8;
    name = shorten_middle(name, room);
  }
  lines.push_back(before + name + after);
  if (layout.note.empty())
    lines.push_back(kKeyLine);
  else
    lines.push_back(layout.columns > 0 ? shorten_middle(layout.note, layout.columns) : layout.note);
  return lines;
}

std::string progress_text(const FractalState& s, bool complete) {
  const double pct = s.max_pixls > 0 ? 100 * s.num_pixls / s.max_pixls : 0.0;
  // Past doubles the lines say which numbers draw the picture.
  const Route route =
      asked_route(choose_route(s.deep.view, s.WIDTH_BM, s.HEIGTH_BM, s.formula, s.jul, s.bInvert), s.deep_mpfr);
  const bool stopped = complete && s.kr > 4;
  if (route != Route::Doubles) {
    // Verified counts stand for the route (only perturbation has them):
    // the line stays within a 640-pixel screen.
    std::string named = route_name(route);
    if (s.deep_verified && route == Route::Perturbation)
      named = std::to_string(s.deep_recomputed) + " recomputed, " + std::to_string(s.deep_uncertain) + " uncertain";
    const char* name = named.c_str();
    if (stopped)
      return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [Stopped, %s]      ", pct, s.kr, s.kc, s.row, name);
    if (complete)
      return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [Complete, %s]     ", pct, s.kr, s.kc, s.row, name);
    return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [%s]               ", pct, s.kr, s.kc, s.row, name);
  }
  if (stopped)
    return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [Stopped]      ", pct, s.kr, s.kc, s.row);
  if (complete) return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d [Complete]     ", pct, s.kr, s.kc, s.row);
  return format_text("%%=%.0f kr=%02d, kc=%02d, Row = %03d                ", pct, s.kr, s.kc, s.row);
}

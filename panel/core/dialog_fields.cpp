#include "panel/core/dialog_fields.h"

#include "fractal/deep_state.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decimal text of v, or kHeldText with v held when the text does not fit.
template <std::size_t N>
void put_int(char (&buf)[N], int v, HeldInt& held) {
  static_assert(N >= sizeof kHeldText);
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  if (std::strlen(text) < N) {
    std::memcpy(buf, text, std::strlen(text) + 1);
    held = HeldInt{};
  } else {
    std::memcpy(buf, kHeldText, sizeof kHeldText);
    held = HeldInt{true, v};
  }
}

// Wide fields hold any int.
template <std::size_t N>
void put_int(char (&buf)[N], int v) {
  static_assert(N >= 12, "an int needs up to 11 characters");
  std::snprintf(buf, N, "%d", v);
}

// "%f" where it fits; otherwise 17 significant digits in exponent form,
// which always fit 24 characters and read back to the same double.
template <std::size_t N>
void put_real(char (&buf)[N], double v) {
  static_assert(N >= 25, "the exponent form needs 24 characters");
  const int n = std::snprintf(buf, N, "%f", v);
  if (n < 0 || static_cast<std::size_t>(n) >= N) std::snprintf(buf, N, "%.16e", v);
}

// The text of a centre coordinate: put_real's text while it lies within
// `half_pixel` of the exact value, else the exact value; kHeldText when that
// does not fit either.
template <std::size_t N>
void put_centre(char (&buf)[N], double v, const BigFloat& exact, const ScaledDouble& half_pixel, HeldCentre& held) {
  char shortform[25];
  put_real(shortform, v);
  BigFloat diff(exact.prec() + 64);
  mpfr_sub_d(diff.get(), exact.get(), std::strtod(shortform, nullptr), MPFR_RNDN);
  mpfr_abs(diff.get(), diff.get(), MPFR_RNDN);
  const BigFloat limit = half_pixel.to_big(64);
  std::string text = shortform;
  if (!(mpfr_cmp(diff.get(), limit.get()) <= 0) && mpfr_number_p(exact.get())) text = exact_decimal(exact);
  if (text.size() >= N) text = kHeldText;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  held.active = true;
  held.text = text;
  held.value = v;
  held.exact = exact;
}

// The centre coordinate a field gives: the held value while the field
// shows what update_gui wrote, else the text at the precision typed.
void read_centre(const char* text, const HeldCentre& held, double& value, BigFloat& exact) {
  if (held.active && held.text == text) {
    value = held.value;
    exact = held.exact;
    return;
  }
  value = field_to_double(text);
  exact = read_decimal(text);
}

int read_int(const char* text, const HeldInt& held) {
  if (held.active && std::strcmp(text, kHeldText) == 0) return held.value;
  return field_to_int(text);
}

}  // namespace

int field_to_int(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

double field_to_double(const char* text) { return std::strtod(text, nullptr); }

int display_row(int value, int count) { return std::clamp(value, 0, count - 1); }

SizeCheck check_bitmap_size(int width, int heigth) {
  if (width < 1 || width > kMaxSide) return SizeCheck::BadWidth;
  if (heigth < 1 || heigth > kMaxSide) return SizeCheck::BadHeigth;
  if (static_cast<long long>(width) * heigth > kMaxPixels) return SizeCheck::TooManyPixels;
  return SizeCheck::Ok;
}

void update_gui_fields(const FractalState& s, DialogFields& f) {
  f.list_formula = s.formula;
  f.list_filter = s.filter;
  f.list_pallete = s.pallete_type;
  put_int(f.the_redStart, s.nRedStart, f.held_redStart);
  put_int(f.the_grnStart, s.nGrnStart, f.held_grnStart);
  put_int(f.the_bluStart, s.nBluStart, f.held_bluStart);
  put_int(f.the_redStep, s.redStep, f.held_redStep);
  put_int(f.the_grnStep, s.grnStep, f.held_grnStep);
  put_int(f.the_bluStep, s.bluStep, f.held_bluStep);
  put_int(f.the_bailout, s.bailout);
  put_int(f.the_width, s.WIDTH_BM);
  put_int(f.the_heigth, s.HEIGTH_BM);
  f.size_written = true;
  f.written_width = f.the_width;
  f.written_heigth = f.the_heigth;
  put_int(f.the_Lower, s.m_lower, f.held_Lower);
  put_int(f.the_Upper, s.m_upper, f.held_Upper);
  put_int(f.the_J_Mode, s.jul, f.held_J_Mode);
  put_real(f.the_Strands, s.dStrands);
  put_real(f.the_Factor_1, s.dFactor);
  put_real(f.the_Factor_2, s.dFactor_2);
  {
    FractalState t = s;  // the exact centre that goes with the doubles
    sync_deep_view(t);
    const ScaledDouble half_pixel = pixel_spacing(t.deep.view, t.WIDTH_BM, t.HEIGTH_BM).times(0.5);
    put_centre(f.the_Mid_X, s.CRMID, t.deep.mid_x, half_pixel, f.held_Mid_X);
    put_centre(f.the_Mid_Y, s.CIMID, t.deep.mid_y, half_pixel, f.held_Mid_Y);
  }
  if (s.jul == 1) {
    put_real(f.the_Julia_X, s.c.re);
    put_real(f.the_Julia_Y, s.c.im);
    f.held_Julia_X = HeldCentre{true, f.the_Julia_X, s.c.re, BigFloat()};
    f.held_Julia_Y = HeldCentre{true, f.the_Julia_Y, s.c.im, BigFloat()};
  } else {
    std::snprintf(f.the_Julia_X, sizeof f.the_Julia_X, "0");
    std::snprintf(f.the_Julia_Y, sizeof f.the_Julia_Y, "0");
    f.held_Julia_X = f.held_Julia_Y = HeldCentre{};
  }
}

DialogOutcome apply_dialog_fields(FractalState& s, const DialogFields& f, int ret) {
  DialogOutcome out;
  if (ret == kDialogCancel) return out;
  s.nRedStart = read_int(f.the_redStart, f.held_redStart);
  s.nGrnStart = read_int(f.the_grnStart, f.held_grnStart);
  s.nBluStart = read_int(f.the_bluStart, f.held_bluStart);
  s.redStep = read_int(f.the_redStep, f.held_redStep);
  s.grnStep = read_int(f.the_grnStep, f.held_grnStep);
  s.bluStep = read_int(f.the_bluStep, f.held_bluStep);
  s.m_lower = read_int(f.the_Lower, f.held_Lower);
  s.m_upper = read_int(f.the_Upper, f.held_Upper);
  s.pallete_type = f.list_pallete;
  out.applied = DialogApplied::Colours;
  if (ret == kDialogPallete) return out;

  out.applied = DialogApplied::Everything;
  const bool size_kept = f.size_written && f.written_width == f.the_width && f.written_heigth == f.the_heigth;
  out.width = size_kept ? s.WIDTH_BM : field_to_int(f.the_width);
  out.heigth = size_kept ? s.HEIGTH_BM : field_to_int(f.the_heigth);
  out.size = size_kept ? SizeCheck::Ok : check_bitmap_size(out.width, out.heigth);
  const bool size_ok = out.size == SizeCheck::Ok && !size_kept;
  if (size_ok) {
    s.WIDTH_BM = s.WIDTH_R = out.width;
    s.HEIGTH_BM = s.HEIGTH_R = out.heigth;
  }
  s.bailout = field_to_int(f.the_bailout);
  s.jul = read_int(f.the_J_Mode, f.held_J_Mode);
  if (s.jul != 0 && s.jul != 1) s.jul = 0;
  s.formula = f.list_formula;
  s.filter = f.list_filter;
  s.dStrands = field_to_double(f.the_Strands);
  s.dFactor = field_to_double(f.the_Factor_1);
  s.dFactor_2 = field_to_double(f.the_Factor_2);
  BigFloat mid_x, mid_y;
  read_centre(f.the_Mid_X, f.held_Mid_X, s.CRMID, mid_x);
  read_centre(f.the_Mid_Y, f.held_Mid_Y, s.CIMID, mid_y);
  put_mid(s, std::move(mid_x), std::move(mid_y), false);
  if (s.jul == 1) {
    // Only the palette changed: the constant stays what it was, not its
    // six decimals.
    auto julia = [](const char* text, const HeldCentre& held) {
      return held.active && held.text == text ? held.value : field_to_double(text);
    };
    s.c = ComplexValue{julia(f.the_Julia_X, f.held_Julia_X), julia(f.the_Julia_Y, f.held_Julia_Y)};
    if (s.jul_save == 0) {
      s.CRMID = s.CIMID = 0;
      put_mid(s, BigFloat(), BigFloat(), false);
      s.CRMID_JUL = s.c.re;
      s.CIMID_JUL = s.c.im;
    }
  }
  // Fit a bitmap larger than the screen into it, keeping its shape; a
  // very flat or tall bitmap still gets a frame of at least one pixel.
  if (size_ok && (s.WIDTH < s.WIDTH_BM || s.HEIGTH < s.HEIGTH_BM)) {
    if (s.HEIGTH_BM > s.WIDTH_BM) {
      s.HEIGTH_R = s.HEIGTH;
      s.WIDTH_R = std::max(1, static_cast<int>(static_cast<long long>(s.HEIGTH) * s.WIDTH_BM / s.HEIGTH_BM));
    } else {
      s.WIDTH_R = s.WIDTH;
      s.HEIGTH_R = std::max(1, static_cast<int>(static_cast<long long>(s.WIDTH) * s.HEIGTH_BM / s.WIDTH_BM));
    }
  }
  s.maxcol = s.WIDTH_BM;
  s.maxrow = s.HEIGTH_BM;
  s.bitmap_Created = 0;
  adjust_coords(s);
  return out;
}

void reset_size_fields(const FractalState& s, DialogFields& f) {
  put_int(f.the_width, s.WIDTH_BM);
  put_int(f.the_heigth, s.HEIGTH_BM);
}

AlertLines size_refusal_lines(const DialogOutcome& o, const FractalState& s) {
  AlertLines a{};
  switch (o.size) {
    case SizeCheck::Ok:
      return a;
    case SizeCheck::BadWidth:
      std::snprintf(a.line[0], sizeof a.line[0], "Width %d refused.", o.width);
      break;
    case SizeCheck::BadHeigth:
      std::snprintf(a.line[0], sizeof a.line[0], "Heigth %d refused.", o.heigth);
      break;
    case SizeCheck::TooManyPixels:
      std::snprintf(a.line[0], sizeof a.line[0], "Width %d by Heigth %d refused.", o.width, o.heigth);
      break;
  }
  std::snprintf(a.line[1], sizeof a.line[1], "Width, Heigth 1 to %d; at most %lld pixels", kMaxSide, kMaxPixels);
  std::snprintf(a.line[2], sizeof a.line[2], "The size stays %d by %d.", s.WIDTH_BM, s.HEIGTH_BM);
  return a;
}

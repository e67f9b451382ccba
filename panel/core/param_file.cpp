#include "panel/core/param_file.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fractal/deep_state.h"
#include "filters/filters.h"
#include "formulas/formulas.h"
#include "palettes/palettes.h"
#include "panel/core/regular_file.h"

namespace {

void add_line(std::string& out, const char* key, const char* value) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%-14s= %s\n", key, value);
  out += buf;
}

void add_int(std::string& out, const char* key, int v) {
  char value[16];
  std::snprintf(value, sizeof value, "%d", v);
  add_line(out, key, value);
}

void add_real(std::string& out, const char* key, double v) {
  char value[360];  // "%.15f" of the largest double is 326 characters
  std::snprintf(value, sizeof value, "%02.15f", v);
  add_line(out, key, value);
}

template <std::size_t N>
const char* table_name(const char* const (&table)[N], int k) {
  return k >= 0 && static_cast<std::size_t>(k) < N ? table[k] : "";
}

// Splits into lines at "\n"; a last line without "\n" counts, an empty
// remainder after the last "\n" does not. A "\r" before the "\n" belongs to
// the line end.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t max_lines) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size() && lines.size() < max_lines) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// What atoi reads, with the range checked: false when it does not fit an int.
bool read_int(std::string_view v, int& out) {
  std::size_t i = 0;
  while (i < v.size() && is_blank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    if (n > 1LL + INT_MAX) return false;
  }
  if (negative) n = -n;
  if (n < INT_MIN || n > INT_MAX) return false;
  out = static_cast<int>(n);
  return true;
}

// What atof reads: strtod on a zero-terminated copy.
double read_real(std::string_view v) {
  char buf[kParamLineMax + 1];
  const std::size_t n = v.size() < sizeof buf - 1 ? v.size() : sizeof buf - 1;
  std::memcpy(buf, v.data(), n);
  buf[n] = 0;
  return std::strtod(buf, nullptr);
}

std::string line_error(int line, const char* what) {
  char buf[120];
  std::snprintf(buf, sizeof buf, "line %d %s", line, what);
  return buf;
}

// Where the text after the first `n` lines begins.
std::size_t after_lines(std::string_view text, int n) {
  std::size_t pos = 0;
  for (int k = 0; k < n && pos < text.size(); ++k) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return text.size();
    pos = end + 1;
  }
  return pos;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  return v;
}

// The added lines after line 30, found by their keys. False with a reason
// when one of them is malformed.
bool parse_deep_lines(std::string_view rest, ParamValues::Deep& deep, std::string& error) {
  enum { Bits, CX, CY, W, H, MX, MY, JX, JY, Count };
  static const char* const keys[Count] = {"Deep Bits",  "Deep Center X", "Deep Center Y", "Deep Width", "Deep Height",
                                          "Deep Mid X", "Deep Mid Y",    "Deep Julia X",  "Deep Julia Y"};
  std::string value[Count];
  int line_of[Count] = {};
  const std::vector<std::string_view> lines = split_lines(rest, static_cast<std::size_t>(-1));
  bool any = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::size_t eq = lines[k].find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(lines[k].substr(0, eq));
    for (int i = 0; i < Count; ++i)
      if (key == keys[i] && line_of[i] == 0) {
        value[i] = std::string(trim(lines[k].substr(eq + 1)));
        line_of[i] = kParamLines + 1 + static_cast<int>(k);
        any = true;
      }
  }
  if (!any) return true;
  auto fail = [&](int i, const char* what) {
    char buf[160];
    if (line_of[i] == 0)
      std::snprintf(buf, sizeof buf, "the added lines lack \"%s\"", keys[i]);
    else
      std::snprintf(buf, sizeof buf, "line %d: %s %s", line_of[i], keys[i], what);
    error = buf;
    return false;
  };
  mpfr_prec_t bits = 0;
  if (line_of[Bits]) {
    int b = 0;
    if (!read_int(value[Bits], b) || b < BigFloat::kMinPrec || b > BigFloat::kMaxPrec)
      return fail(Bits, "is not 64 to 1048576");
    bits = b;
  }
  for (int i : {CX, CY, W, H})
    if (line_of[i] == 0) return fail(i, "");
  if (!parse_big(value[CX], deep.view.cx, bits)) return fail(CX, "is not a number");
  if (!parse_big(value[CY], deep.view.cy, bits)) return fail(CY, "is not a number");
  if (!parse_scaled(value[W], deep.view.w)) return fail(W, "is not a number");
  if (!parse_scaled(value[H], deep.view.h)) return fail(H, "is not a number");
  {
    // The doubles of the view are rounded from these: beyond their range
    // the picture would be one flat colour and no file could be written.
    if (!std::isfinite(deep.view.cx.to_double())) return fail(CX, "is beyond the range of doubles");
    if (!std::isfinite(deep.view.cy.to_double())) return fail(CY, "is beyond the range of doubles");
    if (extent_too_fine(deep.view.w)) return fail(W, "is finer than 2^-1000000 (about 1e-301030)");
    if (extent_too_fine(deep.view.h)) return fail(H, "is finer than 2^-1000000 (about 1e-301030)");
    double minx, maxx, miny, maxy;
    rect_edges(deep.view, minx, maxx, miny, maxy);
    if (!edges_finite(minx, maxx)) return fail(W, "is beyond the range of doubles");
    if (!edges_finite(miny, maxy)) return fail(H, "is beyond the range of doubles");
  }
  if (line_of[MX] || line_of[MY]) {
    if (!parse_big(value[MX], deep.mid_x, bits)) return fail(MX, "is not a number");
    if (!parse_big(value[MY], deep.mid_y, bits)) return fail(MY, "is not a number");
    deep.has_mid = true;
  }
  if (line_of[JX] || line_of[JY]) {
    if (!parse_big(value[JX], deep.jul_x, bits)) return fail(JX, "is not a number");
    if (!parse_big(value[JY], deep.jul_y, bits)) return fail(JY, "is not a number");
    deep.has_julia = true;
  }
  deep.present = true;
  return true;
}

}  // namespace

std::string param_file_text(const FractalState& s) {
  std::string t;
  t.reserve(1024);
  add_line(t, "Formula", table_name(formula_strings, s.formula));
  add_int(t, "Formula #", s.formula);
  add_line(t, "Filter", table_name(filter_strings, s.filter));
  add_int(t, "Filter #", s.filter);
  add_real(t, "Left", s.minx);
  add_real(t, "Top", s.miny);
  add_real(t, "Right", s.maxx);
  add_real(t, "Bottom", s.maxy);
  add_int(t, "Max iter", s.maxit);
  add_int(t, "Bailout", s.bailout);
  add_int(t, "Red Start", s.nRedStart);
  add_int(t, "Green Start", s.nGrnStart);
  add_int(t, "Blue Start", s.nBluStart);
  add_int(t, "Red Steps", s.redStep);
  add_int(t, "Green Steps", s.grnStep);
  add_int(t, "Blue Steps", s.bluStep);
  add_real(t, "Strands", s.dStrands);
  add_real(t, "Factor", s.dFactor);
  add_int(t, "Pallete Type", s.pallete_type);
  add_int(t, "Julia mode", s.jul);
  add_real(t, "Julia X", s.CRMID_JUL);
  add_real(t, "Julia Y", s.CIMID_JUL);
  add_real(t, "Mid X", s.CRMID);
  add_real(t, "Mid Y", s.CIMID);
  add_real(t, "real c", s.c.re);
  add_real(t, "imag c", s.c.im);
  add_int(t, "Invert mode", s.bInvert);
  add_int(t, "Lower", s.m_lower);
  add_int(t, "Upper", s.m_upper);
  add_real(t, "Factor 2", s.dFactor_2);
  t += deep_lines_text(s);
  return t;
}

std::string deep_lines_text(const FractalState& state) {
  FractalState s = state;
  sync_deep_view(s);
  if (!needs_exact_lines(s)) return "";
  const DeepView& d = s.deep;
  mpfr_prec_t bits = BigFloat::kMinPrec;
  for (const BigFloat* x : {&d.view.cx, &d.view.cy, &d.mid_x, &d.mid_y, &d.jul_x, &d.jul_y})
    bits = std::max(bits, x->prec());
  // Every number at one precision, so that each reads back exactly.
  auto exact = [bits](const BigFloat& x) { return exact_decimal(x.at_prec(bits)); };
  std::string t;
  auto line = [&t](const char* key, const std::string& value) {
    t += key;
    t.append(14 - std::strlen(key), ' ');
    t += "= ";
    t += value;
    t += "\n";
  };
  line("Deep Bits", std::to_string(bits));
  line("Deep Center X", exact(d.view.cx));
  line("Deep Center Y", exact(d.view.cy));
  line("Deep Width", format_scientific(d.view.w, 16));
  line("Deep Height", format_scientific(d.view.h, 16));
  // A pair that is not finite stays with its 15-decimal lines alone.
  auto finite = [](const BigFloat& a, const BigFloat& b) { return mpfr_number_p(a.get()) && mpfr_number_p(b.get()); };
  if (finite(d.mid_x, d.mid_y)) {
    line("Deep Mid X", exact(d.mid_x));
    line("Deep Mid Y", exact(d.mid_y));
  }
  if (finite(d.jul_x, d.jul_y)) {
    line("Deep Julia X", exact(d.jul_x));
    line("Deep Julia Y", exact(d.jul_y));
  }
  return t;
}

int overlong_line(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text, kParamLines);
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].size() > static_cast<std::size_t>(kParamLineMax)) return static_cast<int>(k + 1);
  return 0;
}

ParamParse parse_param_text(std::string_view text) {
  ParamParse r;
  const std::vector<std::string_view> lines = split_lines(text, kParamLines);
  const int count = static_cast<int>(lines.size());
  // A line too long for the line buffer comes first: read as the buffer
  // reads, it would shift every later line, and it hides where the file ends.
  for (int k = 0; k < count; ++k)
    if (lines[k].size() > static_cast<std::size_t>(kParamLineMax)) {
      char what[80];
      std::snprintf(what, sizeof what, "is longer than %d characters", kParamLineMax);
      r.error = line_error(k + 1, what);
      return r;
    }
  if (count == 0) {
    r.error = "the file is empty";
    return r;
  }
  if (count < kParamRequiredLines) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "the file ends after line %d; it needs at least %d lines", count,
                  kParamRequiredLines);
    r.error = buf;
    return r;
  }
  std::vector<std::string_view> values(count);
  for (int k = 0; k < count; ++k) {
    if (k == 0) continue;  // the formula's name: never read
    const std::size_t eq = lines[k].find('=');
    if (eq == std::string_view::npos) {
      r.error = line_error(k + 1, "holds no \"=\"");
      return r;
    }
    values[k] = lines[k].substr(eq + 1);
  }

  ParamValues& v = r.values;
  auto int_at = [&](int line, int& out) {
    if (read_int(values[line - 1], out)) return true;
    r.error = line_error(line, "holds a number out of range");
    return false;
  };
  auto real_at = [&](int line) { return read_real(values[line - 1]); };

  if (!int_at(2, v.formula) || !int_at(4, v.filter)) return r;
  v.minx = real_at(5);
  v.miny = real_at(6);
  v.maxx = real_at(7);
  v.maxy = real_at(8);
  if (!int_at(9, v.maxit) || !int_at(10, v.bailout) || !int_at(11, v.nRedStart) || !int_at(12, v.nGrnStart) ||
      !int_at(13, v.nBluStart) || !int_at(14, v.redStep) || !int_at(15, v.grnStep) || !int_at(16, v.bluStep))
    return r;
  v.dStrands = real_at(17);
  v.dFactor = real_at(18);
  if (!int_at(19, v.pallete_type)) return r;
  // Lines 20 to 30 keep their defaults from the first missing one on.
  if (count >= 20 && !int_at(20, v.jul)) return r;
  if (count >= 21) v.CRMID_JUL = real_at(21);
  if (count >= 22) v.CIMID_JUL = real_at(22);
  if (count >= 23) v.CRMID = real_at(23);
  if (count >= 24) v.CIMID = real_at(24);
  if (count >= 25) v.c_re = real_at(25);
  if (count >= 26) v.c_im = real_at(26);
  if (count >= 27 && !int_at(27, v.bInvert)) return r;
  if (count >= 28 && !int_at(28, v.m_lower)) return r;
  if (count >= 29 && !int_at(29, v.m_upper)) return r;
  if (count >= 30) v.dFactor_2 = real_at(30);

  auto out_of_table = [&](int line, const char* what, int value, int count_in_table) {
    if (value >= 0 && value < count_in_table) return false;
    char buf[120];
    std::snprintf(buf, sizeof buf, "line %d: %s %d is not in 0 to %d", line, what, value, count_in_table - 1);
    r.error = buf;
    return true;
  };
  if (out_of_table(2, "formula", v.formula, kFormulaCount) || out_of_table(4, "filter", v.filter, kFilterCount) ||
      out_of_table(19, "palette", v.pallete_type, kPalleteCount))
    return r;
  if (count == kParamLines && !parse_deep_lines(text.substr(after_lines(text, kParamLines)), v.deep, r.error))
    return r;
  r.ok = true;
  return r;
}

ParamRead read_param_values(const char* path) {
  ParamRead r;
  // The 30 lines fit 30 * (199 + "\r\n") bytes; the added lines after them
  // may be long (the digits of a deep centre), up to kParamFileMax in all.
  // A FIFO or a device is refused unopened: it is there but no parameter file.
  FileRead file = read_regular_file(path, kParamFileMax);
  if (!file.ok) {
    if (file.special) r.status = ParamRead::Refused;
    r.error = file.why;
    return r;
  }
  ParamParse p = parse_param_text(file.data);
  if (!p.ok) {
    r.status = ParamRead::Refused;
    r.error = p.error;
    return r;
  }
  r.status = ParamRead::Ok;
  r.values = p.values;
  return r;
}

void apply_param_values(FractalState& s, const ParamValues& v) {
  s.formula = v.formula;
  s.filter = v.filter;
  s.minx = s.minx_new = s.minx_save = v.minx;
  s.miny = s.miny_new = s.miny_save = v.miny;
  s.maxx = s.maxx_new = s.maxx_save = v.maxx;
  s.maxy = s.maxy_new = s.maxy_save = v.maxy;
  s.maxit = v.maxit;
  s.bailout = v.bailout;
  s.nRedStart = v.nRedStart;
  s.nGrnStart = v.nGrnStart;
  s.nBluStart = v.nBluStart;
  s.redStep = v.redStep;
  s.grnStep = v.grnStep;
  s.bluStep = v.bluStep;
  s.dStrands = v.dStrands;
  s.dFactor = v.dFactor;
  s.pallete_type = v.pallete_type;
  s.jul = v.jul;
  s.jul_save = s.jul;
  s.CRMID_JUL = v.CRMID_JUL;
  s.CIMID_JUL = v.CIMID_JUL;
  s.CRMID = v.CRMID;
  s.CIMID = v.CIMID;
  s.c = ComplexValue{v.c_re, v.c_im};
  s.bInvert = v.bInvert;
  s.m_lower = v.m_lower;
  s.m_upper = v.m_upper;
  s.dFactor_2 = v.dFactor_2;
  // The high-precision view: from the added lines, the doubles rounded
  // from them; without them, exactly the doubles read.
  if (v.deep.present) {
    put_rect(s, DeepPart::View, v.deep.view, true);
    put_rect(s, DeepPart::Pending, v.deep.view, true);
    put_rect(s, DeepPart::Undo, v.deep.view, true);
    if (v.deep.has_mid) put_mid(s, v.deep.mid_x, v.deep.mid_y, true);
    else put_mid(s, big_from_double(s.CRMID), big_from_double(s.CIMID), false);
    if (v.deep.has_julia) put_julia(s, v.deep.jul_x, v.deep.jul_y, true);
    else put_julia(s, big_from_double(s.CRMID_JUL), big_from_double(s.CIMID_JUL), false);
  } else {
    const DeepRect r = rect_from_edges(s.minx, s.maxx, s.miny, s.maxy);
    put_rect(s, DeepPart::View, r, false);
    put_rect(s, DeepPart::Pending, r, false);
    put_rect(s, DeepPart::Undo, r, false);
    put_mid(s, big_from_double(s.CRMID), big_from_double(s.CIMID), false);
    put_julia(s, big_from_double(s.CRMID_JUL), big_from_double(s.CIMID_JUL), false);
  }
}

bool write_param_file(const char* path, const FractalState& s, std::string* error) {
  const std::string text = param_file_text(s);
  std::FILE* f = std::fopen(path, "w");
  if (!f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!closed && written) err = errno;
  if (!written || !closed) {
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
}

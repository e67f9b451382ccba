#include "panel/core/param_file.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fractal/deep_state.h"
#include "filters/filters.h"
#include "formulas/formulas.h"
#include "palettes/palettes.h"
#include "panel/core/regular_file.h"

namespace {

// Pads the key to 14 columns, so "Left" gets ten spaces before the "=". The longest real is 326
// characters, which with key, "= " and newline makes 343 and fits the buffer.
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
  // Fifteen decimals are fixed, not significant digits: 1e-17 is written as zero. Views that small
  // depend on the lines of deep_lines_text.
  std::snprintf(value, sizeof value, "%02.15f", v);
  add_line(out, key, value);
}

// An index outside the table gives an empty name instead of a read past its end. The name is for
// human readers, since parsing takes the number on the line after it.
template <std::size_t N>
const char* table_name(const char* const (&table)[N], int k) {
  return k >= 0 && static_cast<std::size_t>(k) < N ? table[k] : "";
}

// Splits into lines at "\n"; a last line without "\n" counts, an empty
// remainder after the last "\n" does not. A "\r" before the "\n" belongs to
// the line end.
// Calls each(line) for every line, one at a time, until it returns false.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line)) return;
    pos = end + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text, std::size_t max_lines) {
  std::vector<std::string_view> lines;
  if (max_lines == 0) return lines;
  for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    return lines.size() < max_lines;
  });
  return lines;
}

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// What atoi reads, with the range checked: false when it does not fit an int.
bool read_int(std::string_view v, int& out) {
  // Reading stops at the first character that is not a digit, so "12abc" gives 12, and a value
  // without digits gives 0 and still counts as read. False means out of range, not malformed.
  std::size_t i = 0;
  while (i < v.size() && is_blank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // Stopping here keeps n far from overflowing. The limit is one above INT_MAX so that
    // "-2147483648" gets through to be negated; the same digits without the minus are refused by
    // the range test after the loop.
    if (n > 1LL + INT_MAX) return false;
  }
  if (negative) n = -n;
  if (n < INT_MIN || n > INT_MAX) return false;
  out = static_cast<int>(n);
  return true;
}

// What atof reads: strtod on a zero-terminated copy.
double read_real(std::string_view v) {
  // strtod needs a terminating zero, which a view into the file's text does not have. Text without
  // a number gives 0. The lines were measured against kParamLineMax before this is called, so
  // nothing is cut off.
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

// What a line holds, written and read: an int in decimal as atoi reads it,
// or a real with "%02.15f" as atof reads it.
void add_value(std::string& out, const char* key, int v) { add_int(out, key, v); }
void add_value(std::string& out, const char* key, double v) { add_real(out, key, v); }
bool read_value(std::string_view text, int& out) { return read_int(text, out); }
bool read_value(std::string_view text, double& out) {
  out = read_real(text);
  return true;
}

// A number of the state reached through these members in turn (the real
// part of c is &FractalState::c, &ComplexValue::re).
template <auto... Members>
struct In {
  template <class T>
  static auto& of(T& object) {
    return (object .* ... .* Members);
  }
};

// One of the 30 lines of the file.
struct Field {
  const char* key;
  // Adds the line for the state.
  void (*write)(std::string& out, const char* key, const FractalState& s);
  // Reads the text after the "=" into the values; false when an integer
  // does not fit an int. Null for a line that is never read.
  bool (*read)(std::string_view text, ParamValues& v) = nullptr;
  // Sets the state from the values. Null for a line that is never read.
  void (*apply)(FractalState& s, const ParamValues& v) = nullptr;
  // A number that picks an entry of a table: a file with one outside the
  // table's `count` entries is refused, naming it `what`.
  int ParamValues::*choice = nullptr;
  const char* what = nullptr;
  int count = 0;
};

// A line naming the entry of Table that the state's number picks (empty for
// a number outside it).
template <const auto& Table, class Number>
constexpr Field name_field(const char* key) {
  return {key, [](std::string& out, const char* k, const FractalState& s) {
            add_line(out, k, table_name(Table, Number::of(s)));
          }};
}

// A line holding the number Value of the values: written from the state's
// number Number, applied to it and to its Copies.
template <auto Value, class Number, class... Copies>
constexpr Field number_field(const char* key) {
  // Written from the state and read into the values as one type.
  static_assert(std::is_same_v<std::remove_reference_t<decltype(Number::of(std::declval<FractalState&>()))>,
                               std::remove_reference_t<decltype(std::declval<ParamValues&>().*Value)>>);
  return {key, [](std::string& out, const char* k, const FractalState& s) { add_value(out, k, Number::of(s)); },
          [](std::string_view text, ParamValues& v) { return read_value(text, v.*Value); },
          [](FractalState& s, const ParamValues& v) {
            Number::of(s) = v.*Value;
            ((Copies::of(s) = v.*Value), ...);
          }};
}

template <auto Value, class Number>
constexpr Field choice_field(const char* key, const char* what, int count) {
  Field f = number_field<Value, Number>(key);
  f.choice = Value;
  f.what = what;
  f.count = count;
  return f;
}

using S = FractalState;
using V = ParamValues;

// The 30 lines in the order of the file. The reader needs the first
// kParamRequiredLines; the values of those after keep their defaults.
constexpr Field kFields[kParamLines] = {
    name_field<formula_strings, In<&S::formula>>("Formula"),
    choice_field<&V::formula, In<&S::formula>>("Formula #", "formula", kFormulaCount),
    name_field<filter_strings, In<&S::filter>>("Filter"),
    choice_field<&V::filter, In<&S::filter>>("Filter #", "filter", kFilterCount),
    // The view, read also into its pending and undo copies.
    number_field<&V::minx, In<&S::minx>, In<&S::minx_new>, In<&S::minx_save>>("Left"),
    number_field<&V::miny, In<&S::miny>, In<&S::miny_new>, In<&S::miny_save>>("Top"),
    number_field<&V::maxx, In<&S::maxx>, In<&S::maxx_new>, In<&S::maxx_save>>("Right"),
    number_field<&V::maxy, In<&S::maxy>, In<&S::maxy_new>, In<&S::maxy_save>>("Bottom"),
    number_field<&V::maxit, In<&S::maxit>>("Max iter"),
    number_field<&V::bailout, In<&S::bailout>>("Bailout"),
    number_field<&V::nRedStart, In<&S::nRedStart>>("Red Start"),
    number_field<&V::nGrnStart, In<&S::nGrnStart>>("Green Start"),
    number_field<&V::nBluStart, In<&S::nBluStart>>("Blue Start"),
    number_field<&V::redStep, In<&S::redStep>>("Red Steps"),
    number_field<&V::grnStep, In<&S::grnStep>>("Green Steps"),
    number_field<&V::bluStep, In<&S::bluStep>>("Blue Steps"),
    number_field<&V::dStrands, In<&S::dStrands>>("Strands"),
    number_field<&V::dFactor, In<&S::dFactor>>("Factor"),
    choice_field<&V::pallete_type, In<&S::pallete_type>>("Pallete Type", "palette", kPalleteCount),
    // The Julia mode read is also the one to come back to.
    number_field<&V::jul, In<&S::jul>, In<&S::jul_save>>("Julia mode"),
    number_field<&V::CRMID_JUL, In<&S::CRMID_JUL>>("Julia X"),
    number_field<&V::CIMID_JUL, In<&S::CIMID_JUL>>("Julia Y"),
    number_field<&V::CRMID, In<&S::CRMID>>("Mid X"),
    number_field<&V::CIMID, In<&S::CIMID>>("Mid Y"),
    number_field<&V::c_re, In<&S::c, &ComplexValue::re>>("real c"),
    number_field<&V::c_im, In<&S::c, &ComplexValue::im>>("imag c"),
    number_field<&V::bInvert, In<&S::bInvert>>("Invert mode"),
    number_field<&V::m_lower, In<&S::m_lower>>("Lower"),
    number_field<&V::m_upper, In<&S::m_upper>>("Upper"),
    number_field<&V::dFactor_2, In<&S::dFactor_2>>("Factor 2"),
};

// The added lines after line 30, in the order written. The centre and the
// extents give the view and come together; the Mid and the Julia pair each
// are left out when not finite, and their lines 23, 24 and 21, 22 stand alone.
enum DeepRow { Bits, CX, CY, W, H, MX, MY, JX, JY, kDeepRows };
enum class DeepGroup { Bits, View, Mid, Julia };

struct DeepField {
  const char* key;
  DeepGroup group;
  // An exact number: where it is in the state's view and in the values.
  const BigFloat& (*exact)(const DeepView& d) = nullptr;
  BigFloat& (*exact_in)(ParamValues::Deep& deep) = nullptr;
  // An extent, the same way.
  const ScaledDouble& (*extent)(const DeepView& d) = nullptr;
  ScaledDouble& (*extent_in)(ParamValues::Deep& deep) = nullptr;
};

// Pick takes the number from a DeepView and from ParamValues::Deep alike
// (their members share names).
template <class Pick>
constexpr DeepField exact_field(const char* key, DeepGroup group, Pick) {
  DeepField f{key, group};
  f.exact = [](const DeepView& d) -> const BigFloat& { return Pick{}(d); };
  f.exact_in = [](ParamValues::Deep& deep) -> BigFloat& { return Pick{}(deep); };
  return f;
}

template <class Pick>
constexpr DeepField extent_field(const char* key, Pick) {
  DeepField f{key, DeepGroup::View};
  f.extent = [](const DeepView& d) -> const ScaledDouble& { return Pick{}(d); };
  f.extent_in = [](ParamValues::Deep& deep) -> ScaledDouble& { return Pick{}(deep); };
  return f;
}

// In the order of DeepRow.
constexpr DeepField kDeepFields[kDeepRows] = {
    {"Deep Bits", DeepGroup::Bits},  // the precision of every exact number
    exact_field("Deep Center X", DeepGroup::View, [](auto& d) -> auto& { return d.view.cx; }),
    exact_field("Deep Center Y", DeepGroup::View, [](auto& d) -> auto& { return d.view.cy; }),
    extent_field("Deep Width", [](auto& d) -> auto& { return d.view.w; }),
    extent_field("Deep Height", [](auto& d) -> auto& { return d.view.h; }),
    exact_field("Deep Mid X", DeepGroup::Mid, [](auto& d) -> auto& { return d.mid_x; }),
    exact_field("Deep Mid Y", DeepGroup::Mid, [](auto& d) -> auto& { return d.mid_y; }),
    exact_field("Deep Julia X", DeepGroup::Julia, [](auto& d) -> auto& { return d.jul_x; }),
    exact_field("Deep Julia Y", DeepGroup::Julia, [](auto& d) -> auto& { return d.jul_y; }),
};

// The added lines after line 30, found by their keys. False with a reason
// when one of them is malformed.
bool parse_deep_lines(std::string_view rest, ParamValues& values, std::string& error) {
  ParamValues::Deep& deep = values.deep;
  std::string value[kDeepRows];
  int line_of[kDeepRows] = {};
  // Line by line: a file of many lines holds no list of them.
  bool any = false;
  long long k = 0;
  for_each_line(rest, [&](std::string_view line) {
    ++k;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    const std::string_view key = trim(line.substr(0, eq));
    for (int i = 0; i < kDeepRows; ++i)
      if (key == kDeepFields[i].key && line_of[i] == 0) {
        value[i] = std::string(trim(line.substr(eq + 1)));
        line_of[i] = static_cast<int>(std::min<long long>(INT_MAX, kParamLines + k));
        any = true;
      }
    return true;
  });
  if (!any) return true;
  auto fail = [&](int i, const char* what) {
    char buf[160];
    if (line_of[i] == 0)
      std::snprintf(buf, sizeof buf, "the added lines lack \"%s\"", kDeepFields[i].key);
    else
      std::snprintf(buf, sizeof buf, "line %d: %s %s", line_of[i], kDeepFields[i].key, what);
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
  auto read = [&](int i) {
    const DeepField& f = kDeepFields[i];
    const bool ok = f.exact_in ? parse_big(value[i], f.exact_in(deep), bits) : parse_scaled(value[i], f.extent_in(deep));
    return ok || fail(i, "is not a number");
  };
  auto in_group = [](int i, DeepGroup g) { return kDeepFields[i].group == g; };
  for (int i = 0; i < kDeepRows; ++i)
    if (in_group(i, DeepGroup::View) && line_of[i] == 0) return fail(i, "");
  for (int i = 0; i < kDeepRows; ++i)
    if (in_group(i, DeepGroup::View) && !read(i)) return false;
  {
    // The doubles of the view are rounded from these: beyond their range
    // the picture would be one flat colour and no file could be written.
    if (!std::isfinite(deep.view.cx.to_double())) return fail(CX, "is beyond the range of doubles");
    if (!std::isfinite(deep.view.cy.to_double())) return fail(CY, "is beyond the range of doubles");
    // An extent turned against lines 5 to 8 (a reversed view has both
    // turned) is no view the writer made.
    auto turned = [](const ScaledDouble& w, double lo, double hi) { return hi != lo && (w.m < 0) != (hi < lo); };
    for (const int i : {W, H}) {
      const ScaledDouble& w = kDeepFields[i].extent_in(deep);
      if (extent_fault(w) == AxisFault::NotFinite) return fail(i, "is not a finite number");
      if (extent_fault(w) == AxisFault::Empty) return fail(i, "is zero: the view is empty");
    }
    if (turned(deep.view.w, values.minx, values.maxx))
      return fail(W, "is turned against lines 5 and 7 (Left, Right)");
    if (turned(deep.view.h, values.miny, values.maxy))
      return fail(H, "is turned against lines 6 and 8 (Top, Bottom)");
    if (extent_too_fine(deep.view.w)) return fail(W, "is finer than 2^-1000000 (about 1e-301030)");
    if (extent_too_fine(deep.view.h)) return fail(H, "is finer than 2^-1000000 (about 1e-301030)");
    double minx, maxx, miny, maxy;
    rect_edges(deep.view, minx, maxx, miny, maxy);
    if (!edges_finite(minx, maxx)) return fail(W, "is beyond the range of doubles");
    if (!edges_finite(miny, maxy)) return fail(H, "is beyond the range of doubles");
  }
  // A pair is read when either of its lines is there.
  auto read_pair = [&](DeepGroup g, bool& has) {
    bool there = false;
    for (int i = 0; i < kDeepRows; ++i) there |= in_group(i, g) && line_of[i] != 0;
    if (!there) return true;
    for (int i = 0; i < kDeepRows; ++i)
      if (in_group(i, g) && !read(i)) return false;
    has = true;
    return true;
  };
  if (!read_pair(DeepGroup::Mid, deep.has_mid) || !read_pair(DeepGroup::Julia, deep.has_julia)) return false;
  deep.present = true;
  return true;
}

}  // namespace

namespace {

std::string file_text(const FractalState& state, bool exact_lines) {
  const std::string deep_lines = deep_lines_text(state, exact_lines);
  FractalState s = state;
  sync_deep_view(s);
  if (!deep_lines.empty()) {
    // The reader takes the doubles from the added lines: the 15-decimal
    // lines say what it will take, so that a loaded file saves the same
    // bytes (the edges a view's doubles had need not come back from its
    // centre and extents, which carry 53 bits).
    const DeepView& d = s.deep;
    rect_edges(d.view, s.minx, s.maxx, s.miny, s.maxy);
    if (mpfr_number_p(d.mid_x.get()) && mpfr_number_p(d.mid_y.get())) {
      s.CRMID = d.mid_x.to_double();
      s.CIMID = d.mid_y.to_double();
    }
    if (mpfr_number_p(d.jul_x.get()) && mpfr_number_p(d.jul_y.get())) {
      s.CRMID_JUL = d.jul_x.to_double();
      s.CIMID_JUL = d.jul_y.to_double();
    }
  }
  std::string t;
  t.reserve(1024);
  for (const Field& f : kFields) f.write(t, f.key, s);
  t += deep_lines;
  return t;
}

}  // namespace

std::string param_file_text(const FractalState& s) { return file_text(s, false); }

std::string param_file_text_exact(const FractalState& s) { return file_text(s, true); }

std::string deep_lines_text(const FractalState& state, bool always) {
  FractalState s = state;
  sync_deep_view(s);
  const DeepRect& r = s.deep.view;
  const bool finite = r.w.finite() && r.h.finite() && mpfr_number_p(r.cx.get()) && mpfr_number_p(r.cy.get());
  if (!(always ? finite : needs_exact_lines(s))) return "";
  const DeepView& d = s.deep;
  mpfr_prec_t bits = BigFloat::kMinPrec;
  for (const DeepField& f : kDeepFields)
    if (f.exact) bits = std::max(bits, f.exact(d).prec());
  // A pair that is not finite stays with its 15-decimal lines alone.
  auto left_out = [&d](DeepGroup g) {
    if (g == DeepGroup::Bits || g == DeepGroup::View) return false;
    for (const DeepField& f : kDeepFields)
      if (f.group == g && !mpfr_number_p(f.exact(d).get())) return true;
    return false;
  };
  std::string t;
  for (const DeepField& f : kDeepFields) {
    if (left_out(f.group)) continue;
    t += f.key;
    t.append(14 - std::strlen(f.key), ' ');
    t += "= ";
    // Every number at one precision, so that each reads back exactly.
    if (f.exact) t += exact_decimal(f.exact(d).at_prec(bits));
    else if (f.extent) t += format_scientific(f.extent(d), 16);
    else t += std::to_string(bits);
    t += "\n";
  }
  return t;
}

// Returns the number, from 1, of the first fixed line longer than the reader accepts, or 0.
// Coordinates of huge size can cause one: 1e200 prints 201 digits before the point. The added
// lines are not measured, since they may be long.
int overlong_line(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text, kParamLines);
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (lines[k].size() > static_cast<std::size_t>(kParamLineMax)) return static_cast<int>(k + 1);
  return 0;
}

ParamParse parse_param_text(std::string_view text) {
  ParamParse r;
  // The same limit as for a file (the text a PNG carries).
  if (text.size() > kParamFileMax) {
    r.error = kParamTooLarge;
    return r;
  }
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
  // The lines missing from the end keep their defaults.
  for (int k = 0; k < count; ++k)
    if (kFields[k].read && !kFields[k].read(values[k], v)) {
      r.error = line_error(k + 1, "holds a number out of range");
      return r;
    }
  for (int k = 0; k < kParamLines; ++k) {
    const Field& f = kFields[k];
    if (!f.choice) continue;
    const int value = v.*f.choice;
    if (value >= 0 && value < f.count) continue;
    char buf[120];
    std::snprintf(buf, sizeof buf, "line %d: %s %d is not in 0 to %d", k + 1, f.what, value, f.count - 1);
    r.error = buf;
    return r;
  }
  // The view's lines 5 to 8 are finite numbers.
  for (const auto& [lo, hi, lo_line, hi_line] : {std::tuple{v.minx, v.maxx, 5, 7}, std::tuple{v.miny, v.maxy, 6, 8}}) {
    if (axis_fault(lo, hi) != AxisFault::NotFinite) continue;
    r.error = line_error(std::isfinite(lo) ? hi_line : lo_line, "is not a finite number");
    return r;
  }
  if (count == kParamLines && !parse_deep_lines(text.substr(after_lines(text, kParamLines)), v, r.error))
    return r;
  // Without the added lines the view spans what doubles reach (a view
  // of equal 15-decimal edges is the first 30 lines of a deep one).
  if (!v.deep.present)
    for (const auto& [lo, hi, lo_line, hi_line] : {std::tuple{v.minx, v.maxx, 5, 7}, std::tuple{v.miny, v.maxy, 6, 8}}) {
      if (axis_fault(lo, hi) != AxisFault::TooWide) continue;
      char buf[120];
      std::snprintf(buf, sizeof buf, "lines %d and %d: the view is wider than doubles reach", lo_line, hi_line);
      r.error = buf;
      return r;
    }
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
  // Never a prefix: its added lines after the cut would be lost unseen.
  if (file.truncated) {
    r.status = ParamRead::Refused;
    r.error = kParamTooLarge;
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
  for (const Field& f : kFields)
    if (f.apply) f.apply(s, v);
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

// Returns false with the system's reason in error, which may be null when the caller does not want
// it.
bool write_param_file(const char* path, const FractalState& s, std::string* error) {
  const std::string text = param_file_text(s);
  std::FILE* f = std::fopen(path, "w");
  if (!f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved before fclose, which may overwrite errno. When both calls fail, the reason of the write
  // is the one reported.
  int err = errno;
  // Buffered bytes may reach the system only in fclose, so a full disk can first show here; a
  // complete fwrite alone does not prove the file was written.
  const bool closed = std::fclose(f) == 0;
  if (!closed && written) err = errno;
  if (!written || !closed) {
    if (error) *error = std::strerror(err);
    return false;
  }
  return true;
}

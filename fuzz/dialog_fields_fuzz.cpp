// The dialog's field conversions and its Draw, Pallete and Esc on any
// field texts: atoi's and atof's readings (checked against a reading of
// their own), sizes refused or within the limits, and update_gui's texts
// zero-terminated within their buffers. The input is the texts of the
// fields, separated by zero bytes; its first byte picks how the dialog ends.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "panel/core/dialog_fields.h"

namespace {

// atoi clamped to the int range, read by hand.
int reference_int(const char* t) {
  while (std::isspace(static_cast<unsigned char>(*t))) ++t;
  bool negative = false;
  if (*t == '+' || *t == '-') negative = *t++ == '-';
  long long v = 0;
  for (; *t >= '0' && *t <= '9'; ++t) {
    v = v * 10 + (*t - '0');
    if (v > 1LL << 40) v = 1LL << 40;  // far beyond the range: stays clamped
  }
  if (negative) v = -v;
  return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

bool same_double(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

template <std::size_t N>
void fill(char (&buf)[N], const std::string& text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

template <std::size_t N>
void check_terminated(const char (&buf)[N]) {
  if (std::memchr(buf, '\0', N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 40000) return 0;
  const int ends[] = {kDialogDraw, kDialogCancel, kDialogPallete, -1, 1};
  const int ret = ends[data[0] % 5];
  std::vector<std::string> texts;
  std::string t;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(t);
      t.clear();
    } else {
      t += static_cast<char>(data[i]);
    }
  }
  texts.push_back(t);
  texts.resize(19);

  for (const std::string& x : texts) {
    if (field_to_int(x.c_str()) != reference_int(x.c_str())) std::abort();
    if (!same_double(field_to_double(x.c_str()), std::atof(x.c_str()))) std::abort();
  }

  DialogFields f;
  fill(f.the_width, texts[0]);
  fill(f.the_heigth, texts[1]);
  fill(f.the_bailout, texts[2]);
  fill(f.the_redStart, texts[3]);
  fill(f.the_grnStart, texts[4]);
  fill(f.the_bluStart, texts[5]);
  fill(f.the_redStep, texts[6]);
  fill(f.the_grnStep, texts[7]);
  fill(f.the_bluStep, texts[8]);
  fill(f.the_Strands, texts[9]);
  fill(f.the_Factor_1, texts[10]);
  fill(f.the_Factor_2, texts[11]);
  fill(f.the_Julia_X, texts[12]);
  fill(f.the_Julia_Y, texts[13]);
  fill(f.the_J_Mode, texts[14]);
  fill(f.the_Mid_X, texts[15]);
  fill(f.the_Mid_Y, texts[16]);
  fill(f.the_Lower, texts[17]);
  fill(f.the_Upper, texts[18]);

  FractalState s;
  set_start_values(s);
  apply_dialog_fields(s, DialogFields{}, 0);
  s.bStartup = 0;
  const int width = s.WIDTH_BM, heigth = s.HEIGTH_BM;
  const DialogOutcome o = apply_dialog_fields(s, f, ret);
  if (o.size != SizeCheck::Ok) {
    if (s.WIDTH_BM != width || s.HEIGTH_BM != heigth) std::abort();
    const AlertLines a = size_refusal_lines(o, s);
    for (const auto& line : a.line) check_terminated(line);
  }
  if (check_bitmap_size(s.WIDTH_BM, s.HEIGTH_BM) != SizeCheck::Ok) std::abort();
  update_gui_fields(s, f);
  check_terminated(f.the_bailout);
  check_terminated(f.the_redStart);
  check_terminated(f.the_bluStep);
  check_terminated(f.the_Strands);
  check_terminated(f.the_Julia_Y);
  check_terminated(f.the_J_Mode);
  check_terminated(f.the_Mid_X);
  check_terminated(f.the_Mid_Y);
  check_terminated(f.the_Upper);
  return 0;
}

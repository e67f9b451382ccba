// The parameter file beside every picture: 30 text lines of a key, "=" and
// a value, identified by position only. No display, no library.
//
// Writing:   param_file_text(state) is the whole text; write_param_file()
//            puts it into a file. save_picture_pair (panel/picture) writes
//            a picture and its parameter file together.
// Reading:   read_param_values(path) or parse_param_text(text) give the
//            values or a refusal; apply_param_values(state, values) then
//            sets the view with its pending and undo copies, the selectors,
//            the parameters and jul_save = jul. Nothing is applied from a
//            refused file. Reading generates no palette and renders nothing.
//
// A file is refused as a whole when it ends before line 19, when one of its
// lines 2 to 30 holds no "=", when one of its lines 1 to 30 is longer than
// kParamLineMax characters (the line buffer), when an integer does not fit
// an int, or when formula, filter or pallete_type lies outside its table.
// Anything after line 30 is ignored; an empty line before it is a line
// without "=". Integers read as atoi, reals as atof: blanks after the "="
// are skipped, the number ends at the first character that is not part of
// it ("7abc" reads 7), and a value that is no number reads 0.
//
// A view too deep for the 15 decimals of lines 5 to 8 (needs_exact_lines)
// adds lines after line 30, which a reader of 30 lines ignores:
//   Deep Bits     = 192                      precision of the numbers below
//   Deep Center X = -0.7436438870371587...   centre of the view (exact)
//   Deep Center Y = 0.1318259042053119...
//   Deep Width    = 4.0000000000000002e-30   maxx - minx, 17 digits, any exponent
//   Deep Height   = 3.0000000000000000e-30   maxy - miny
//   Deep Mid X    = ...                      CRMID, CIMID (exact)
//   Deep Mid Y    = ...
//   Deep Julia X  = ...                      CRMID_JUL, CIMID_JUL (exact)
//   Deep Julia Y  = ...
// Each is "%-14s= value" like the 30 lines; the numbers are decimal (fixed
// point, or with an exponent when very large or small) and read back at the
// given precision to exactly the values written. The reader finds them by
// their keys after line 30 (other lines there are ignored); they may be any
// length. Center X, Center Y, Width and Height come together or not at all;
// Mid and Julia lines missing (not written for a pair that is not finite)
// take lines 23, 24 and 21, 22. When they are
// present they give the view (and its pending and undo copies), the centre
// and the Julia constant, and the doubles are rounded from them; a file
// without them loads exactly as before. A malformed added line refuses the
// file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fractal/deep_view.h"
#include "fractal/fractal_state.h"

constexpr int kParamLines = 30;
constexpr int kParamRequiredLines = 19;
constexpr int kParamLineMax = 199;  // characters of a line, its line end not counted
constexpr std::size_t kParamFileMax = std::size_t{64} << 20;  // bytes of a file, added lines included
// The refusal of a larger file (it is never read in part).
constexpr const char* kParamTooLarge = "the file is too large";

// Everything the file holds that is read back; the defaults are those of
// lines 20 to 30 when the file ends after line 19.
struct ParamValues {
  int formula = 0;
  int filter = 0;
  double minx = 0, miny = 0, maxx = 0, maxy = 0;
  int maxit = 0;
  int bailout = 0;
  int nRedStart = 0, nGrnStart = 0, nBluStart = 0;
  int redStep = 0, grnStep = 0, bluStep = 0;
  double dStrands = 0;
  double dFactor = 0;
  int pallete_type = 0;
  int jul = 0;
  double CRMID_JUL = 0.0, CIMID_JUL = 0.0;
  double CRMID = 0.0, CIMID = 0.0;
  double c_re = 0.0, c_im = 0.0;
  int bInvert = 0;
  int m_lower = 32;
  int m_upper = 96;
  double dFactor_2 = 1.0;
  // The added lines after line 30, when the file has them.
  struct Deep {
    bool present = false;
    DeepRect view;
    bool has_mid = false, has_julia = false;
    BigFloat mid_x, mid_y, jul_x, jul_y;
  } deep;
};

// Text of the added lines (empty when the view does not need them, unless
// `always` asks for them for any finite view: the frames of a movie, whose
// magnifications must hold exactly).
std::string deep_lines_text(const FractalState& s, bool always = false);

// The 30 lines, each ended by "\n", as "%-14s= value": integers in decimal,
// reals with "%02.15f", the names of formula and filter from their tables
// (empty for a number outside the table).
std::string param_file_text(const FractalState& s);
// The same with the added lines for any finite view.
std::string param_file_text_exact(const FractalState& s);

// The first of the 30 lines of `text` longer than kParamLineMax characters,
// or 0 (the added lines after line 30 may be longer).
// A value beyond about 1e183 makes such a line; saving refuses it, since
// the reader would refuse the file.
int overlong_line(std::string_view text);

struct ParamParse {
  bool ok = false;
  ParamValues values;  // meaningful only when ok
  std::string error;   // why the text was refused, for an alert line
};

ParamParse parse_param_text(std::string_view text);

struct ParamRead {
  enum Status { Ok, CannotOpen, Refused } status = CannotOpen;
  ParamValues values;  // meaningful only when Ok
  std::string error;   // the reason for CannotOpen (system text) or Refused
};

// Opens the file for reading only (a read-only file reads fine), reads it
// and parses it; a file over kParamFileMax bytes is refused (kParamTooLarge).
ParamRead read_param_values(const char* path);

void apply_param_values(FractalState& s, const ParamValues& v);

// Writes the file (created, or emptied if it exists). False with the system's
// reason in *error when it cannot be opened or written completely.
bool write_param_file(const char* path, const FractalState& s, std::string* error);

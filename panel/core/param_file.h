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
#pragma once

#include <string>
#include <string_view>

#include "explorer/core/fractal_state.h"

constexpr int kParamLines = 30;
constexpr int kParamRequiredLines = 19;
constexpr int kParamLineMax = 199;  // characters of a line, its line end not counted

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
};

// The 30 lines, each ended by "\n", as "%-14s= value": integers in decimal,
// reals with "%02.15f", the names of formula and filter from their tables
// (empty for a number outside the table).
std::string param_file_text(const FractalState& s);

// The first line of `text` longer than kParamLineMax characters, or 0.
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
// and parses it.
ParamRead read_param_values(const char* path);

void apply_param_values(FractalState& s, const ParamValues& v);

// Writes the file (created, or emptied if it exists). False with the system's
// reason in *error when it cannot be opened or written completely.
bool write_param_file(const char* path, const FractalState& s, std::string* error);

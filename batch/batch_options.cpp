/*
 * Turns a command line into options and options into a fractal state, with one constant table as
 * the link between the steps. Parsing looks each name up in the table and either raises a flag or
 * calls the row's reader, which fills BatchOptions or sets the error text; rules that span several
 * options are checked once all arguments are in. Applying walks the same table again and copies
 * the given values into the state, then works out the view, because that depends on the size and
 * the Julia mode. The help text comes from the same rows, so an option is added by adding a row. A
 * state must be fully set up before the options go onto it, since an option not given mostly
 * leaves its variable alone.
 */
#include "engine/worker_pool.h"
#include "batch/batch_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "fractal/deep_state.h"
#include "panel/core/text_format.h"
#include "filters/filters.h"
#include "formulas/formulas.h"
#include "panel/core/dialog_fields.h"

namespace {

// Sides above 65535 do not fit the PCX and TGA headers.
constexpr int kMaxLibrarySide = 65535;
// The help and message texts of --threads spell this number out, so they have to change with it.
constexpr int kMaxThreads = 1024;

// Accepts a string only if all of it is one decimal int: "12", "+12" and "-3" pass, while "",
// "12a" and " 12" fail. `out` is written on success alone, so a caller's value survives a failure.
bool parse_int(const std::string& text, int& out) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The explicit bounds matter where long has 64 bits: 3000000000 then parses without an error but
  // does not fit an int. The lower bound is written as a subtraction because 2147483648 itself
  // does not fit a 32-bit long.
  if (errno != 0 || *end != '\0' || end == text.c_str() || v < -2147483647L - 1 || v > 2147483647L) return false;
  // strtol skips leading white space, so " 12" has passed the tests above and must be turned down
  // here.
  if (std::strchr(" \t\n\v\f\r", text[0])) return false;
  out = static_cast<int>(v);
  return true;
}

// The counterpart of parse_int for doubles, with the same rule that the whole string must be used.
// errno is not needed: a number too large comes back as infinity and fails isfinite, as do the
// spellings "inf" and "nan" that strtod accepts.
bool parse_real(const std::string& text, double& out) {
  if (text.empty() || std::strchr(" \t\n\v\f\r", text[0])) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || end == text.c_str() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Keeps empty parts, so n separators give n + 1 parts: "1,,2" becomes "1", "", "2", and an empty
// text gives one empty part. Callers can therefore check the exact count and leave it to the
// number parsers to reject an empty part.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (;;) {
    const auto at = text.find(sep, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// Needs exactly `count` numbers. `out` is filled as the parts are read, so after a failure it may
// hold the first few; callers pass a local array and drop it in that case.
bool parse_reals(const std::string& text, double* out, std::size_t count) {
  const auto parts = split(text, ',');
  if (parts.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!parse_real(parts[i], out[i])) return false;
  return true;
}

// Carries the caller's options and error string through the readers by reference. The failing
// helpers return false, so that a reader can report and leave in one statement.
struct Parser {
  BatchOptions& o;
  std::string& error;

  // Names and values come from the command line: escaped, the message
  // stays one line.
  bool fail(const std::string& message) {
    error = escape_controls(message);
    return false;
  }
  // `want` completes a sentence, so it has to be a noun phrase: --crf 60 gives "--crf: '60' is not
  // a quality (0 to 51)".
  bool bad_value(const std::string& name, const std::string& value, const char* want) {
    return fail(name + ": '" + value + "' is not " + want);
  }

  // Both bounds are inclusive. `dst` is set only when the value parses and lies in range; as each
  // success overwrites it, an option given twice keeps its last value.
  bool integer(const std::string& name, const std::string& value, std::optional<int>& dst, int lo, int hi,
               const char* want) {
    int v;
    // The parse has to come first: `v` has no value until it succeeds, and the || stops before the
    // range tests when it fails.
    if (!parse_int(value, v) || v < lo || v > hi) return bad_value(name, value, want);
    dst = v;
    return true;
  }
  bool pair(const std::string& name, const std::string& value, std::optional<std::pair<double, double>>& dst) {
    double v[2];
    if (!parse_reals(value, v, 2)) return bad_value(name, value, "two numbers X,Y");
    dst = std::make_pair(v[0], v[1]);
    return true;
  }
};

std::string unknown_option(const std::string& name) { return "unknown option '" + name + "' (see --help)"; }

// Said both while reading --size and when the output's format is known.
std::string size_out_of_range(const std::string& value) {
  return "--size: '" + value + "': width and height must be 1 to 65535 pixels (" + std::to_string(kMaxPngSide) +
         " for .png)";
}

// Declared ahead because the two function types below take an Option, while Option in turn has
// members of those types.
struct Option;
// Reads an option's value into the options; `name` is the name as given.
using ReadValue = bool (*)(Parser& p, const Option& opt, const std::string& name, const std::string& value);
// Puts a given option into the state.
using ApplyValue = void (*)(FractalState& s, const BatchOptions& o);

// One option of the command line. A row has a flag (it takes no value) or
// a reader; a plain number names the state variable it sets, another
// option that changes the picture has an apply step. The view, the centre
// and the magnification are applied together, last, from what the others
// made of the state.
struct Option {
  const char* name;
  // Null where the option has one spelling.
  const char* alias = nullptr;
  // Its lines in --help, in the table's order; "" where the row before
  // describes it too.
  const char* usage = "";
  // Set for an option without a value. It also decides how the parser treats the row: with a flag,
  // `read` is not called.
  bool BatchOptions::*flag = nullptr;
  // Called without a null test, so a row with no flag must have a reader.
  ReadValue read = nullptr;
  // For a whole number or a count: its range, and what the message says
  // it is not.
  int lo = -2147483647 - 1, hi = 2147483647;
  // Used in the message of bad_value. Where a row narrows `lo` or `hi`, the range in this text is
  // typed by hand and has to be kept in step.
  const char* want = "a whole number";
  // Where read_whole stores the value; a row with that reader must set it. With no `state_whole`
  // beside it, as for --movie-maxit, the number stays in the options and is not copied to the
  // state.
  std::optional<int> BatchOptions::*whole = nullptr;
  // Needs `whole` to be set in the same row, because apply_batch_options follows both pointers
  // after testing this one alone.
  int FractalState::*state_whole = nullptr;
  // The same pairing for doubles: read_real stores here, and `state_real` relies on it.
  std::optional<double> BatchOptions::*real = nullptr;
  double FractalState::*state_real = nullptr;
  // Where read_count stores the value. It is a plain int, so whether the option was given shows
  // only as a difference from the default, for instance 0 for --movie.
  int BatchOptions::*count = nullptr;
  // Runs for its row whether or not the option was given, so the function itself has to look at
  // the options.
  ApplyValue apply = nullptr;

  // Names match in full and in exact case; a shortened form is not recognised.
  bool named(const std::string& n) const { return n == name || (alias && n == alias); }
  bool takes_value() const { return flag == nullptr; }
};

// The member access binds tighter than .*, so the destination is the field of `p.o` that the row's
// pointer selects.
bool read_whole(Parser& p, const Option& opt, const std::string& name, const std::string& value) {
  return p.integer(name, value, p.o.*opt.whole, opt.lo, opt.hi, opt.want);
}

// The range check works on an optional, while the destination is a plain int. The detour through
// `n` leaves the default in place when the value is refused.
bool read_count(Parser& p, const Option& opt, const std::string& name, const std::string& value) {
  std::optional<int> n;
  if (!p.integer(name, value, n, opt.lo, opt.hi, opt.want)) return false;
  p.o.*opt.count = *n;
  return true;
}

bool read_real(Parser& p, const Option& opt, const std::string& name, const std::string& value) {
  double v;
  if (!parse_real(value, v)) return p.bad_value(name, value, "a number");
  p.o.*opt.real = v;
  return true;
}

// Read as a ScaledDouble because a magnification such as 1e500 is beyond a double.
bool read_magnification(Parser& p, const Option&, const std::string& name, const std::string& value) {
  ScaledDouble m;
  if (!parse_scaled(value, m)) return p.bad_value(name, value, "a number");
  // Written as a negation so that a NaN, which compares false with everything, would be refused
  // along with zero and negative values.
  if (!(m.m > 0)) return p.bad_value(name, value, "a magnification above 0");
  p.o.magnification = m;
  return true;
}

// Tests the sign only. The upper limit named in the help is the view's own magnification, which is
// not settled while arguments are still being read.
bool read_movie_start(Parser& p, const Option&, const std::string& name, const std::string& value) {
  ScaledDouble m;
  if (!parse_scaled(value, m)) return p.bad_value(name, value, "a number");
  if (!(m.m > 0)) return p.bad_value(name, value, "a magnification above 0");
  p.o.movie_start = m;
  return true;
}

// The ending slash is required, so a file name given by mistake is caught here. The emptiness test
// must come first, since back() on an empty string is undefined. A non-empty folder is also what
// tells parse_batch_args that --encode was given.
bool read_encode(Parser& p, const Option&, const std::string& name, const std::string& value) {
  if (value.empty() || value.back() != '/') return p.fail(name + ": '" + value + "' is not a folder name ending in /");
  p.o.encode_dir = value;
  return true;
}

// "2/8" gives part 2 of 8 parts, and "0/1" is the whole movie as a single share. "8/8" is refused
// because shares count from 0.
bool read_part(Parser& p, const Option&, const std::string& name, const std::string& value) {
  const auto parts = split(value, '/');
  long long i = -1, n = -1;
  auto whole = [](const std::string& t, long long& v) {
    // Seven digits are enough for 1000000 and keep stoll from overflowing and throwing. Allowing
    // digits alone also shuts out signs and spaces, which stoll would accept.
    if (t.empty() || t.size() > 7 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoll(t);
    return true;
  };
  // The count of parts is tested before either is indexed, and both numbers are read before they
  // are compared. `i` needs no lower test, as no sign gets through.
  if (parts.size() != 2 || !whole(parts[0], i) || !whole(parts[1], n) || n < 1 || n > kMaxMovieFrames || i >= n)
    return p.bad_value(name, value, "a share I/N of the frames (0 <= I < N, N at most 1000000)");
  p.o.part = static_cast<int>(i);
  p.o.parts = static_cast<int>(n);
  return true;
}

// Reads the text twice: once as doubles for `center`, once at full precision for `center_x` and
// `center_y`. The first pass has proved that there are exactly two parts, so indexing them is in
// range. apply_batch_options uses both forms.
bool read_center(Parser& p, const Option&, const std::string& name, const std::string& value) {
  if (!p.pair(name, value, p.o.center)) return false;
  const auto parts = split(value, ',');
  if (!parse_big(parts[0], p.o.center_x) || !parse_big(parts[1], p.o.center_y))
    return p.bad_value(name, value, "two numbers X,Y");
  return true;
}

// Unlike the centre, the constant is kept as doubles only.
bool read_julia(Parser& p, const Option&, const std::string& name, const std::string& value) {
  return p.pair(name, value, p.o.julia);
}

// The order of the four numbers is the order in which apply_batch_options reads them back.
bool read_view(Parser& p, const Option&, const std::string& name, const std::string& value) {
  std::array<double, 4> v;
  if (!parse_reals(value, v.data(), 4)) return p.bad_value(name, value, "four numbers MINX,MAXX,MINY,MAXY");
  p.o.view = v;
  return true;
}

// The separator is a lower-case x: "640x480" passes, while "640X480" has one part and "640x480x2"
// three, and both fail.
bool read_size(Parser& p, const Option&, const std::string& name, const std::string& value) {
  const auto parts = split(value, 'x');
  int w, h;
  // parse_int accepts a leading plus sign, so it is excluded here. Reading the first character is
  // in range because parse_int has already refused an empty part. A minus sign gets past this test
  // and fails the range test below.
  if (parts.size() != 2 || !parse_int(parts[0], w) || !parse_int(parts[1], h) || parts[0][0] == '+' ||
      parts[1][0] == '+')
    return p.bad_value(name, value, "a size WIDTHxHEIGHT");
  // Only the wider PNG limit can be applied now, since -o may still follow; parse_batch_args
  // tightens it for the other formats when the output name is known.
  if (w < 1 || h < 1 || w > kMaxPngSide || h > kMaxPngSide) return p.fail(size_out_of_range(value));
  p.o.size = std::make_pair(w, h);
  return true;
}

// A new bitmap size keeps the view, as the size keys do.
void apply_size(FractalState& s, const BatchOptions& o) {
  // Without --size the bitmap size already in the state stands.
  if (!o.size) return;
  s.WIDTH_BM = o.size->first;
  s.HEIGTH_BM = o.size->second;
}

// As the dialog enters Julia mode: a fresh constant, loaded per pixel.
void apply_julia(FractalState& s, const BatchOptions& o) {
  if (!o.julia) return;
  s.jul = 1;
  // apply_batch_options raises this to 1 while it calls adjust_coords and then puts the 0 back.
  s.jul_save = 0;
  s.CRMID_JUL = o.julia->first;
  s.CIMID_JUL = o.julia->second;
  s.c = ComplexValue{o.julia->first, o.julia->second};
}

// Only switches inversion on; a state that is already inverted stays so without the option.
void apply_invert(FractalState& s, const BatchOptions& o) {
  if (o.invert) s.bInvert = 1;
}

// Unlike --invert, this and --mpfr are assigned both ways: leaving the option out sets the state's
// value to false.
void apply_verified(FractalState& s, const BatchOptions& o) { s.deep_verified = o.verified; }
void apply_mpfr(FractalState& s, const BatchOptions& o) { s.deep_mpfr = o.mpfr; }

// The ending is not checked here, because which endings are allowed depends on --movie and
// --encode, and those may come later on the line.
bool read_output(Parser& p, const Option&, const std::string& name, const std::string& value) {
  if (value.empty()) return p.fail(name + ": the output name is empty");
  p.o.output = value;
  return true;
}

// Every option, in the order of --help.
constexpr Option kOptions[] = {
    {.name = "--output",
     .alias = "-o",
     .usage = "  -o, --output FILE       the picture: .pcx, .bmp, .tga or .png (with the fractal\n"
              "                          palette); beside it its parameter file, the same name\n"
              "                          with .prx. A .png is rendered and written band by band\n"
              "                          (any size, bounded memory) and holds the parameters too\n",
     .read = read_output},
    {.name = "--supersample",
     .usage = "  --supersample N         N x N samples per pixel (1 to 16), .png only: a truecolour\n"
              "                          PNG whose pixels average the samples' palette colours in\n"
              "                          linear light, converted back to sRGB. The samples of a\n"
              "                          pixel lie on a grid N times finer, centred on the pixel's\n"
              "                          own point, so the view stays; N = 1 gives the plain\n"
              "                          picture's colours\n",
     .read = read_count,
     .lo = 1,
     .hi = 16,
     .want = "a sample count per side (1 to 16)",
     .count = &BatchOptions::supersample},
    {.name = "--memory",
     .usage = "  --memory MIB            the memory a .png's bands take at most, in MiB (default\n"
              "                          256); a smaller budget renders it in more, shorter bands\n",
     .read = read_count,
     .lo = 1,
     .hi = 1 << 20,
     .want = "a size in MiB (1 to 1048576)",
     .count = &BatchOptions::memory_mib},
    {.name = "--movie",
     .usage = "  --movie N               a zoom movie of N frames (2 to 1000000) into the centre of\n"
              "                          the view: -o DIR/ writes DIR/frame00000.png ... (each an\n"
              "                          ordinary PNG with its parameters), -o NAME.mp4 (.mkv:\n"
              "                          H.264; .webm: VP9) encodes them. Frame k (0 to N-1) is the\n"
              "                          still of the view given, with --magnification\n"
              "                            Mk = M0 * (M / M0)^(k / (N-1))\n"
              "                          (M: the view's magnification) and, with --movie-maxit A,\n"
              "                          --maxit round(A + (maxit - A) * k / (N-1)); so\n"
              "                          'kelvo-render VIEW --magnification Mk --maxit Ak -o F.png'\n"
              "                          (or 'kelvo-render DIR/frameK.png -o F.png') renders frame\n"
              "                          k alone. The same command run again renders only the\n"
              "                          frames missing (a video keeps them in NAME.mp4.frames/)\n",
     .read = read_count,
     .lo = 2,
     .hi = kMaxMovieFrames,
     .want = "a frame count (2 to 1000000)",
     .count = &BatchOptions::movie},
    {.name = "--movie-start",
     .usage = "  --movie-start M0        the first frame's magnification (default 1; above 0, at\n"
              "                          most the view's)\n",
     .read = read_movie_start},
    {.name = "--movie-maxit",
     .usage = "  --movie-maxit A         the first frame's iteration limit (the last frame's is\n"
              "                          the view's own)\n",
     .read = read_whole,
     .lo = 1,
     .want = "an iteration limit (1 or more)",
     .whole = &BatchOptions::movie_maxit},
    {.name = "--reverse",
     .usage = "  --reverse               the frames in the opposite order (a zoom out): file j\n"
              "                          holds frame N-1-j\n",
     .flag = &BatchOptions::reverse},
    {.name = "--fps",
     .usage = "  --fps F                 video frames per second (1 to 240, default 30)\n",
     .read = read_count,
     .lo = 1,
     .hi = 240,
     .want = "a frame rate (1 to 240)",
     .count = &BatchOptions::fps},
    {.name = "--crf",
     .usage = "  --crf Q                 video quality, lower is better (0 to 51, default 18)\n",
     .read = read_count,
     .lo = 0,
     .hi = 51,
     .want = "a quality (0 to 51)",
     .count = &BatchOptions::crf},
    {.name = "--part",
     .usage = "  --part I/N              only the I-th of N shares of a movie's frames (I from 0):\n"
              "                          in each run of N files the I-th, counted from the front\n"
              "                          in even runs and from the back in odd ones, so that the\n"
              "                          shares of a deepening zoom cost alike. With -o DIR/\n"
              "                          they go into DIR/, with -o NAME.mp4 into NAME.mp4.frames/\n"
              "                          (no video: --encode makes it once every share is there).\n"
              "                          A share run again renders only its missing frames; for\n"
              "                          job arrays (sbatch --array=0-(N-1), I the task's id)\n",
     .read = read_part},
    {.name = "--encode",
     .usage = "  --encode DIR/           encode a folder of frames (frame00000.png ...) into the\n"
              "                          video -o names; a folder with a frame missing is refused,\n"
              "                          naming the first. With the movie's own options (--movie N\n"
              "                          and its view) it expects N frames and makes the video\n"
              "                          that command makes in one process\n",
     .read = read_encode},
    {.name = "--formula",
     .usage = "  --formula N             formula 0 to 35 (list below)\n",
     .read = read_whole,
     .lo = 0,
     .hi = kFormulaCount - 1,
     .want = "a formula number (0 to 35)",
     .whole = &BatchOptions::formula,
     .state_whole = &FractalState::formula},
    {.name = "--filter",
     .usage = "  --filter N              colouring filter 0 to 26 (0: none; list below)\n",
     .read = read_whole,
     .lo = 0,
     .hi = kFilterCount - 1,
     .want = "a filter number (0 to 26)",
     .whole = &BatchOptions::filter,
     .state_whole = &FractalState::filter},
    {.name = "--palette",
     .usage = "  --palette N             palette generator 0 to 4 (list below)\n",
     .read = read_whole,
     .lo = 0,
     .hi = kPalleteCount - 1,
     .want = "a palette number (0 to 4)",
     .whole = &BatchOptions::palette,
     .state_whole = &FractalState::pallete_type},
    {.name = "--maxit",
     .usage = "  --maxit N               iteration limit\n",
     .read = read_whole,
     .whole = &BatchOptions::maxit,
     .state_whole = &FractalState::maxit},
    {.name = "--bailout",
     .usage = "  --bailout N             escape bound on the squared modulus\n",
     .read = read_whole,
     .whole = &BatchOptions::bailout,
     .state_whole = &FractalState::bailout},
    {.name = "--size",
     .usage = "  --size WxH              bitmap size in pixels (default 320x240, or the size of the\n"
              "                          PNG the parameters come from); keeps the view. 1 to 65535\n"
              "                          a side and at most 2147483647 pixels; up to 1000000 a side\n"
              "                          for .png\n",
     .read = read_size,
     .apply = apply_size},
    {.name = "--view",
     .usage = "  --view MINX,MAXX,MINY,MAXY   the view of the plane (row 0 lies on MINY)\n",
     .read = read_view},
    {.name = "--center",
     .usage = "  --center X,Y            centre of the view, rebuilt in the bitmap's shape; taken\n"
              "                          with every digit given\n",
     .read = read_center},
    {.name = "--magnification",
     .usage = "  --magnification M       magnification of that view (1: the start-up view; any\n"
              "                          size, 1e500 too)\n",
     .read = read_magnification},
    {.name = "--julia",
     .usage = "  --julia X,Y             Julia mode with the constant X + iY\n",
     .read = read_julia,
     .apply = apply_julia},
    {.name = "--invert",
     .usage = "  --invert                invert the plane (every point p becomes 1/p)\n",
     .flag = &BatchOptions::invert,
     .apply = apply_invert},
    {.name = "--verified",
     .usage = "  --verified              perturbed views: every count checked against a bound on its\n"
              "                          rounding error, those in doubt counted again in MPFR\n",
     .flag = &BatchOptions::verified,
     .apply = apply_verified},
    {.name = "--mpfr",
     .usage = "  --mpfr                  views past doubles: every pixel iterated in MPFR at the view's\n"
              "                          precision instead of two-double or perturbation (slow: a check)\n",
     .flag = &BatchOptions::mpfr,
     .apply = apply_mpfr},
    {.name = "--strands",
     .usage = "  --strands R             filter radius (\"Radius\")\n",
     .read = read_real,
     .real = &BatchOptions::strands,
     .state_real = &FractalState::dStrands},
    {.name = "--factor",
     .usage = "  --factor F, --factor2 F the filters' factors 1 and 2\n",
     .read = read_real,
     .real = &BatchOptions::factor,
     .state_real = &FractalState::dFactor},
    {.name = "--factor2", .read = read_real, .real = &BatchOptions::factor2, .state_real = &FractalState::dFactor_2},
    {.name = "--lower",
     .usage = "  --lower N, --upper N    the window bounds of filters 21 to 25\n",
     .read = read_whole,
     .whole = &BatchOptions::lower,
     .state_whole = &FractalState::m_lower},
    {.name = "--upper", .read = read_whole, .whole = &BatchOptions::upper, .state_whole = &FractalState::m_upper},
    {.name = "--red-start",
     .usage = "  --red-start N, --green-start N, --blue-start N\n"
              "  --red-step N, --green-step N, --blue-step N\n"
              "                          start values and steps of palette 0, \"Default Mix\"\n",
     .read = read_whole,
     .whole = &BatchOptions::red_start,
     .state_whole = &FractalState::nRedStart},
    {.name = "--green-start",
     .read = read_whole,
     .whole = &BatchOptions::green_start,
     .state_whole = &FractalState::nGrnStart},
    {.name = "--blue-start",
     .read = read_whole,
     .whole = &BatchOptions::blue_start,
     .state_whole = &FractalState::nBluStart},
    {.name = "--red-step", .read = read_whole, .whole = &BatchOptions::red_step, .state_whole = &FractalState::redStep},
    {.name = "--green-step",
     .read = read_whole,
     .whole = &BatchOptions::green_step,
     .state_whole = &FractalState::grnStep},
    {.name = "--blue-step",
     .read = read_whole,
     .whole = &BatchOptions::blue_step,
     .state_whole = &FractalState::bluStep},
    {.name = "--threads",
     .usage = "  --threads N             worker threads (default: one per core)\n",
     .read = read_count,
     .lo = 1,
     .hi = kMaxThreads,
     .want = "a thread count (1 to 1024)",
     .count = &BatchOptions::threads},
    {.name = "--no-params",
     .usage = "  --no-params             write no parameter file beside the picture\n",
     .flag = &BatchOptions::no_params},
    {.name = "--quiet", .usage = "  --quiet                 no progress bar\n", .flag = &BatchOptions::quiet},
    {.name = "--help", .alias = "-h", .usage = "  -h, --help              this text\n", .flag = &BatchOptions::help},
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown name.
// The first matching row wins, so names and aliases must be unique.
const Option* find_option(const std::string& name) {
  for (const Option& opt : kOptions)
    if (opt.named(name)) return &opt;
  return nullptr;
}

}  // namespace

// Looks at the last path component alone: "out/a.PNG" gives "png", "dir.png/x" gives "". The
// result is in lower case whatever the input.
std::string picture_format(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Five characters are one of the name, the dot and a three-letter extension, so a bare ".png" is
  // no picture name. The size test also keeps the index from wrapping below zero.
  if (base.size() < 5 || base[base.size() - 4] != '.') return "";
  std::string ext = base.substr(base.size() - 3);
  // Lowers ASCII letters by hand: the result does not depend on the locale, and bytes of other
  // characters, which may be negative as char, are left alone.
  for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return ext == "pcx" || ext == "bmp" || ext == "tga" || ext == "png" ? ext : "";
}

// The slash is tested first, so "clip.mp4/" is a folder and not a video.
std::string movie_format(const std::string& path) {
  if (!path.empty() && path.back() == '/') return "dir";
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // Refuses a name without a dot, a dot that belongs to a folder ("a.mp4/x") and a name that is
  // nothing but an extension. The last test covers both "dir/.mp4" and ".mp4": with no slash, npos
  // + 1 wraps to 0, the position of the leading dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return "";
  // Takes everything after the last dot, since "webm" is a letter longer than the others.
  std::string ext = path.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return ext == "mp4" || ext == "mkv" || ext == "webm" ? ext : "";
}

// Runs in two phases: the loop reads each argument by itself, then the checks below look at
// combinations, so options may come in any order. After a failure `o` may be partly filled and
// should not be used.
bool parse_batch_args(int argc, const char* const* argv, BatchOptions& o, std::string& error) {
  Parser p{o, error};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and a name that starts with a dash and a digit are taken as the parameter file. A
    // value such as the one in "--center -0.5,0" does not reach this test, because its option has
    // already consumed it.
    if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
      std::string name = arg, value;
      const auto eq = arg.find('=');
      // Only names with two dashes split at "="; "-o=a.png" is looked up whole and not found. The
      // split is at the first "=", so the value may contain more of them.
      const bool inline_value = arg.rfind("--", 0) == 0 && eq != std::string::npos;
      if (inline_value) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
      const Option* opt = find_option(name);
      if (opt && !opt->takes_value()) {
        // "--quiet=0" is an error, so it is not mistaken for a way to switch the flag off.
        if (inline_value) return p.fail(name + " takes no value");
        o.*opt->flag = true;
        continue;
      }
      // An unknown name is taken to have a value, as a known one would.
      if (!inline_value) {
        if (i + 1 >= argc) return p.fail(opt ? name + " needs a value" : unknown_option(name));
        // Takes the next argument whatever it looks like, which lets values begin with a minus
        // sign. It also means that an option missing its value swallows the option after it.
        value = argv[++i];
      }
      if (!opt) return p.fail(unknown_option(name));
      // The reader has already written the message when it returns false.
      if (!opt->read(p, *opt, name, value)) return false;
    } else {
      if (!o.params_file.empty()) return p.fail("more than one parameter file: '" + o.params_file + "' and '" + arg + "'");
      o.params_file = arg;
    }
  }
  // Comes before the combination checks so that --help works with no output name. The caller has
  // to look at `help` before using the rest; a bad value elsewhere on the line has still failed
  // above.
  if (o.help) return true;
  // apply_batch_options takes --view in preference to the other two, so without this check they
  // would be dropped in silence.
  if (o.view && (o.center || o.magnification)) return p.fail("--view cannot be combined with --center or --magnification");
  if (o.output.empty()) return p.fail("no output file given (-o FILE.pcx, .bmp, .tga or .png)");
  const std::string movie = movie_format(o.output);
  // Handled before --movie because the two may be given together. The return skips the checks for
  // still pictures, which a video name would fail.
  if (!o.encode_dir.empty()) {
    if (o.parts) return p.fail("--encode cannot be combined with --part");
    if (movie.empty() || movie == "dir")
      return p.fail("output '" + o.output + "': --encode writes a video ending in .mp4, .mkv or .webm");
    return true;
  }
  // `parts` is 0 unless --part was given, as its reader refuses an N of 0.
  if (o.parts && !o.movie) return p.fail("--part I/N needs --movie N");
  if (o.movie) {
    if (movie.empty())
      return p.fail("output '" + o.output + "': a movie goes to a folder (a name ending in /) or a video (.mp4, .mkv or .webm)");
    // A frame is recognised again by them.
    if (o.no_params) return p.fail("--no-params: the frames of a movie always carry their parameters");
    // Leaves before the size limits of the other formats, so a movie's size is held to the PNG
    // limit that read_size applied.
    return true;
  }
  // Reached only with neither --encode nor --movie, where these options would have no effect.
  if (o.movie_start || o.movie_maxit || o.reverse)
    return p.fail("--movie-start, --movie-maxit and --reverse need --movie N");
  if (!movie.empty())
    return p.fail("output '" + o.output + "': a video or a folder of frames needs --movie N (or --encode DIR/)");
  const std::string format = picture_format(o.output);
  if (format.empty())
    return p.fail("output '" + o.output + "': the name must end in .pcx, .bmp, .tga or .png");
  // The narrower limits wait until here because --size may stand before -o. A 70000x100 picture
  // passes as .png and is refused as .bmp. 65535x65535 has sides in range but is refused for its
  // 4294836225 pixels.
  if (format != "png") {
    if (o.supersample) return p.fail("--supersample writes a truecolour PNG: the output must end in .png");
    if (o.size) {
      const auto [w, h] = *o.size;
      const std::string value = std::to_string(w) + "x" + std::to_string(h);
      if (w > kMaxLibrarySide || h > kMaxLibrarySide) return p.fail(size_out_of_range(value));
      // The library sizes a bitmap's memory as an int.
      if (static_cast<long long>(w) * h > 2147483647LL)
        return p.fail("--size: '" + value + "': more than 2147483647 pixels (larger only as .png)");
    }
  }
  return true;
}

void batch_start_state(FractalState& s) {
  // Starts from a fresh value, so nothing of an earlier use of `s` carries over.
  s = FractalState{};
  set_start_values(s);
  // Works on the start values set just above, so the two calls cannot change places.
  apply_dialog_fields(s, DialogFields{}, 0);
  s.bStartup = 0;
  box_coordinates(s);
}

// Lays the options over a state that is already complete, from batch_start_state or a parameter
// file. The table loop comes first and the view last.
void apply_batch_options(FractalState& s, const BatchOptions& o) {
  for (const Option& opt : kOptions) {
    // Copies a value only if it was given: --maxit 500 sets the state's maxit to 500, and without
    // it the number from the parameter file stays.
    if (opt.state_whole && o.*opt.whole) s.*opt.state_whole = *(o.*opt.whole);
    if (opt.state_real && o.*opt.real) s.*opt.state_real = *(o.*opt.real);
    if (opt.apply) opt.apply(s, o);
  }
  // These rows set different state variables, so their order does not
  // matter; the view below depends on the size and the Julia mode.
  if (o.view) {
    // The four bounds are taken as given and not fitted to the bitmap's shape, unlike the view
    // built from a centre below.
    s.minx = (*o.view)[0];
    s.maxx = (*o.view)[1];
    s.miny = (*o.view)[2];
    s.maxy = (*o.view)[3];
    // The centre as a zoom box onto this view would have set it.
    s.CRMID = s.minx + std::fabs(s.maxx - s.minx) / 2;
    // For --view -2,1,-1.5,1.5 the centre becomes -2 + 3/2 = -0.5 and -1.5 + 3/2 = 0.
    s.CIMID = s.miny + std::fabs(s.maxy - s.miny) / 2;
    s.minx_save = s.minx;
    s.maxx_save = s.maxx;
    s.miny_save = s.miny;
    s.maxy_save = s.maxy;
  } else if (o.center || o.magnification) {
    // Has to precede the assignments below, or it would replace a given magnification. With
    // --center alone, the refreshed value is the one that stays in force.
    refresh_status_values(s);  // the magnification of the current view
    if (o.center) {
      s.CRMID = o.center->first;
      s.CIMID = o.center->second;
      // Passes on all the digits given; the two doubles above hold the same centre rounded.
      put_mid(s, o.center_x, o.center_y, false);
    }
    if (o.magnification) {
      // A double cannot represent 1e500, so the scaled value is handed over as well on the next
      // line.
      s.dMagnification = o.magnification->to_double();
      put_magnification(s, *o.magnification, false);
    }
    // adjust_coords centres a fresh Julia frame on 0; a centre given here
    // counts in Julia mode too.
    const int jul_save = s.jul_save;
    s.jul_save = 1;
    // Rebuilds the bounds from the centre and the magnification in the bitmap's shape, which is
    // why the size must already be in the state.
    adjust_coords(s);
    // Puts the real value back, for example the 0 that apply_julia set for a fresh constant.
    s.jul_save = jul_save;
  }
  // Done on every path, also when no view option was given, so the two sets of bounds agree when
  // the function returns.
  s.minx_new = s.minx;
  s.maxx_new = s.maxx;
  s.miny_new = s.miny;
  s.maxy_new = s.maxy;
  // Called again although batch_start_state did so, because the size and the bounds may have
  // changed since.
  box_coordinates(s);
}

// --threads accepts 1 and up, so 0 can only mean that it was not given.
int batch_threads(const BatchOptions& o) {
  if (o.threads > 0) return o.threads;
  return default_thread_count();
}

// The option list follows the table and the name lists follow the counts, but ranges such as "0 to
// 35" inside the usage texts are typed by hand: a new formula, filter or palette needs them edited
// too.
std::string batch_usage() {
  std::string u =
      "Usage: kelvo-render [PARAMS.prx | PICTURE.png] [OPTIONS] -o PICTURE\n"
      "       kelvo-render [PARAMS.prx | PICTURE.png] [OPTIONS] --movie N -o DIR/ | NAME.mp4\n"
      "       kelvo-render --encode DIR/ -o NAME.mp4\n"
      "Renders the picture that the explorer draws for a parameter file and/or\n"
      "the options below, without a display. Options override the file. A PNG\n"
      "written by kelvo or kelvo-render carries its parameters inside (text chunk\n"
      "\"kelvo-parameters\") and can stand for the parameter file.\n"
      "\n";
  // Rows that share the description of the row before have an empty text and add nothing.
  for (const Option& opt : kOptions) u += opt.usage;
  u +=
      "\n"
      "Exit code 0 on success; 2 on a bad option, an unreadable or malformed\n"
      "parameter file, a view too deep for the formula, or a picture that cannot be\n"
      "written (nothing is left behind).\n"
      "\nFormulas:\n";
  for (int i = 0; i < kFormulaCount; ++i) u += std::string("  ") + formula_strings[i] + "\n";
  u += "\nFilters:\n";
  for (int i = 0; i < kFilterCount; ++i) u += std::string("  ") + filter_strings[i] + "\n";
  u += "\nPalettes (--palette N: the N-th line, from 0):\n";
  // Of the three lists, this is the one where the number is put in front here; formula and filter
  // names are printed as they stand in their arrays.
  for (int i = 0; i < kPalleteCount; ++i) u += std::string("  ") + std::to_string(i) + ": " + pallete_strings[i] + "\n";
  return u;
}

std::string progress_line(const char* route, long long done, long long total, double elapsed) {
  // A total of 0 counts as nothing done instead of dividing by it, and the cap keeps the bar
  // within its 30 places if `done` runs past `total`.
  const double share = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
  // Cuts the fraction off, so 99.9% shows as 99 and 100 appears only when everything is done.
  const int pct = static_cast<int>(share * 100);
  char bar[31];
  // Integer arithmetic: 30% gives 30 * 30 / 100 = 9 marks, and so does 33%, since 990 / 100 is cut
  // to 9.
  const int fill = pct * 30 / 100;
  for (int i = 0; i < 30; ++i) bar[i] = i < fill ? '#' : '.';
  bar[30] = '\0';
  // Stays as it is until the first sample is done, since there is no rate to estimate from before
  // that.
  char left[32] = "--:--";
  if (done > 0) {
    // Scales the time spent by the ratio of work left to work done: 3 seconds at a share of 0.3
    // give 3 * 0.7 / 0.3 = 7 seconds. Adding 0.5 rounds to the nearest second.
    const long long secs = static_cast<long long>(elapsed * (1 - share) / share + 0.5);
    // Hours are not wrapped, minutes and seconds are: 3725 seconds print as 1:02:05.
    std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
  }
  char line[160];
  // The counts go through double to get the short three-digit form, 92200 as 9.22e+04. A very long
  // route name would be cut at the buffer's size, not written past it.
  std::snprintf(line, sizeof line, "kelvo-render %s [%s] %3d%% %.3g/%.3g samples, %s left ", route, bar, pct,
                static_cast<double>(done), static_cast<double>(total), left);
  return line;
}

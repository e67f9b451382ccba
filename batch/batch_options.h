// The command line of kelvo-render and how it turns into a fractal state:
// the explorer's start-up state, then the parameter file (if any), then the
// options, which override what the file says.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "fractal/fractal_state.h"

constexpr int kMaxPngSide = 1000000;  // libpng's default limit when reading

struct BatchOptions {
  std::string params_file;  // empty: none
  std::string output;
  int threads = 0;          // 0: one per core
  bool quiet = false;
  bool no_params = false;
  bool help = false;

  std::optional<int> formula, filter, palette, maxit, bailout, lower, upper;
  std::optional<int> red_start, green_start, blue_start, red_step, green_step, blue_step;
  std::optional<double> strands, factor, factor2;
  // Any size, 1e500 included.
  std::optional<ScaledDouble> magnification;
  std::optional<std::pair<int, int>> size;
  std::optional<std::array<double, 4>> view;  // minx, maxx, miny, maxy
  std::optional<std::pair<double, double>> center, julia;
  // The centre at the precision of its digits.
  BigFloat center_x, center_y;
  bool invert = false;
  bool verified = false;  // verified counts on perturbed views
  bool mpfr = false;      // views past doubles iterated in MPFR, pixel by pixel
  int supersample = 0;  // 0: none (indexed picture); 1..16 samples per side, PNG only
  int memory_mib = 0;   // 0: the poster's default budget

  // A zoom movie (batch/movie.h): frames, the first frame's magnification,
  // the first frame's iteration limit, the order of the files.
  int movie = 0;  // 0: a still picture
  std::optional<ScaledDouble> movie_start;
  std::optional<int> movie_maxit;
  bool reverse = false;
  int fps = 30, crf = 18;
  std::string encode_dir;  // --encode DIR/: a folder of frames into the video -o names
  // --part I/N: only the files of share I of N (file_in_part; parts 0: every file).
  int part = 0, parts = 0;
};

constexpr int kMaxMovieFrames = 1000000;

// Parses argv[1..argc-1]. On a bad command line returns false with a
// one-line message naming the problem. Sizes: 1 to 65535 pixels a side and
// at most 2147483647 pixels for PCX, BMP and TGA; up to kMaxPngSide a side
// for PNG, which is rendered and written band by band.
bool parse_batch_args(int argc, const char* const* argv, BatchOptions& o, std::string& error);

// The state the explorer starts with: the start values and the start-up
// pass through the dialog's initial fields.
void batch_start_state(FractalState& s);

// Applies the options to the state; maxcol and maxrow follow the size.
void apply_batch_options(FractalState& s, const BatchOptions& o);

// "pcx", "bmp", "tga" or "png" from the name's extension (any case), else "".
std::string picture_format(const std::string& path);
// "mp4", "mkv" or "webm" from the name's extension (any case), "dir" for a
// name ending in "/", else "".
std::string movie_format(const std::string& path);

// Threads to use: the option, or one per core.
int batch_threads(const BatchOptions& o);

std::string batch_usage();

// The progress line (without its leading carriage return): the route, a bar
// of 30, the share done, samples done of all and the time left at the rate
// so far (`elapsed` seconds since the start), for example
// "kelvo-render two-double [#########.....] 30% 9.22e+04/3.07e+05 samples, 0:00:07 left ".
std::string progress_line(const char* route, long long done, long long total, double elapsed);

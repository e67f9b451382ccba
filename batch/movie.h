// Zoom movies: N frames with the same centre, size, formula, filter,
// palette and parameters as one target view, zooming at a constant rate.
//
// Frame k (0 .. N-1) is the still of the target with its magnification set
// as --magnification sets it (the centre kept, the view rebuilt in the
// bitmap's shape) to
//   Mk = M0 * (M / M0)^(k / (N-1))     (M: the target's magnification)
// and, with a first iteration limit A, its maxit set to
//   round(A + (maxit - A) * k / (N-1)),
// which is linear in the zoom's exponent log(Mk). A frame's parameter text
// always holds the added exact lines (so its magnification holds to every
// digit), and the frame is rendered from that text read back, exactly as kelvo-render renders a
// still from that text (or from the frame's PNG), so any frame can be
// rendered again alone and compared. File j of a movie holds frame j, or
// frame N-1-j when reversed (a zoom out).
//
// The frames of a movie share their deep work: one reference orbit, made
// for the deepest frame, serves every frame (a ReferenceCache).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/poster.h"
#include "engine/deep/reference_cache.h"
#include "fractal/fractal_state.h"
#include "palettes/palettes.h"

struct MovieSettings {
  int frames = 2;
  ScaledDouble start = ScaledDouble::from_double(1.0);  // M0
  std::optional<int> start_maxit;                        // A
  bool reverse = false;
};

// log2 of a positive finite value.
double log2_of(const ScaledDouble& v);

// Mk for frame k of n (exact at both ends).
ScaledDouble frame_magnification(const ScaledDouble& m0, const ScaledDouble& m, int k, int n);
// The iteration limit of frame k of n, from `first` at frame 0 to `last`.
int frame_maxit(int first, int last, int k, int n);
// The frame that file j shows.
int frame_of_file(const MovieSettings& settings, int j);
// "frame00000.png", ...
std::string frame_file_name(int j);
// Whether file j is in share `part` of `parts` (--part I/N): the files go
// in runs of N, the I-th of each run to share I, counted from the front of
// even runs and from the back of odd ones. Frames dearer as the zoom
// deepens then cost alike in every share (share N-1 would take the dearest
// of every run if each run were counted from the front).
bool file_in_part(int j, int part, int parts);

// The fractal palette of a state; the start-up palette stays when the
// number names no generator.
Palette state_palette(const FractalState& s);

// The state kelvo-render renders a still from when it is given this
// parameter text and a size (the parameters of a PNG of that size). False
// with the reason when the text is refused.
bool state_from_params(FractalState& s, const std::string& text, int width, int height, std::string* why);

// Parameter texts that draw the same picture: equal once the carried
// constant c is set aside where no pixel reads it (outside Julia mode).
bool same_frame_params(const std::string& a, const std::string& b);

struct Movie {
  FractalState target;  // the view, its size and every option applied
  ScaledDouble magnification;  // M
  MovieSettings settings;
  int width = 0, height = 0;

  // Fills the movie from a target state; false with a one-line reason
  // when M0 is deeper than the target.
  bool set(const FractalState& view, const MovieSettings& s, std::string* why);
  // The parameter text of frame k before its render.
  std::string frame_text(int k) const;
  // Frame k's state, ready to render (as frame_text reads back).
  FractalState frame_state(int k) const;
};

struct FrameLoopConfig {
  int threads = 1;
  // The threads every frame's PNG is cut for (0: threads), however many
  // render it: a frame's bytes are then the same in any process.
  int cut_threads = 0;
  int supersample = 0;  // as PosterConfig
  std::size_t memory_budget = 256u << 20;
  // Frames of at most this many samples render side by side, one thread
  // each; larger ones one after another on every thread.
  long long small_frame_samples = 1 << 18;
  // Called, serialised, with the frames finished so far (of the files
  // asked for), the share of the frame that reported last, and whether
  // this call finished a frame.
  std::function<void(int done, int total, double current)> on_progress;
  // Called, serialised, with each file that is complete (kept or rendered).
  std::function<void(int file)> on_file_ready;
  // Set: called, just before on_file_ready, with the RGB pixels (width x
  // height x 3) of each file rendered in this run.
  std::function<void(int file, std::string&& rgb)> on_file_pixels;
  // Called once the first frame of this run is rendered, before its file is
  // put in place (a check made meanwhile, such as loading the encoder): a
  // reason keeps the file out and ends the loop with it.
  std::function<std::string()> before_first_file;
  // Set: true once before_first_file answers at once. Until then small
  // frames wait in memory rather than their threads waiting for it.
  std::function<bool()> first_file_answered;
  // Called once the threads that render the rest of the frames are
  // started: a library loaded after it holds up none of the render's
  // thread starts (the loader's lock blocks them while it loads).
  std::function<void()> on_threads_started;
};

struct FrameLoopReport {
  bool ok = false;
  std::string why;     // the first failure, as a one-line message
  int rendered = 0;    // frames rendered now
  int kept = 0;        // frames already complete, left as they were
  int reference_builds = 0;
};

// The frame file `path` is complete (every row and CRC read), width x
// height, truecolour exactly when `truecolour`, and holds `params`.
bool frame_file_holds(const std::string& path, int width, int height, bool truecolour, const std::string& params);

// How every frame of a movie is rendered and packed, whoever renders it
// (the caller sets threads): its bands from the whole budget, its PNG cut
// for cfg.cut_threads, a new cache of reference orbits.
PosterConfig frame_poster_config(const FrameLoopConfig& cfg);

// The frames of `files` still to render, (frame, file) in the order they
// are taken: the `deepest` deepest first (deepest first among them, each a
// reference for the frames after it), then the others in file order; and
// the files already complete in `dir` (read whole, never trusted).
struct FramePlan {
  std::vector<std::pair<int, int>> todo;
  std::vector<int> kept;
};
FramePlan plan_frame_files(const Movie& movie, const std::string& dir, const std::vector<int>& files,
                           bool truecolour, int deepest = 1);

// File j's PNG in memory, as render_frame_files writes it for `pc`; false
// with the reason.
bool render_frame_png(const Movie& movie, int j, const PosterConfig& pc, std::string& png, std::string& why);

// Renders the given files (numbers j) of the movie into `dir` (ending in
// "/"), each written under a temporary name and renamed when complete; a
// file already there that holds its frame is kept. The deepest frame goes
// first, alone, so that the shared reference is made at its precision; the
// others follow in the order of their files (an encoder can follow them).
// A caller may hand it any subset of the files.
FrameLoopReport render_frame_files(const Movie& movie, const std::string& dir, const std::vector<int>& files,
                                   const FrameLoopConfig& cfg);

// The movie script the explorer saves (key M): beside the view's parameter
// file NAME.prx, a one-line shell script NAME.movie.sh holding the
// kelvo-render command that makes a 30-second movie zooming into that view.
// The user edits the frame count, size and rate there and runs it with sh.
#pragma once

#include <string>

constexpr int kMovieScriptSeconds = 30;
constexpr int kMovieScriptFps = 30;

struct MovieScriptNames {
  std::string par_name;     // stem + ".prx"
  std::string script_name;  // stem + ".movie.sh"
  std::string video_name;   // stem + ".mp4"
};

// The names from the one chosen (its stem as picture_names takes it).
MovieScriptNames movie_script_names(const std::string& chosen);

// A word for sh: in single quotes, each quote written as '\''.
std::string shell_quoted(const std::string& word);

// The script's one line (with its "\n"): `renderer` on the parameter file,
// kMovieScriptSeconds * kMovieScriptFps frames at the bitmap's size (made
// even, as a video needs), into the video.
std::string movie_script_text(const std::string& renderer, const MovieScriptNames& names, int width, int height);

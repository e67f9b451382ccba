/*
 * Turns a chosen file name into three sibling names, then into a one-line sh command; names pass
 * through as_operand before quoting, because sh strips the quotes and a leading dash would still
 * reach the renderer.
 */
#include "panel/core/movie_script.h"

#include <algorithm>

#include "panel/core/file_names.h"

MovieScriptNames movie_script_names(const std::string& chosen) {
  const PictureNames p = picture_names(chosen);
  // Drops the four characters of .prx.
  const std::string stem = p.par_name.substr(0, p.par_name.size() - 4);
  return MovieScriptNames{p.par_name, stem + ".movie.sh", stem + ".mp4"};
}

std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  // sh has no escape inside single quotes, so it's becomes 'it'\''s'.
  for (char ch : word) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

namespace {

// A file name that no command line takes for an option.
std::string as_operand(const std::string& name) { return !name.empty() && name[0] == '-' ? "./" + name : name; }

}  // namespace

// A 641 by 1 bitmap gives 640x2.
std::string movie_script_text(const std::string& renderer, const MovieScriptNames& names, int width, int height) {
  // yuv420p halves both sides.
  const int w = std::max(2, width - width % 2), h = std::max(2, height - height % 2);
  return shell_quoted(renderer) + " " + shell_quoted(as_operand(names.par_name)) + " --movie " +
         std::to_string(kMovieScriptSeconds * kMovieScriptFps) + " --fps " + std::to_string(kMovieScriptFps) +
         " --size " + std::to_string(w) + "x" + std::to_string(h) + " -o " + shell_quoted(as_operand(names.video_name)) + "\n";
}

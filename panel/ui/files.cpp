// Picture and parameter-file commands: the keys S, O and M, the dialog
// menu's "&Load PCX File", "&Load PRX File" and "&Save As", and the start-up
// picture. The file selector and every alert are shown in the interface
// colours, so the picture keeps its own; every way out sets the fractal
// palette again (or leaves that to the dialog they were called from).
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "panel/core/text_format.h"
#include "panel/core/file_names.h"
#include "panel/core/file_pair.h"
#include "panel/core/movie_script.h"
#include "panel/core/param_file.h"
#include "panel/picture/picture.h"
#include "panel/picture/png_codec.h"
#include "panel/ui/panel.h"
#include "panel/ui/screen.h"

void (*show_status_lines)() = nullptr;

namespace {

// Names of the last picture loaded or saved, and its parameter file.
std::string pcx_name;
std::string par_name;
int save_index = 0;

constexpr int kPathCapacity = FractalState::kPathCapacity;

// Names and reasons come from the user and the system: each line is shown
// with its control characters escaped, so it stays one line.
void show_alert(const std::string& a, const std::string& b, const std::string& c, const char* button) {
  interface_alert(escape_controls(a).c_str(), escape_controls(b).c_str(), escape_controls(c).c_str(), button);
}

// The library's selector at its classic size; false when cancelled. With a
// list of extensions ("pcx;png") the selector lists them all but appends
// none, so a name without one gets the first, as a single one would.
bool choose_file(const char* title, char* path, const char* ext) {
  interface_colours_on();
  const bool chosen = file_select_ex(title, path, ext, kPathCapacity, OLD_FILESEL_WIDTH, OLD_FILESEL_HEIGHT) != 0;
  wait_esc_released();
  interface_colours_off();
  const char* list = std::strchr(ext, ';');
  const std::size_t len = std::strlen(path);
  if (chosen && list && len > 0 && path[len - 1] != '/' && *get_extension(path) == '\0' &&
      len + 1 + static_cast<std::size_t>(list - ext) < static_cast<std::size_t>(kPathCapacity))
    std::snprintf(path + len, kPathCapacity - len, ".%.*s", static_cast<int>(list - ext), ext);
  return chosen;
}

void set_cname(const char* name) { std::snprintf(state.cname, sizeof state.cname, "%s", name); }

void clear_screen() {
  show_mouse(nullptr);
  clear_to_color(screen, 0);
}

// The file a load command reads into path (kPathCapacity bytes): at start-up
// the start-up picture's name, otherwise the choice in the selector titled
// title; then the screen is cleared. False when the selector was cancelled.
bool choose_load_path(const char* title, char* path, const char* ext) {
  if (state.bStartup) {
    std::snprintf(path, kPathCapacity, "%s", state.cname);
  } else if (!choose_file(title, path, ext)) {
    return false;
  }
  clear_screen();
  return true;
}

// The note after a save: both names, each shortened in the middle to half
// of what the status line holds beside the words.
std::string saved_note(const std::string& picture, const std::string& params) {
  const int columns = (state.WIDTH - 1 - state.itab) / 8;
  const int words = static_cast<int>(std::strlen("Saved ") + std::strlen(" and "));
  const std::size_t each = columns - words > 16 ? static_cast<std::size_t>((columns - words) / 2) : 8;
  return "Saved " + shorten_middle(escape_controls(picture), each) + " and " +
         shorten_middle(escape_controls(params), each);
}

// The picture now held is path: its name and its parameter file's.
void hold_picture_names(const char* path) {
  set_cname(path);
  const PictureNames names = picture_names(path);
  // The picture itself, whatever its format (not the stem's ".pcx").
  pcx_name = path;
  par_name = names.par_name;
}

// What was put right of an earlier save of this pair that a kill cut
// short, said once.
void show_repair(const LeftoverRepair& rep) {
  if (rep.saves == 0) return;
  std::string outcome = rep.outcome() + ".";
  outcome[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(outcome[0])));
  show_alert("An earlier save was cut short:", rep.name, outcome, "OK");
}

}  // namespace

namespace {

// Applies what was read from `source` (the parameter file, or the text a
// PNG carries), or shows why not.
bool apply_param_read(const ParamRead& r, const std::string& source) {
  if (r.status == ParamRead::CannotOpen) {
    // The picture named is the one held (it exists, or was asked for);
    // the last line gives the system's reason.
    show_alert(format_text("pcx_name = '%s'", pcx_name.c_str()),
               format_text("Error, opening parameter file: '%s'", par_name.c_str()),
               r.error.empty() ? std::string("Yep, OK") : r.error, "OK");
    return false;
  }
  if (r.status == ParamRead::Refused) {
    show_alert(format_text("Error, reading parameter file: '%s'", source.c_str()), r.error, "Nothing was changed.",
               "OK");
    return false;
  }
  apply_param_values(state, r.values);
  update_gui();  // the fields and the dialog's list rows, which the dialog reads back
  if (show_status_lines) show_status_lines();
  return true;
}

// A PNG sent without its parameter file carries the same text inside.
bool read_embedded_params(const std::string& text, const char* picture) {
  const ParamParse p = parse_param_text(text);
  ParamRead r;
  r.status = p.ok ? ParamRead::Ok : ParamRead::Refused;
  r.values = p.values;
  r.error = p.error;
  return apply_param_read(r, std::string(picture) + " (" + kPngParamKeyword + ")");
}

}  // namespace

bool read_param_file() { return apply_param_read(read_param_values(par_name.c_str()), par_name); }

int save_proc() {
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  localtime_r(&now, &date);
  char path[kPathCapacity];
  const std::string proposed = propose_save_name(date.tm_mon + 1, date.tm_mday, save_index, path_exists);
  std::snprintf(path, sizeof path, "%s", proposed.c_str());
  if (!choose_file("Save File As", path, "pcx;png")) return 2;
  const SaveResult saved = save_picture_pair(path, memory_bitmap, fractal_palette(), state);
  show_repair(saved.pair.repaired);
  if (saved.ok) {
    hold_picture_names(path);
    status_note = saved_note(path, par_name);
  } else {
    const bool picture_failed = saved.failed_name == path;
    // The pair is written whole or not at all; only when a replaced file
    // could not be put back is part of it in place.
    std::string outcome = "Nothing was saved; no file was changed.";
    if (!saved.kept_old.empty())
      outcome = format_text("Only the %s was replaced; the old one is '%s'.",
                            saved.picture_written ? "picture" : "parameter file", saved.kept_old.c_str());
    else if (saved.picture_written || saved.pair.params_saved)
      outcome = saved.picture_written ? "Only the picture was saved." : "Only the parameter file was saved.";
    show_alert(format_text(picture_failed ? "Error, writing picture: '%s'" : "Error, writing parameter file: '%s'",
                      saved.failed_name.c_str()),
               saved.why, outcome, "OK");
  }
  show_fractal_palette();
  return 2;
}

namespace {

// kelvo-render beside this program (the build puts it in batch/), else
// the one on the PATH.
std::string renderer_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    const std::string self(exe, static_cast<std::size_t>(n));
    const std::string dir = self.substr(0, self.find_last_of('/') + 1);
    for (const char* rel : {"kelvo-render", "batch/kelvo-render"})
      if (access((dir + rel).c_str(), X_OK) == 0) return dir + rel;
  }
  return "kelvo-render";
}

}  // namespace

int movie_script_proc() {
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  localtime_r(&now, &date);
  char path[kPathCapacity];
  const std::string proposed = propose_save_name(date.tm_mon + 1, date.tm_mday, save_index, path_exists);
  std::snprintf(path, sizeof path, "%s", picture_names(proposed).par_name.c_str());
  if (!choose_file("Save Movie Script As", path, "prx")) return 2;
  const MovieScriptNames names = movie_script_names(path);
  const std::string params = param_file_text(state);
  const std::string script = movie_script_text(renderer_path(), names, state.WIDTH_BM, state.HEIGTH_BM);
  // Both files, or neither, as a picture and its parameter file.
  const PairResult r = write_file_pair(
      names.par_name, [&params](PairSink& sink) { sink.write(params.data(), params.size()); }, names.script_name,
      script);
  if (r.ok)
    status_note = saved_note(names.par_name, names.script_name);
  else
    show_alert(format_text("Error, writing movie script: '%s'", r.failed_path.c_str()), r.why,
               "Nothing was saved; no file was changed.", "OK");
  show_fractal_palette();
  return 2;
}

int load_proc() {
  char path[kPathCapacity] = "";
  if (!choose_load_path("Open Picture", path, "pcx;png")) return 2;

  // A save of this pair that a kill cut short is put right first.
  show_repair(repair_pair_leftovers(path, picture_names(path).par_name));

  // The new picture replaces the old one only once it has loaded.
  PALETTE pal;
  std::string why, embedded;
  BITMAP* bmp = load_picture(path, pal, &why, &embedded);
  if (!bmp) {
    std::string mess = format_text("Error reading PCX file '%s'\n", path);
    mess.pop_back();  // the library's font would draw the line feed as "^"
    // The last line says why (a FIFO or a device is refused unopened).
    show_alert(mess, path, why.empty() ? std::string(path) : why, "OK");
    // At start-up no picture is held, so no name is either.
    if (state.bStartup) state.cname[0] = 0;
    show_fractal_palette();
    show_mouse(screen);  // a dialog that goes on needs its pointer back
    return 2;
  }
  release_bitmap();
  memory_bitmap = bmp;
  state.bitmap_Created = -1;
  std::memcpy(fractal_palette(), pal, sizeof(PALETTE));
  hold_picture_names(path);
  if (!embedded.empty() && !path_exists(par_name))
    read_embedded_params(embedded, path);
  else
    read_param_file();
  show_fractal_palette();
  return 1;
}

int load_prx_proc() {
  char path[kPathCapacity] = "";
  if (!choose_load_path("Load Parameter File", path, "prx")) return 2;
  const std::string previous = par_name;
  par_name = path;
  if (read_param_file()) {
    set_cname(path);
  } else {
    par_name = previous;
  }
  show_fractal_palette();
  state.bLoading_prx = -1;
  return 1;
}

// kelvo-render: the explorer's picture of a parameter file and/or options,
// rendered on every core and saved without a display. On any failure it
// prints one line on stderr, exits with 2 and leaves no file behind: the
// picture is written under a temporary name beside the target and renamed
// only when it is complete.
#include <allegro.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/batch_options.h"
#include "batch/batch_render.h"
#include "batch/poster.h"
#include "explorer/core/deep_state.h"
#include "panel/core/file_names.h"
#include "panel/core/param_file.h"
#include "panel/picture/png_codec.h"

namespace {

// Temporary files (picture, parameter file) to remove on every way out,
// signals included.
char g_temp[2][4096];

void remove_temps() {
  for (auto& t : g_temp)
    if (t[0]) {
      unlink(t);
      t[0] = '\0';
    }
}

extern "C" void on_signal(int sig) {
  for (auto& t : g_temp)
    if (t[0]) unlink(t);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

[[noreturn]] void fail(const std::string& message) {
  remove_temps();
  std::fprintf(stderr, "kelvo-render: %s\n", message.c_str());
  std::exit(2);
}

// Creates an empty temporary file beside `path`, ending in `suffix`, with
// the mode a new file would get. Fails with a message naming `path`.
void make_temp(int slot, const std::string& path, const std::string& suffix) {
  const std::string stem = path.substr(0, path.size() - suffix.size());
  std::string name = stem + ".part-XXXXXX" + suffix;
  if (name.size() >= sizeof g_temp[slot]) fail("cannot write '" + path + "': the name is too long");
  std::strcpy(g_temp[slot], name.c_str());
  const int fd = mkstemps(g_temp[slot], static_cast<int>(suffix.size()));
  if (fd < 0) {
    const int err = errno;
    g_temp[slot][0] = '\0';
    fail("cannot write '" + path + "': " + std::strerror(err));
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
}

// Samples done of all, and the time left at the rate so far.
struct ProgressBar {
  bool on;
  double start = now();
  double last_shown = -1;
  static double now() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
  }
  void show(long long done, long long total) {
    if (!on || total <= 0) return;
    const double t = now();
    if (t - last_shown < 0.2 && done < total) return;
    last_shown = t;
    const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int pct = static_cast<int>(share * 100);
    char bar[31];
    const int fill = pct * 30 / 100;
    for (int i = 0; i < 30; ++i) bar[i] = i < fill ? '#' : '.';
    bar[30] = '\0';
    char left[32] = "--:--";
    if (done > 0) {
      const long long secs = static_cast<long long>((t - start) * (1 - share) / share + 0.5);
      std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
    }
    std::fprintf(stderr, "\rkelvo-render [%s] %3d%% %.3g/%.3g samples, %s left ", bar, pct,
                 static_cast<double>(done), static_cast<double>(total), left);
    std::fflush(stderr);
  }
  void clear() {
    if (on && last_shown >= 0) std::fprintf(stderr, "\r%79s\r", "");
  }
};

// The reader refuses lines beyond its buffer; the explorer does not save
// such a file, and neither does this.
void check_param_text(const FractalState& s, const std::string& par_name) {
  if (const int line = overlong_line(param_file_text(s)))
    fail("cannot write '" + par_name + "': a value is too large for line " + std::to_string(line) +
         " of the parameter file");
}

// True when the file starts with the PNG signature.
bool is_png_file(const std::string& path) {
  unsigned char head[8] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return is_png_signature(head, n);
}

// The fractal palette of the state; the start-up palette stays when the
// number names no generator.
Palette state_palette(const FractalState& s) {
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  return pal;
}

}  // namespace

int main(int argc, char** argv) {
  BatchOptions opt;
  std::string error;
  if (!parse_batch_args(argc, argv, opt, error)) fail(error);
  if (opt.help) {
    std::fputs(batch_usage().c_str(), stdout);
    return 0;
  }

  FractalState s;
  batch_start_state(s);
  if (!opt.params_file.empty() && is_png_file(opt.params_file)) {
    // A PNG of either program carries its parameter text.
    std::string text, why;
    int w = 0, h = 0;
    if (!read_png_params(opt.params_file.c_str(), text, &why, &w, &h))
      fail("cannot read the parameters of picture '" + opt.params_file + "': " + why);
    const ParamParse parsed = parse_param_text(text);
    if (!parsed.ok) fail("the parameters in picture '" + opt.params_file + "' are refused: " + parsed.error);
    apply_param_values(s, parsed.values);
    // Rendered again at its own size unless --size says otherwise.
    if (!opt.size) {
      if (picture_format(opt.output) != "png" && (w > 65535 || h > 65535 || static_cast<long long>(w) * h > 2147483647LL))
        fail("picture '" + opt.params_file + "' is " + std::to_string(w) + " by " + std::to_string(h) +
             " pixels: too large for ." + picture_format(opt.output) + " (give --size or write a .png)");
      opt.size = std::make_pair(w, h);
    }
  } else if (!opt.params_file.empty()) {
    const ParamRead read = read_param_values(opt.params_file.c_str());
    if (read.status == ParamRead::CannotOpen)
      fail("cannot read parameter file '" + opt.params_file + "': " + read.error);
    if (read.status == ParamRead::Refused)
      fail("parameter file '" + opt.params_file + "' refused: " + read.error);
    apply_param_values(s, read.values);
  }
  apply_batch_options(s, opt);
  // Past double precision a formula without the deep renderer would draw
  // one flat colour. (DeepRoute::Perturbation: the deep renderer's place.)
  if (render_route(s) == DeepRoute::TooDeep) {
    std::string why = too_deep_text(s);
    why[0] = 't';
    fail(why);
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  const std::string ext = opt.output.substr(opt.output.size() - 4);
  const std::string par_name = picture_names(opt.output).par_name;
  if (!opt.no_params) check_param_text(s, par_name);
  make_temp(0, opt.output, ext);
  if (!opt.no_params) make_temp(1, par_name, ".prx");

  ProgressBar bar{!opt.quiet && isatty(STDERR_FILENO) != 0};
  if (picture_format(opt.output) == "png") {
    PosterConfig pc;
    pc.supersample = opt.supersample;
    pc.threads = batch_threads(opt);
    if (bar.on) pc.on_progress = [&bar](long long done, long long total) { bar.show(done, total); };
    const bool with_params = !opt.no_params;
    const PosterReport rep = write_png_poster(s, state_palette(s), g_temp[0], pc, [&](const FractalState& after) {
      // The reader refuses lines beyond its buffer: no such text is written.
      const std::string text = param_file_text(after);
      return overlong_line(text) ? std::string() : text;
    });
    bar.clear();
    if (!rep.ok) fail("cannot write '" + opt.output + "': " + rep.why);
    if (with_params) {
      check_param_text(s, par_name);
      std::string why;
      if (!write_param_file(g_temp[1], s, &why)) fail("cannot write '" + par_name + "': " + why);
      if (std::rename(g_temp[1], par_name.c_str()) != 0) {
        const int err = errno;
        fail("cannot write '" + par_name + "': " + std::strerror(err));
      }
      g_temp[1][0] = '\0';
    }
    if (std::rename(g_temp[0], opt.output.c_str()) != 0) {
      const int err = errno;
      if (with_params) unlink(par_name.c_str());
      fail("cannot write '" + opt.output + "': " + std::strerror(err));
    }
    g_temp[0][0] = '\0';
    return 0;
  }

  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("cannot start the Allegro library");
  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  if (!bmp) fail("not enough memory for a bitmap of " + std::to_string(s.WIDTH_BM) + " by " + std::to_string(s.HEIGTH_BM) + " pixels");
  // Not cleared: the render writes every pixel (and touches the memory
  // first on the workers, not here).

  BatchConfig cfg;
  cfg.threads = batch_threads(opt);
  const long long pixels = static_cast<long long>(s.maxcol) * s.maxrow;
  if (bar.on)
    cfg.on_progress = [&bar, pixels](double share) { bar.show(static_cast<long long>(share * pixels), pixels); };
  render_batch(s, Raster{bmp->line, bmp->w, bmp->h}, cfg);
  bar.clear();

  const Palette pal = state_palette(s);
  PALETTE lib_pal;
  static_assert(sizeof(RGB) == sizeof(PaletteEntry));
  for (int i = 0; i < 256; ++i) lib_pal[i] = RGB{pal[i].r, pal[i].g, pal[i].b, 0};

  if (save_bitmap(g_temp[0], bmp, lib_pal) != 0) fail("cannot write '" + opt.output + "'");
  destroy_bitmap(bmp);
  if (!opt.no_params) {
    // The state as the render left it: the c of the last pixel, jul_save.
    check_param_text(s, par_name);
    std::string why;
    if (!write_param_file(g_temp[1], s, &why)) fail("cannot write '" + par_name + "': " + why);
    if (std::rename(g_temp[1], par_name.c_str()) != 0) {
      const int err = errno;
      fail("cannot write '" + par_name + "': " + std::strerror(err));
    }
    g_temp[1][0] = '\0';
  }
  if (std::rename(g_temp[0], opt.output.c_str()) != 0) {
    const int err = errno;
    if (!opt.no_params) unlink(par_name.c_str());
    fail("cannot write '" + opt.output + "': " + std::strerror(err));
  }
  g_temp[0][0] = '\0';
  return 0;
}
END_OF_MAIN()

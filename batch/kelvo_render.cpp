// kelvo-render: the explorer's picture of a parameter file and/or options,
// rendered on every core and saved without a display. On any failure it
// prints one line on stderr, exits with 2 and leaves no file behind: the
// picture is written under a temporary name beside the target and renamed
// only when it is complete.
#include <allegro.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/batch_options.h"
#include "batch/batch_render.h"

namespace {

// Temporary files to remove on every way out, signals included.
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

struct ProgressBar {
  bool on;
  int last = -1;
  void show(double share) {
    if (!on) return;
    const int pct = static_cast<int>(share * 100);
    if (pct == last) return;
    last = pct;
    char bar[41];
    const int fill = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < fill ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\rkelvo-render [%s] %3d%%", bar, pct);
    std::fflush(stderr);
  }
  void clear() {
    if (on && last >= 0) std::fprintf(stderr, "\r%60s\r", "");
  }
};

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
  if (!opt.params_file.empty()) fail("parameter file '" + opt.params_file + "': reading parameter files is not built yet");
  apply_batch_options(s, opt);

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGHUP, on_signal);
  const std::string ext = opt.output.substr(opt.output.size() - 4);
  make_temp(0, opt.output, ext);

  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("cannot start the Allegro library");
  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  if (!bmp) fail("not enough memory for a bitmap of " + std::to_string(s.WIDTH_BM) + " by " + std::to_string(s.HEIGTH_BM) + " pixels");
  clear_to_color(bmp, 0);

  ProgressBar bar{!opt.quiet && isatty(STDERR_FILENO) != 0};
  BatchConfig cfg;
  cfg.threads = batch_threads(opt);
  if (bar.on) cfg.on_progress = [&bar](double share) { bar.show(share); };
  render_batch(s, Raster{bmp->line, bmp->w, bmp->h}, cfg);
  bar.clear();

  // The start-up palette stays when the number names no generator.
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  PALETTE lib_pal;
  static_assert(sizeof(RGB) == sizeof(PaletteEntry));
  for (int i = 0; i < 256; ++i) lib_pal[i] = RGB{pal[i].r, pal[i].g, pal[i].b, 0};

  if (save_bitmap(g_temp[0], bmp, lib_pal) != 0) fail("cannot write '" + opt.output + "'");
  destroy_bitmap(bmp);
  if (std::rename(g_temp[0], opt.output.c_str()) != 0) {
    const int err = errno;
    fail("cannot write '" + opt.output + "': " + std::strerror(err));
  }
  g_temp[0][0] = '\0';
  return 0;
}
END_OF_MAIN()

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
#include <exception>
#include <new>
#include <string>

#include "batch/batch_options.h"
#include "batch/batch_render.h"
#include "explorer/core/text_format.h"
#include "panel/core/file_names.h"
#include "panel/core/file_pair.h"
#include "panel/core/param_file.h"
#include "panel/picture/picture.h"

namespace {

// Every way out removes the temporary files (signals: remove_temporaries_on_fatal_signals).
[[noreturn]] void fail(const std::string& message) {
  clean_up_temporaries();
  std::fprintf(stderr, "kelvo-render: %s\n", escape_controls(message).c_str());
  std::exit(2);
}

// An exception that escapes a worker thread ends the process; it still
// leaves nothing behind.
[[noreturn]] void on_terminate() {
  clean_up_temporaries();
  static const char text[] = "kelvo-render: internal error\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  std::abort();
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

// The reader refuses lines beyond its buffer; the explorer does not save
// such a file, and neither does this.
void check_param_text(const FractalState& s, const std::string& par_name) {
  if (const int line = overlong_line(param_file_text(s)))
    fail("cannot write '" + par_name + "': a value is too large for line " + std::to_string(line) +
         " of the parameter file");
}

int run(int argc, char** argv) {
  BatchOptions opt;
  std::string error;
  if (!parse_batch_args(argc, argv, opt, error)) fail(error);
  if (opt.help) {
    std::fputs(batch_usage().c_str(), stdout);
    return 0;
  }

  FractalState s;
  batch_start_state(s);
  if (!opt.params_file.empty()) {
    const ParamRead read = read_param_values(opt.params_file.c_str());
    if (read.status == ParamRead::CannotOpen)
      fail("cannot read parameter file '" + opt.params_file + "': " + read.error);
    if (read.status == ParamRead::Refused)
      fail("parameter file '" + opt.params_file + "' refused: " + read.error);
    apply_param_values(s, read.values);
  }
  apply_batch_options(s, opt);

  const std::string par_name = picture_names(opt.output).par_name;
  if (!opt.no_params) check_param_text(s, par_name);
  // Both files are created now, so that an output that cannot be written
  // fails before the render; they go into place only when complete.
  FilePairWriter pair;
  if (const PairResult r = pair.begin(opt.output, opt.no_params ? "" : par_name); !r.ok) fail(r.message());

  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) fail("cannot start the Allegro library");
  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  if (!bmp) fail("not enough memory for a bitmap of " + std::to_string(s.WIDTH_BM) + " by " + std::to_string(s.HEIGTH_BM) + " pixels");
  // Not cleared: the render writes every pixel (and touches the memory
  // first on the workers, not here).

  ProgressBar bar{!opt.quiet && isatty(STDERR_FILENO) != 0};
  BatchConfig cfg;
  cfg.threads = batch_threads(opt);
  if (bar.on) cfg.on_progress = [&bar](double share) { bar.show(share); };
  const BatchReport rep = render_batch(s, Raster{bmp->line, bmp->w, bmp->h}, cfg);
  bar.clear();
  if (rep.threads_started < rep.threads_wanted)
    std::fprintf(stderr, "kelvo-render: only %d of %d threads could be started; rendered with %d\n",
                 rep.threads_started, rep.threads_wanted, rep.threads_started > 0 ? rep.threads_started : 1);

  // The start-up palette stays when the number names no generator.
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  PALETTE lib_pal;
  static_assert(sizeof(RGB) == sizeof(PaletteEntry));
  for (int i = 0; i < 256; ++i) lib_pal[i] = RGB{pal[i].r, pal[i].g, pal[i].b, 0};

  // The state as the render left it: the c of the last pixel, jul_save.
  if (!opt.no_params) check_param_text(s, par_name);
  const PairResult r = pair.commit(picture_writer(opt.output, bmp, lib_pal), opt.no_params ? "" : param_file_text(s));
  destroy_bitmap(bmp);
  if (!r.ok) {
    std::string message = r.message();
    if (!r.kept_old.empty()) message += "; the old file is kept as '" + r.kept_old + "'";
    fail(message);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(on_terminate);
  // Before any temporary file exists.
  remove_temporaries_on_fatal_signals();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fail("not enough memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
END_OF_MAIN()

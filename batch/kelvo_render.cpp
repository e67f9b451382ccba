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
#include <exception>
#include <new>
#include <string>

#include "batch/batch_options.h"
#include "engine/batch_render.h"
#include "batch/poster.h"
#include "fractal/deep_state.h"
#include "panel/core/text_format.h"
#include "panel/core/file_names.h"
#include "panel/core/file_pair.h"
#include "panel/core/param_file.h"
#include "panel/core/regular_file.h"
#include "panel/picture/picture.h"
#include "panel/picture/png_codec.h"
#include "panel/picture/png_file.h"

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

// Samples done of all, and the time left at the rate so far.
struct ProgressBar {
  bool on;
  const char* route = "";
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
    std::fprintf(stderr, "\r%s", progress_line(route, done, total, t - start).c_str());
    std::fflush(stderr);
  }
  void clear() {
    if (on && last_shown >= 0) std::fprintf(stderr, "\r%99s\r", "");
  }
};

// The reader refuses lines beyond its buffer; the explorer does not save
// such a file, and neither does this.
void check_param_text(const FractalState& s, const std::string& par_name) {
  if (const int line = overlong_line(param_file_text(s)))
    fail("cannot write '" + par_name + "': a value is too large for line " + std::to_string(line) +
         " of the parameter file");
}

// True when the file starts with the PNG signature. A FIFO or a device is
// never opened (read_param_values then refuses it).
bool is_png_file(const std::string& path) {
  const FileRead head = read_regular_file(path.c_str(), 8);
  return head.ok && is_png_signature(reinterpret_cast<const unsigned char*>(head.data.data()), head.data.size());
}

// The fractal palette of the state; the start-up palette stays when the
// number names no generator.
Palette state_palette(const FractalState& s) {
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  return pal;
}

void report_threads(int started, int wanted) {
  if (started < wanted)
    std::fprintf(stderr, "kelvo-render: only %d of %d threads could be started; rendered with %d\n", started, wanted,
                 started > 0 ? started : 1);
}

[[noreturn]] void fail_pair(const PairResult& r) {
  std::string message = r.message();
  if (!r.kept_old.empty()) message += "; the old file is kept as '" + r.kept_old + "'";
  fail(message);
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
  // A view wider than doubles reach (a magnification far below 1, say)
  // would be drawn as one flat colour.
  if (!edges_finite(s.minx, s.maxx) || !edges_finite(s.miny, s.maxy))
    fail("the view is beyond the range of doubles: Magnif=" + format_scientific(state_magnification(s)));
  sync_deep_view(s);
  if (extent_too_fine(s.deep.view.w) || extent_too_fine(s.deep.view.h))
    fail("the view is too deep: its extent is finer than 2^-1000000 (about 1e-301030): Magnif=" +
         format_scientific(state_magnification(s)));
  // Past double precision a formula without the deep renderer would draw
  // one flat colour. (Route::Perturbation: the deep renderer's place.)
  if (render_route(s) == Route::TooDeep) {
    std::string why = too_deep_text(s);
    why[0] = 't';
    fail(why);
  }

  const std::string par_name = picture_names(opt.output).par_name;
  if (!opt.no_params) check_param_text(s, par_name);
  // Both files are created now, so that an output that cannot be written
  // fails before the render; they go into place only when complete.
  FilePairWriter pair;
  if (const PairResult r = pair.begin(opt.output, opt.no_params ? "" : par_name); !r.ok) fail(r.message());

  ProgressBar bar{!opt.quiet && isatty(STDERR_FILENO) != 0};
  bar.route = route_name(render_route(s));
  if (picture_format(opt.output) == "png") {
    PosterConfig pc;
    pc.supersample = opt.supersample;
    pc.threads = batch_threads(opt);
    if (bar.on) pc.on_progress = [&bar](long long done, long long total) { bar.show(done, total); };
    const Palette pal = state_palette(s);
    PosterReport rep;
    bool overlong = false;
    // The picture streams into its temporary file as the bands complete;
    // the parameter text is the state the render leaves.
    const PairResult r = pair.commit_with(
        [&](PairSink& sink) {
          rep = write_png_poster(s, pal, png_bytes_into(sink), pc, [](const FractalState& after) {
            // The reader refuses lines beyond its buffer: no such text is written.
            const std::string text = param_file_text(after);
            return overlong_line(text) ? std::string() : text;
          });
          if (!rep.ok) sink.fail(rep.why);
          if (rep.ok && !opt.no_params && overlong_line(param_file_text(s))) {
            overlong = true;
            sink.fail("a value is too large for the parameter file");
          }
        },
        [&] { return opt.no_params ? std::string() : param_file_text(s); });
    bar.clear();
    if (overlong) check_param_text(s, par_name);
    if (!r.ok) fail_pair(r);
    report_threads(rep.workers, rep.workers_wanted);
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
  const BatchReport rep = render_batch(s, Raster{bmp->line, bmp->w, bmp->h}, cfg);
  bar.clear();
  if (rep.untrusted)
    fail("the reference orbit of this view cannot be trusted (its two precisions disagree up to the cap): "
         "nothing drawn");
  report_threads(rep.threads_started, rep.threads_wanted);

  const Palette pal = state_palette(s);
  PALETTE lib_pal;
  static_assert(sizeof(RGB) == sizeof(PaletteEntry));
  for (int i = 0; i < 256; ++i) lib_pal[i] = RGB{pal[i].r, pal[i].g, pal[i].b, 0};

  // The state as the render left it: the c of the last pixel, jul_save.
  if (!opt.no_params) check_param_text(s, par_name);
  const PairResult r = pair.commit(picture_writer(opt.output, bmp, lib_pal), opt.no_params ? "" : param_file_text(s));
  destroy_bitmap(bmp);
  if (!r.ok) fail_pair(r);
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

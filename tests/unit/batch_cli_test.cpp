// kelvo-render as a process: the picture it writes, and what a bad command
// line does (exit code 2, one line on stderr, no file left behind).
#include <allegro.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "bitmap_compare.h"
#include "fractal/deep_state.h"
#include "engine/job.h"
#include "panel/core/param_file.h"
#include "render_process.h"
#include "test_files.h"

namespace {

void start_allegro() {
  static const bool ok = install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
  ASSERT_TRUE(ok);
}

// The explorer's complete render of s: its bitmap, and s as the render
// leaves it.
BITMAP* explorer_picture(FractalState& s) {
  box_coordinates(s);
  BITMAP* bmp = create_bitmap_ex(8, s.WIDTH_BM, s.HEIGTH_BM);
  clear_to_color(bmp, 0);
  render_complete(s, Raster{bmp->line, bmp->w, bmp->h});
  s.jul_save = s.jul;
  return bmp;
}

TEST(BatchCli, WritesTheExplorersPictureWithTheFractalPaletteAndItsParameterFile) {
  start_allegro();
  TempDir dir;
  const TempDir errs;
  for (const char* name : {"pic.pcx", "pic.bmp", "PIC.TGA"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.path() + "/" + name;
    const Outcome r = run_render({"--size", "61x45", "--formula", "1", "--maxit", "300", "--palette", "3",
                                  "--view", "-2.1,0.9,-1.2,1.3", "--threads", "3", "-o", out},
                                 errs.path() + "/err");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    FractalState s;
    batch_start_state(s);
    s.WIDTH_BM = 61;
    s.HEIGTH_BM = 45;
    s.maxit = 300;
    s.pallete_type = 3;
    s.minx = -2.1;
    s.maxx = 0.9;
    s.miny = -1.2;
    s.maxy = 1.3;
    s.CRMID = -0.6;   // the centre of that view
    s.CIMID = 0.05;
    BITMAP* want = explorer_picture(s);
    Palette pal{};
    ASSERT_TRUE(generate_palette(3, pal, s.mix()));

    PALETTE got_pal;
    BITMAP* got = load_bitmap(out.c_str(), got_pal);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(differing_pixels(got, want), 0);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(got_pal[i].r, pal[i].r) << i;
      EXPECT_EQ(got_pal[i].g, pal[i].g) << i;
      EXPECT_EQ(got_pal[i].b, pal[i].b) << i;
    }
    destroy_bitmap(got);
    destroy_bitmap(want);
    // Beside it the parameter file of the state the render left.
    const std::string stem = out.substr(0, out.size() - 4);
    EXPECT_EQ(read_file(stem + ".prx"), param_file_text(s));
  }
  // Nothing but the pairs (no temporaries) is left.
  auto files = dir.files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"PIC.TGA", "PIC.prx", "pic.bmp", "pic.pcx", "pic.prx"}));
}

// A saved parameter file, with options on top; the file written beside the
// picture holds the c that the render left (here a turned Julia constant).
TEST(BatchCli, RendersAParameterFileWithOptionsOnTop) {
  start_allegro();
  TempDir dir;
  const TempDir errs;
  FractalState saved;
  batch_start_state(saved);
  saved.formula = 17;
  saved.filter = 10;
  saved.jul = 1;
  saved.CRMID_JUL = 0.3;
  saved.CIMID_JUL = -0.2;
  saved.c = ComplexValue{0.3, -0.2};
  saved.maxit = 150;
  saved.minx = -1.6;
  saved.maxx = 1.6;
  saved.miny = -1.2;
  saved.maxy = 1.2;
  const std::string prx = dir.path() + "/saved.prx";
  std::ofstream(prx) << param_file_text(saved);

  const std::string out = dir.path() + "/out.pcx";
  const Outcome r = run_render({prx, "--size", "50x37", "--maxit", "90", "--quiet", "-o", out}, errs.path() + "/err");
  ASSERT_EQ(r.code, 0) << r.err;

  FractalState s;
  batch_start_state(s);
  const ParamRead read = read_param_values(prx.c_str());
  ASSERT_EQ(read.status, ParamRead::Ok);
  apply_param_values(s, read.values);
  EXPECT_EQ(s.jul_save, 1);  // the file's constant is the effective one
  s.WIDTH_BM = 50;
  s.HEIGTH_BM = 37;
  s.maxit = 90;
  BITMAP* want = explorer_picture(s);
  PALETTE pal;
  BITMAP* got = load_bitmap(out.c_str(), pal);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(differing_pixels(got, want), 0);
  EXPECT_EQ(read_file(dir.path() + "/out.prx"), param_file_text(s));
  destroy_bitmap(got);
  destroy_bitmap(want);

  // --no-params: the picture alone.
  const std::string alone = dir.path() + "/alone.bmp";
  ASSERT_EQ(run_render({prx, "--no-params", "--size", "8x6", "-o", alone}, errs.path() + "/err").code, 0);
  auto files = dir.files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"alone.bmp", "out.pcx", "out.prx", "saved.prx"}));
}

TEST(BatchCli, OverwritesAnExistingPicture) {
  TempDir dir;
  const TempDir errs;
  const std::string out = dir.path() + "/a.pcx";
  std::ofstream(out) << "old";
  const Outcome r = run_render({"--size", "8x8", "-o", out}, errs.path() + "/err");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(read_file(out), "old");
}

// --verified: on a perturbed view the summary says what was counted again;
// on a view drawn in doubles the picture is the one without the option,
// and a line says the option did not apply.
TEST(BatchCli, VerifiedCountsAreSummarised) {
  TempDir dir;
  const TempDir errs;
  // The indexed picture and the PNG poster (rendered band by band) alike.
  long long first = -1;
  for (const char* name : {"/deep.pcx", "/deep.png"}) {
    const std::string deep = dir.path() + name;
    const Outcome r = run_render({"--center", "-0.743643887037158704752191506114774,0.131825904205311970493132056385139",
                                  "--magnification", "1e30", "--maxit", "100000", "--size", "40x30", "--verified",
                                  "-o", deep},
                                 errs.path() + "/err");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string head = "kelvo-render: verified counts: ";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    long long again = -1, of = -1, uncertain = -1;
    ASSERT_EQ(std::sscanf(r.err.c_str() + head.size(), "%lld of %lld pixels recomputed, %lld uncertain", &again, &of,
                          &uncertain),
              3)
        << r.err;
    EXPECT_GT(again, 0) << name;
    EXPECT_EQ(of, 1200) << name;
    EXPECT_EQ(uncertain, 0) << name;
    if (first >= 0) EXPECT_EQ(again, first) << "the same pixels in doubt";
    first = again;
  }

  const std::string with = dir.path() + "/with.pcx", without = dir.path() + "/without.pcx";
  const Outcome a = run_render({"--size", "40x30", "--maxit", "500", "--verified", "-o", with}, errs.path() + "/err");
  const Outcome b = run_render({"--size", "40x30", "--maxit", "500", "-o", without}, errs.path() + "/err");
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(a.err.find("--verified"), std::string::npos) << a.err;
  EXPECT_EQ(read_file(with), read_file(without));
}

TEST(BatchCli, BadInputExitsWithTwoAndLeavesNothing) {
  const TempDir params;
  const std::string short_prx = params.path() + "/short.prx";
  std::ofstream(short_prx) << "Formula       = x\nFormula #     = 1\nFilter        = y\n";
  const std::string bad_formula = params.path() + "/formula99.prx";
  {
    FractalState s;
    batch_start_state(s);
    std::string text = param_file_text(s);
    const auto at = text.find("Formula #     = 1");
    text.replace(at, 17, "Formula #     = 99");
    std::ofstream(bad_formula) << text;
  }
  TempDir dir;
  const TempDir errs;
  const std::string d = dir.path();
  struct {
    std::vector<std::string> args;
    const char* names;  // the message names the problem with this
  } table[] = {
      {{"--frobnicate", "-o", d + "/a.pcx"}, "--frobnicate"},
      {{"--size", "100by20", "-o", d + "/a.pcx"}, "100by20"},
      {{"--size", "0x20", "-o", d + "/a.pcx"}, "0x20"},
      {{params.path() + "/missing.prx", "-o", d + "/a.pcx"}, "missing.prx"},
      {{short_prx, "-o", d + "/a.pcx"}, "short.prx"},
      {{bad_formula, "-o", d + "/a.pcx"}, "formula99.prx"},
      {{"--size", "8x8", "-o", d + "/no/such/dir/a.pcx"}, "no/such/dir/a.pcx"},
      {{"--size", "8x8", "-o", d + "/a.gif"}, "a.gif"},
      {{"--supersample", "2", "--size", "8x8", "-o", d + "/a.pcx"}, "--supersample"},
      {{"--supersample", "17", "--size", "8x8", "-o", d + "/a.png"}, "17"},
      {{"--size", "8x8"}, "-o"},
      // The parameter file could not hold this constant (the reader refuses
      // lines over 199 characters): neither file is written.
      {{"--julia", "1e250,0", "--size", "8x8", "-o", d + "/a.pcx"}, "a.prx"},
      // A view wider than doubles reach would be one flat colour.
      {{"--magnification", "1e-500", "--size", "8x8", "-o", d + "/a.pcx"}, "beyond the range of doubles"},
      {{"--magnification", "1e-309", "--no-params", "--size", "8x8", "-o", d + "/a.png"},
       "beyond the range of doubles"},
      // Deeper than the centre's precision can place.
      {{"--magnification", "1e301031", "--size", "8x8", "-o", d + "/a.pcx"}, "finer than 2^-1000000"},
      // Not the 0 it would read as.
      {{"--center", "1e-99999999999,0", "--size", "8x8", "-o", d + "/a.pcx"}, "1e-99999999999"},
  };
  for (const auto& t : table) {
    std::string line;
    for (const auto& a : t.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome r = run_render(t.args, errs.path() + "/err");
    EXPECT_EQ(r.code, 2);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.rfind("kelvo-render: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
    EXPECT_NE(r.err.find(t.names), std::string::npos) << r.err;
    EXPECT_TRUE(dir.files().empty());
  }
}

TEST(BatchCli, HelpListsTheOptions) {
  const TempDir errs;
  // --help prints to stdout; here only the exit code and silence on stderr.
  const Outcome r = run_render({"--help"}, errs.path() + "/err");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string usage = batch_usage();
  for (const char* opt : {"--formula", "--filter", "--palette", "--size", "--view", "--center", "--magnification",
                          "--julia", "--invert", "--threads", "--quiet", "--no-params", "-o", "--movie",
                          "--movie-start", "--movie-maxit", "--reverse", "--fps", "--crf", "--encode", "--part",
                          "Mk = M0 * (M / M0)^(k / (N-1))"})
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
}

}  // namespace

// Past double precision the picture would be one flat colour: no picture,
// exit code 2 and one line that says so.
// Past the reach of two-double numbers every formula renders: by
// perturbation (04, 14) or every pixel in MPFR (05), exit 0 with the
// picture written.
TEST(BatchCli, PastTwoDoublesEveryFormulaRenders) {
  TempDir dir;
  const TempDir errs;
  const std::string out = dir.path() + "/deep.pcx";
  const std::vector<std::vector<std::string>> table = {
      {"--formula", "4", "--center", "-0.75,0.1", "--magnification", "1e40", "--size", "16x12", "-o", out},
      {"--formula", "14", "--center", "-0.743643887037158704752191506114774,0.131825904205311970493132056385139",
       "--magnification", "1e500", "--size", "8x6", "-o", out},
      {"--formula", "5", "--center", "0.3,0.5", "--magnification", "1e32", "--size", "8x6", "-o", out},
  };
  for (const auto& args : table) {
    const Outcome r = run_render(args, errs.path() + "/err");
    EXPECT_EQ(r.code, 0) << args[1] << ": " << r.err;
    EXPECT_FALSE(dir.files().empty()) << args[1];
  }
}

// A view too fine for 15 decimals but not for doubles: kelvo-render writes
// the added lines, and reading them back gives the same picture and file.
TEST(BatchCli, WritesAndReadsTheAddedLines) {
  TempDir dir;
  const TempDir errs;
  const std::string out = dir.path() + "/fine.pcx", again = dir.path() + "/again.pcx";
  const Outcome r = run_render({"--center", "1.00000000000000000000123e-14,2e-14", "--magnification", "1e15",
                                "--size", "32x24", "--maxit", "100", "--quiet", "-o", out},
                               errs.path() + "/err");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string prx = read_file(dir.path() + "/fine.prx");
  EXPECT_NE(prx.find("\nDeep Center X = 0.0000000000000100000000000000000000123\n"), std::string::npos) << prx;
  const Outcome r2 = run_render({dir.path() + "/fine.prx", "--size", "32x24", "--quiet", "-o", again},
                                errs.path() + "/err");
  ASSERT_EQ(r2.code, 0) << r2.err;
  EXPECT_EQ(read_file(dir.path() + "/again.prx"), prx);
  EXPECT_EQ(read_file(again), read_file(out));
}

// Formula 01 at magnification 1e30: kelvo-render draws the picture by
// perturbation (no flat colour), the explorer's render of the parameter
// file it wrote gives the same bytes, and rendering from that file again
// gives the same picture.
TEST(BatchCli, DrawsPastDoublePrecisionByPerturbation) {
  start_allegro();
  TempDir dir;
  const TempDir errs;
  const std::string out = dir.path() + "/deep.pcx", again = dir.path() + "/again.pcx";
  const Outcome r = run_render({"--center", "-0.743643887037158704752191506114774,0.131825904205311970493132056385139",
                                "--magnification", "1e30", "--size", "24x18", "--maxit", "40000", "--filter", "0",
                                "--quiet", "-o", out},
                               errs.path() + "/err");
  ASSERT_EQ(r.code, 0) << r.err;
  PALETTE pal;
  BITMAP* got = load_bitmap(out.c_str(), pal);
  ASSERT_NE(got, nullptr);
  std::vector<int> colours;
  for (int y = 0; y < got->h; ++y)
    for (int x = 0; x < got->w; ++x) colours.push_back(got->line[y][x]);
  std::sort(colours.begin(), colours.end());
  EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 20);

  FractalState s;
  batch_start_state(s);
  const ParamRead read = read_param_values((dir.path() + "/deep.prx").c_str());
  ASSERT_EQ(read.status, ParamRead::Ok);
  apply_param_values(s, read.values);
  s.WIDTH_BM = 24;
  s.HEIGTH_BM = 18;
  ASSERT_EQ(render_route(s), Route::Perturbation);
  BITMAP* want = explorer_picture(s);
  EXPECT_EQ(differing_pixels(got, want), 0);
  destroy_bitmap(want);

  const Outcome r2 = run_render({dir.path() + "/deep.prx", "--size", "24x18", "--quiet", "-o", again},
                                errs.path() + "/err");
  ASSERT_EQ(r2.code, 0) << r2.err;
  EXPECT_EQ(read_file(again), read_file(out));
  destroy_bitmap(got);
}

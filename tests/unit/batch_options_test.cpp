// kelvo-render's command line: what each option does to the state, and the
// one-line messages for bad command lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "batch/batch_options.h"

namespace {

// Takes the vector by value, so the program name can go in front without changing the caller's
// list. The parser gets argc and argv as main would, with the first real argument at index 1.
bool parse(std::vector<const char*> args, BatchOptions& o, std::string& error) {
  args.insert(args.begin(), "kelvo-render");
  return parse_batch_args(static_cast<int>(args.size()), args.data(), o, error);
}

// Appends an output name because a command line without one is refused, as the empty row of the
// bad command lines shows. The options are applied on top of batch_start_state, so whatever a test
// leaves out must still hold its start-up value. A failed parse is reported with its message, but
// the function still runs on and returns a state.
FractalState state_for(std::vector<const char*> args) {
  BatchOptions o;
  std::string error;
  args.push_back("-o");
  args.push_back("out.pcx");
  EXPECT_TRUE(parse(args, o, error)) << error;
  FractalState s;
  batch_start_state(s);
  apply_batch_options(s, o);
  return s;
}

TEST(BatchOptions, WithoutOptionsTheExplorersStartUpState) {
  const FractalState s = state_for({});
  EXPECT_EQ(s.formula, 1);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(s.pallete_type, 0);
  EXPECT_EQ(s.maxit, 256);
  EXPECT_EQ(s.bailout, 4);
  EXPECT_EQ(s.WIDTH_BM, 320);
  EXPECT_EQ(s.HEIGTH_BM, 240);
  EXPECT_EQ(s.maxcol, 320);
  EXPECT_EQ(s.maxrow, 240);
  // The start-up view is 14/3 wide and 3.5 high, the 4:3 shape of the 320 by 240 bitmap. Thirds
  // have no exact double, hence the comparison with a few units of rounding allowed.
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3);
  EXPECT_DOUBLE_EQ(s.maxx, 7.0 / 3);
  EXPECT_DOUBLE_EQ(s.miny, -1.75);
  EXPECT_DOUBLE_EQ(s.maxy, 1.75);
  EXPECT_EQ(s.jul, 0);
  EXPECT_EQ(s.bInvert, 0);
  EXPECT_DOUBLE_EQ(s.dStrands, 0.1);
  EXPECT_EQ(s.m_lower, 32);
  EXPECT_EQ(s.m_upper, 96);
  EXPECT_EQ(s.nRedStart, 73);
  EXPECT_EQ(s.bluStep, 3);
}

TEST(BatchOptions, EachOptionSetsItsVariable) {
  // The six colour values are all different, so two options wired to each other's variable would
  // show. The list also covers a value joined with "=" and a negative value as a separate
  // argument, where -4 must not be taken for an option.
  const FractalState s = state_for({"--formula", "10", "--filter", "5", "--palette", "2", "--maxit", "1000",
                                    "--bailout", "9", "--strands", "0.25", "--factor", "2.5", "--factor2=-3",
                                    "--lower", "-4", "--upper", "200", "--red-start", "1", "--green-start", "2",
                                    "--blue-start", "3", "--red-step", "4", "--green-step", "5", "--blue-step",
                                    "6", "--invert", "--verified"});
  EXPECT_TRUE(s.deep_verified);
  // A second command line without --verified shows that the flag comes from that option and is off
  // otherwise.
  EXPECT_FALSE(state_for({"--invert"}).deep_verified);
  EXPECT_EQ(s.formula, 10);
  EXPECT_EQ(s.filter, 5);
  EXPECT_EQ(s.pallete_type, 2);
  EXPECT_EQ(s.maxit, 1000);
  EXPECT_EQ(s.bailout, 9);
  EXPECT_EQ(s.dStrands, 0.25);
  EXPECT_EQ(s.dFactor, 2.5);
  EXPECT_EQ(s.dFactor_2, -3);
  EXPECT_EQ(s.m_lower, -4);
  EXPECT_EQ(s.m_upper, 200);
  EXPECT_EQ(s.nRedStart, 1);
  EXPECT_EQ(s.nGrnStart, 2);
  EXPECT_EQ(s.nBluStart, 3);
  EXPECT_EQ(s.redStep, 4);
  EXPECT_EQ(s.grnStep, 5);
  EXPECT_EQ(s.bluStep, 6);
  EXPECT_EQ(s.bInvert, 1);
}

TEST(BatchOptions, SizeKeepsTheView) {
  // 2400 by 1800 is again 4:3, so the view needs no change; maxcol and maxrow have to follow the
  // new size.
  const FractalState s = state_for({"--size", "2400x1800"});
  EXPECT_EQ(s.WIDTH_BM, 2400);
  EXPECT_EQ(s.HEIGTH_BM, 1800);
  EXPECT_EQ(s.maxcol, 2400);
  EXPECT_EQ(s.maxrow, 1800);
  EXPECT_DOUBLE_EQ(s.minx, -7.0 / 3);
  EXPECT_DOUBLE_EQ(s.maxy, 1.75);
}

TEST(BatchOptions, ViewSetsTheRectangleAndItsCentre) {
  const FractalState s = state_for({"--view", "-2.5,1.5,-1,2"});
  EXPECT_EQ(s.minx, -2.5);
  EXPECT_EQ(s.maxx, 1.5);
  EXPECT_EQ(s.miny, -1);
  EXPECT_EQ(s.maxy, 2);
  // The centre is the midpoint of the edges: (-2.5 + 1.5) / 2 = -0.5 and (-1 + 2) / 2 = 0.5. All
  // these values are exact in binary, so plain equality is enough.
  EXPECT_EQ(s.CRMID, -0.5);
  EXPECT_EQ(s.CIMID, 0.5);
  EXPECT_EQ(s.minx_new, -2.5);
  EXPECT_EQ(s.maxy_save, 2);
  // A reversed view, as a box dragged leftwards gives.
  const FractalState r = state_for({"--view", "1,-1,0.5,-0.5"});
  // The edges stay in the order given; sorting them would lose the mirrored picture.
  EXPECT_EQ(r.minx, 1);
  EXPECT_EQ(r.maxx, -1);
  EXPECT_EQ(r.miny, 0.5);
  EXPECT_EQ(r.maxy, -0.5);
}

// Half-width 2/M * (1 + W/H)/2, half-height 2/M * (1 + H/W)/2.
TEST(BatchOptions, CentreAndMagnificationBuildTheViewInTheBitmapsShape) {
  // Here W/H is 2 and M is 4: the half-width is 0.5 * 3 / 2 = 0.75 and the half-height 0.5 * 1.5 /
  // 2 = 0.375, so the view is 2:1 like the bitmap.
  const FractalState s = state_for({"--size", "200x100", "--center", "-0.75,0.25", "--magnification", "4"});
  EXPECT_NEAR(s.minx, -0.75 - 0.5 * 1.5, 1e-15);
  EXPECT_NEAR(s.maxx, -0.75 + 0.5 * 1.5, 1e-15);
  EXPECT_NEAR(s.miny, 0.25 - 0.5 * 0.75, 1e-15);
  EXPECT_NEAR(s.maxy, 0.25 + 0.5 * 0.75, 1e-15);
  // The centre alone keeps the magnification of the view (1 at start-up).
  const FractalState c = state_for({"--center", "1,1"});
  EXPECT_NEAR(c.minx, 1 - 7.0 / 3, 1e-15);
  EXPECT_NEAR(c.maxy, 1 + 1.75, 1e-15);
  // The magnification alone keeps the centre.
  const FractalState m = state_for({"--magnification", "2"});
  // Doubling the magnification halves the start-up half-width 7/3 to 7/6 and the half-height 1.75
  // to 0.875, around the unchanged centre 0.
  EXPECT_NEAR(m.minx, -7.0 / 6, 1e-15);
  EXPECT_NEAR(m.maxy, 0.875, 1e-15);
}

TEST(BatchOptions, JuliaStartsAFreshJuliaFrame) {
  const FractalState s = state_for({"--julia", "-0.8,0.156"});
  EXPECT_EQ(s.jul, 1);
  // With jul set, a jul_save of 0 marks the frame as fresh, so the render takes its constant from
  // CRMID_JUL and CIMID_JUL. A value of 1 would make it carry on with c.
  EXPECT_EQ(s.jul_save, 0);
  EXPECT_EQ(s.CRMID_JUL, -0.8);
  EXPECT_EQ(s.CIMID_JUL, 0.156);
  EXPECT_EQ(s.c.re, -0.8);
  EXPECT_EQ(s.c.im, 0.156);
  // A centre given with it counts (entering Julia mode would centre on 0).
  const FractalState z = state_for({"--julia", "0.3,0", "--center", "0.5,0", "--magnification", "2"});
  EXPECT_NEAR((z.minx + z.maxx) / 2, 0.5, 1e-15);
}

TEST(BatchOptions, ThreadsOutputAndFlags) {
  BatchOptions o;
  std::string error;
  ASSERT_TRUE(parse({"p.prx", "--threads", "7", "--quiet", "--no-params", "--output=dir/x.TGA"}, o, error)) << error;
  EXPECT_EQ(o.params_file, "p.prx");
  EXPECT_EQ(o.threads, 7);
  EXPECT_EQ(batch_threads(o), 7);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.no_params);
  EXPECT_EQ(o.output, "dir/x.TGA");
  // Zero stands for no --memory given; as an argument, 0 is refused.
  EXPECT_EQ(o.memory_mib, 0);
  ASSERT_TRUE(parse({"--memory", "48", "-o", "a.png"}, o, error)) << error;
  EXPECT_EQ(o.memory_mib, 48);
  BatchOptions d;
  ASSERT_TRUE(parse({"-o", "a.bmp"}, d, error));
  // Without --threads the count is not fixed here, only that at least one worker results.
  EXPECT_GE(batch_threads(d), 1);
  BatchOptions h;
  EXPECT_TRUE(parse({"--help"}, h, error));  // no output needed
  EXPECT_TRUE(h.help);
}

// Only a dot in the last path component counts, with a name before it, and letter case is ignored.
// So ".pcx" and "dir.pcx/x" have no format, and an unknown extension gives an empty string too.
TEST(BatchOptions, PictureFormatFollowsTheExtension) {
  EXPECT_EQ(picture_format("a.pcx"), "pcx");
  EXPECT_EQ(picture_format("dir.d/A.BMP"), "bmp");
  EXPECT_EQ(picture_format("x.Tga"), "tga");
  EXPECT_EQ(picture_format("x.png"), "png");
  EXPECT_EQ(picture_format("x.gif"), "");
  EXPECT_EQ(picture_format("pcx"), "");
  EXPECT_EQ(picture_format(".pcx"), "");
  EXPECT_EQ(picture_format("dir.pcx/x"), "");
}

// Each row is refused for one reason, and its second entry is the option or the value that the
// message has to quote. Some rows fail only in combination: --view together with --center,
// --supersample 3 with a .tga output, or a second parameter file, where the message names the
// second one.
TEST(BatchOptions, BadCommandLinesGiveOneLineNamingTheProblem) {
  struct {
    std::vector<const char*> args;
    const char* names;  // the message mentions this
  } table[] = {
      {{"--bogus", "-o", "a.pcx"}, "--bogus"},
      {{"-o", "a.pcx", "--bogus"}, "--bogus"},
      {{"--size", "12x", "-o", "a.pcx"}, "12x"},
      {{"--size", "x12", "-o", "a.pcx"}, "x12"},
      {{"--size", "12", "-o", "a.pcx"}, "--size"},
      {{"--size", "0x5", "-o", "a.pcx"}, "0x5"},
      {{"--size", "12x-3", "-o", "a.pcx"}, "12x-3"},
      {{"--size", "70000x10", "-o", "a.pcx"}, "70000x10"},
      {{"--size", "4x4x4", "-o", "a.pcx"}, "4x4x4"},
      {{"--size", "65535x65535", "-o", "a.pcx"}, "65535x65535"},
      {{"--size", " 4x4", "-o", "a.pcx"}, "4x4"},
      {{"--formula", "36", "-o", "a.pcx"}, "--formula"},
      {{"--formula", "1.5", "-o", "a.pcx"}, "1.5"},
      {{"--filter", "-1", "-o", "a.pcx"}, "--filter"},
      {{"--palette", "5", "-o", "a.pcx"}, "--palette"},
      {{"--maxit", "99999999999", "-o", "a.pcx"}, "99999999999"},
      {{"--maxit", "", "-o", "a.pcx"}, "--maxit"},
      {{"--strands", "nan", "-o", "a.pcx"}, "nan"},
      {{"--factor", "1e999", "-o", "a.pcx"}, "1e999"},
      {{"--view", "1,2,3", "-o", "a.pcx"}, "1,2,3"},
      {{"--view", "1,2,3,x", "-o", "a.pcx"}, "--view"},
      {{"--center", "1", "-o", "a.pcx"}, "--center"},
      {{"--magnification", "0", "-o", "a.pcx"}, "--magnification"},
      {{"--view", "1,2,3,4", "--center", "0,0", "-o", "a.pcx"}, "--view"},
      {{"--threads", "0", "-o", "a.pcx"}, "--threads"},
      {{"--invert=1", "-o", "a.pcx"}, "--invert"},
      {{"-o", "a.pcx", "--maxit"}, "--maxit"},
      {{}, "-o"},
      {{"-o", "a.gif"}, "a.gif"},
      {{"--size", "70000x10", "-o", "a.bmp"}, "70000x10"},
      {{"--size", "1000001x10", "-o", "a.png"}, "1000001x10"},
      {{"--supersample", "0", "-o", "a.png"}, "--supersample"},
      {{"--memory", "0", "-o", "a.png"}, "--memory"},
      {{"--memory", "1048577", "-o", "a.png"}, "--memory"},
      {{"--memory", "12MB", "-o", "a.png"}, "12MB"},
      {{"--supersample", "3", "-o", "a.tga"}, "--supersample"},
      {{"-o", ""}, "-o"},
      {{"a.prx", "b.prx", "-o", "a.pcx"}, "b.prx"},
  };
  for (const auto& t : table) {
    // Fresh options and a fresh message for each row, so nothing left by an earlier row can
    // satisfy the checks.
    BatchOptions o;
    std::string error;
    std::string line;
    for (const char* a : t.args) line += std::string(a) + " ";
    EXPECT_FALSE(parse(t.args, o, error)) << line;
    EXPECT_NE(error.find(t.names), std::string::npos) << line << "-> " << error;
    // Not even a trailing line break is allowed in the message.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace

TEST(BatchProgress, TheLineNamesTheRouteAndTheTimeLeft) {
  // A quarter of the samples is done: 30 * 0.25 = 7.5 cells, drawn as 7 because the bar rounds
  // down. Three seconds for one quarter leave 3 * 0.75 / 0.25 = 9 seconds.
  EXPECT_EQ(progress_line("two-double", 76800, 307200, 3.0),
            "kelvo-render two-double [#######.......................]  25% 7.68e+04/3.07e+05 samples, 0:00:09 left ");
  // With no samples done there is no rate to extrapolate from, so the time is dashes instead of a
  // division by zero.
  EXPECT_EQ(progress_line("doubles", 0, 100, 1.0),
            "kelvo-render doubles [..............................]   0% 0/100 samples, --:-- left ");
  EXPECT_EQ(progress_line("perturbation", 100, 100, 5.0),
            "kelvo-render perturbation [##############################] 100% 100/100 samples, 0:00:00 left ");
}

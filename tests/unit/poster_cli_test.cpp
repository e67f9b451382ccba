// kelvo-render with PNG: a picture it wrote renders again from the text
// inside, sizes beyond the other formats' limits, hostile PNGs given as the
// parameters (exit code 2, nothing left behind), and Ctrl-C in a poster.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panel/picture/png_codec.h"
#include "png_fixtures.h"
#include "render_process.h"
#include "test_files.h"

namespace {

// The tests run kelvo-render as a separate process and judge it by its exit code, its messages and
// the files it leaves. render collects an Outcome for a run that ends by itself, and decode reads
// a written PNG back through PngReader for comparison. The messages go to a TempDir of their own,
// so the checks that count files in the output folder see only what the program put there.
Outcome render(const std::vector<std::string>& args, const TempDir& errs) { return run_render(args, errs.file("err")); }

struct Png {
  int w = 0, h = 0;
  bool indexed = false;
  // Rows follow each other without padding, one byte per pixel when indexed is set and three
  // otherwise.
  std::vector<unsigned char> px;
  std::string params;
};

// PngReader is used in a fixed order: open, header, rows, end. The checks are EXPECTs, so a bad
// file marks the test as failed and the function still returns what it has.
Png decode(const std::string& path) {
  Png d;
  PngReader r;
  std::string why;
  EXPECT_TRUE(r.open_file(path.c_str(), PngLimits{}, &why) && r.read_header(&why)) << path << ": " << why;
  d.w = r.width();
  d.h = r.height();
  d.indexed = r.indexed();
  const std::size_t row = static_cast<std::size_t>(d.w) * (d.indexed ? 1 : 3);
  d.px.assign(row * d.h, 0);
  std::vector<unsigned char*> rows(static_cast<std::size_t>(d.h));
  // The reader fills the picture through these pointers into px, so px must have its full size
  // before they are taken and must not be resized until the rows are read.
  for (int y = 0; y < d.h; ++y) rows[y] = d.px.data() + row * y;
  EXPECT_TRUE((d.indexed ? r.read_indexed_rows(rows.data(), &why) : r.read_rgb_rows(rows.data(), &why)) &&
              r.read_end(&why))
      << why;
  // Taken after read_end because a PNG may also carry text chunks behind the picture data.
  d.params = r.params();
  return d;
}

}  // namespace

TEST(PosterCli, APngItWroteRendersAgainFromTheTextInside) {
  TempDir dir, errs;
  const std::vector<std::string> view = {"--formula", "5",  "--filter", "3",       "--maxit", "150",
                                         "--palette", "2",  "--size",   "57x41",   "--view",  "-1.5,0.5,-0.8,0.9"};
  std::vector<std::string> args = view;
  args.insert(args.end(), {"-o", dir.file("a.png")});
  ASSERT_EQ(render(args, errs).code, 0) << read_file(errs.file("err"));
  // The same parameters as the file beside it.
  const Png a = decode(dir.file("a.png"));
  EXPECT_EQ(a.params, read_file(dir.file("a.prx")));

  // The picture alone, at its own size; then its supersampled poster.
  ASSERT_EQ(unlink(dir.file("a.prx").c_str()), 0);
  // No size or view is given here and a.prx is gone, so everything must come from the PNG. Equal
  // pixels below then mean that no parameter was lost on the way.
  ASSERT_EQ(render({dir.file("a.png"), "-o", dir.file("b.png")}, errs).code, 0) << read_file(errs.file("err"));
  const Png b = decode(dir.file("b.png"));
  EXPECT_EQ(b.w, 57);
  EXPECT_EQ(b.h, 41);
  EXPECT_EQ(b.px, a.px);
  EXPECT_EQ(b.params, a.params);
  ASSERT_EQ(render({dir.file("a.png"), "--supersample", "2", "-o", dir.file("c.png")}, errs).code, 0);
  const Png c = decode(dir.file("c.png"));
  // Supersampling blends colours that need not be in the palette, so the poster is expected as
  // RGB.
  EXPECT_FALSE(c.indexed);
  EXPECT_EQ(c.params, a.params);
  // A truecolour poster carries the text as well and renders the same indices.
  ASSERT_EQ(render({dir.file("c.png"), "-o", dir.file("d.pcx")}, errs).code, 0) << read_file(errs.file("err"));
  ASSERT_EQ(render({dir.file("c.png"), "-o", dir.file("e.png")}, errs).code, 0);
  // The poster's text describes the plain picture, so rendering from c.png without --supersample
  // must give the indices of a.png again.
  EXPECT_EQ(decode(dir.file("e.png")).px, a.px);
  EXPECT_EQ(read_file(dir.file("d.prx")), a.params);
}

TEST(PosterCli, PngTakesSizesBeyondTheOtherFormats) {
  TempDir dir, errs;
  // 70000 is more than 65535, the largest value of the 16-bit fields in a PCX header. The same
  // size must therefore work as PNG and be refused as PCX, with the size named in the message.
  ASSERT_EQ(render({"--size", "70000x2", "--maxit", "20", "-o", dir.file("wide.png")}, errs).code, 0)
      << read_file(errs.file("err"));
  const Png p = decode(dir.file("wide.png"));
  EXPECT_EQ(p.w, 70000);
  EXPECT_EQ(p.h, 2);
  const Outcome pcx = render({"--size", "70000x2", "-o", dir.file("wide.pcx")}, errs);
  EXPECT_EQ(pcx.code, 2);
  EXPECT_NE(pcx.err.find("70000x2"), std::string::npos) << pcx.err;
}

TEST(PosterCli, HostilePngsAsParametersExitWithTwoAndLeaveNothing) {
  using namespace pngfix;
  // The broken inputs, the output and the messages have separate folders, so out must be
  // completely empty after every run.
  TempDir in, out, errs;
  // A sound indexed picture of kelvo-render with its text, to break.
  ASSERT_EQ(render({"--size", "16x12", "-o", in.file("good.png")}, errs).code, 0);
  const std::string good = read_file(in.file("good.png"));
  const ChunkAt ihdr_at = find(good, "IHDR"), idat = find(good, "IDAT"), text = find(good, "tEXt");
  // find gives offset 0 for a missing chunk, and the cases below would then cut and flip bytes of
  // the signature.
  ASSERT_EQ(text.type, "tEXt");
  auto flip = [&](std::size_t at) {
    std::string f = good;
    f[at] = static_cast<char>(f[at] ^ 0x20);
    return f;
  };
  const std::string huge_ihdr = ihdr(1000000000u, 1000000000u, 8, 3);
  std::vector<std::string> rows(4, std::string(8, '\x10'));
  // The complete chunk with its CRC. The 16-bit and grey cases include it, so they have parameters
  // to offer and must be refused for their pixel format.
  const std::string text_chunk = good.substr(text.at, 12 + text.length);
  // name serves as file name and as trace label, and says is a piece of the expected message. It
  // ties each refusal to its cause, as exit code 2 alone would not tell them apart.
  struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"truncated.png", good.substr(0, idat.at + 10), "truncated"},
      {"no_end.png", good.substr(0, find(good, "IEND").at), "truncated"},
      {"huge.png", good.substr(0, ihdr_at.at) + huge_ihdr + good.substr(ihdr_at.at + 12 + ihdr_at.length), "IHDR"},
      {"bad_chunk.png", good.substr(0, idat.at) + chunk("QQQQ", "x") + good.substr(idat.at), "critical"},
      {"bad_crc.png", flip(idat.at + 8 + idat.length), "CRC"},
      {"bad_text_crc.png", flip(text.at + 8 + text.length), "kelvo-parameters"},
      {"sixteen.png", signature() + ihdr(4, 4, 16, 0) + text_chunk + chunk("IDAT", zlib(unfiltered(rows))) +
                          chunk("IEND", ""), "16-bit"},
      {"truecolour.png", signature() + ihdr(4, 4, 8, 2) + chunk("IDAT", zlib(unfiltered(std::vector<std::string>(4, std::string(12, 'a'))))) +
                             chunk("IEND", ""), "kelvo-parameters"},
      {"grey.png", signature() + ihdr(8, 4, 8, 0) + text_chunk + chunk("IDAT", zlib(unfiltered(rows))) +
                       chunk("IEND", ""), "indexed or RGB"},
      {"no_text.png", indexed(8, 8), "kelvo-parameters"},
      {"bad_text.png", signature() + ihdr(8, 8, 8, 3) + plte(256) + chunk("tEXt", std::string("kelvo-parameters") + '\0' + "Formula = 1\n") +
                           from_idat(indexed(8, 8)), "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(in.file(c.name), std::ios::binary) << c.bytes;
    const Outcome r = render({in.file(c.name), "-o", out.file("out.png")}, errs);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("kelvo-render: ", 0), 0u) << r.err;
    // The first line break must be the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(out.files().empty());
  }
}

TEST(PosterCli, CtrlCDuringAPosterLeavesNothingBehind) {
  TempDir dir, errs;
  // 6000 * 4000 pixels with 16 samples each make 384 million samples, which keeps the program busy
  // long enough to be interrupted.
  const pid_t pid = spawn_render({"--size", "6000x4000", "--supersample", "4", "--maxit", "3000", "--threads", "2",
                                  "--quiet", "-o", dir.file("poster.png")},
                                 errs.file("err"));
  ASSERT_GT(pid, 0);
  // Wait until the temporary picture is there, then interrupt.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends when two files are there or after 20 seconds. The check that follows tells the two apart.
  while (dir.files().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dir.files().size(), 2u);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The process must die from the signal itself and not exit with a code, so that whoever started
  // it can see the interruption. waitpid comes before the look into the folder, so the program can
  // no longer be cleaning up.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_TRUE(dir.files().empty());
}

TEST(PosterCli, ProgressBarOnATerminalShowsTheRouteSamplesAndTimeLeft) {
  // A progress bar needs a terminal, and script(1) provides one; without it the test is skipped
  // and does not fail.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  // Near 0.74 neighbouring doubles lie about 1.1e-16 apart, far more than the pixel distance at a
  // magnification of 1e20. The second case therefore expects the two-double route.
  const struct {
    const char *args, *route;
  } cases[] = {
      {" --size 1200x900 --supersample 3 --maxit 2000", "doubles"},
      {" --size 1200x900 --supersample 3 --maxit 2000 --formula 4 --magnification 1e20 --center "
       "-0.7436438870371587,0.1318259042053119",
       "two-double"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    TempDir dir, errs;
    // script(1) gives kelvo-render a terminal and keeps what it showed.
    const std::string cmd = "script -qec \"" + std::string(KELVO_RENDER_BIN) + c.args + " -o " + dir.file("p.png") +
                            "\" " + errs.file("typescript") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string shown = read_file(errs.file("typescript"));
    EXPECT_NE(shown.find("kelvo-render " + std::string(c.route) + " ["), std::string::npos) << shown;
    // 1200 * 900 pixels times 3 * 3 samples are 9720000, shown as 9.72e+06.
    EXPECT_NE(shown.find("/9.72e+06 samples"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    EXPECT_EQ(decode(dir.file("p.png")).w, 1200);
  }
}

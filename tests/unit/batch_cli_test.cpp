// kelvo-render as a process: the picture it writes, and what a bad command
// line does (exit code 2, one line on stderr, no file left behind).
#include <allegro.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "explorer/core/render.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string t = testing::TempDir() + "kelvo_batch_XXXXXX";
    path_ = mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

// Runs kelvo-render with args; stderr goes to a file outside `dir`.
Outcome run_render(const std::vector<std::string>& args, const std::string& err_path) {
  std::vector<char*> argv;
  std::string bin = KELVO_RENDER_BIN;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  Outcome r;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.err = read_file(err_path);
  return r;
}

void start_allegro() {
  static const bool ok = install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
  ASSERT_TRUE(ok);
}

struct NoHost {
  void before_pass() {}
  bool after_pixel() { return false; }
};

TEST(BatchCli, WritesTheExplorersPictureWithTheFractalPalette) {
  start_allegro();
  TempDir dir;
  const TempDir errs;
  for (const char* name : {"pic.pcx", "pic.bmp", "PIC.TGA"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.path() + "/" + name;
    const Outcome r = run_render({"--size", "61x45", "--formula", "1", "--maxit", "300", "--palette", "3", "--view",
                              "-2.1,0.9,-1.2,1.3", "--threads", "3", "-o", out},
                             errs.path() + "/err");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    FractalState s;
    batch_start_state(s);
    s.WIDTH_BM = 61;
    s.HEIGTH_BM = 45;
    s.maxit = 300;
    s.minx = -2.1;
    s.maxx = 0.9;
    s.miny = -1.2;
    s.maxy = 1.3;
    box_coordinates(s);
    BITMAP* want = create_bitmap_ex(8, 61, 45);
    clear_to_color(want, 0);
    Orbit o;
    NoHost host;
    run_passes(s, make_render_job(s), o, Raster{want->line, want->w, want->h}, host);
    Palette pal{};
    ASSERT_TRUE(generate_palette(3, pal, s.mix()));

    PALETTE got_pal;
    BITMAP* got = load_bitmap(out.c_str(), got_pal);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->w, 61);
    ASSERT_EQ(got->h, 45);
    int diffs = 0;
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 61; ++x) diffs += got->line[y][x] != want->line[y][x];
    EXPECT_EQ(diffs, 0);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(got_pal[i].r, pal[i].r) << i;
      EXPECT_EQ(got_pal[i].g, pal[i].g) << i;
      EXPECT_EQ(got_pal[i].b, pal[i].b) << i;
    }
    destroy_bitmap(got);
    destroy_bitmap(want);
  }
  // Nothing but the pictures (no temporaries) is left.
  auto files = dir.files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"PIC.TGA", "pic.bmp", "pic.pcx"}));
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

TEST(BatchCli, BadInputExitsWithTwoAndLeavesNothing) {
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
      {{d + "/missing.prx", "-o", d + "/a.pcx"}, "missing.prx"},
      {{"--size", "8x8", "-o", d + "/no/such/dir/a.pcx"}, "no/such/dir/a.pcx"},
      {{"--size", "8x8", "-o", d + "/a.png"}, "a.png"},
      {{"--size", "8x8"}, "-o"},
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
                          "--julia", "--invert", "--threads", "--quiet", "--no-params", "-o"})
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
}

}  // namespace

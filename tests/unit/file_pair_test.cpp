// Saving a picture with its parameter file when any step fails: the
// explorer's save (save_picture_pair) and the batch renderer's (a
// FilePairWriter begun before the render and committed after it), each
// with a failure injected into one system call. Afterwards the folder
// holds either the complete new pair or exactly what it held before, byte
// for byte, and never a temporary file.
#include <allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/poster.h"
#include "panel/core/dialog_fields.h"
#include "panel/core/file_names.h"
#include "panel/core/file_pair.h"
#include "panel/core/param_file.h"
#include "panel/picture/picture.h"
#include "panel/picture/png_file.h"
#include "picture_folder.h"
#include "render_process.h"
#include "startup_state.h"

namespace {

std::map<std::string, std::string> folder(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st{};
      lstat((dir + "/" + name).c_str(), &st);
      files[name] = S_ISREG(st.st_mode) ? read_file(dir + "/" + name) : "(not a regular file)";
    }
    closedir(d);
  }
  return files;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Makes one call fail: the `nth` call (from 1) of `step`'s kind on the
// file whose name ends in `which` (".pcx" or ".prx"; for renames the
// order alone counts). Writes before the failing one go through, so a
// failed write leaves a partial temporary file.
class FailingOps : public FileOps {
 public:
  PairStep step = PairStep::None;
  std::string which;
  int error = 0;
  int nth = 1;
  bool fail_restore = false;  // the rename that puts an old file back fails too
  int renames = 0;

  int create(const char* path, mode_t mode) override {
    if (hit(PairStep::Create, path)) return refuse();
    const int fd = FileOps::create(path, mode);
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t n) override {
    if (hit(PairStep::Write, names_[fd])) return refuse();
    return FileOps::write(fd, data, n);
  }
  int flush(int fd) override {
    if (hit(PairStep::Flush, names_[fd])) return refuse();
    return FileOps::flush(fd);
  }
  int close(int fd) override {
    const std::string name = names_[fd];
    names_.erase(fd);
    const int r = FileOps::close(fd);
    if (hit(PairStep::Close, name)) return refuse();
    return r;
  }
  int link(const char* from, const char* to) override {
    if (hit(PairStep::Keep, from)) return refuse();
    return FileOps::link(from, to);
  }
  int rename(const char* from, const char* to) override {
    ++renames;
    if ((step == PairStep::FirstRename && renames == 1) || (step == PairStep::SecondRename && renames == 2) ||
        (fail_restore && renames == 3))
      return refuse();
    return FileOps::rename(from, to);
  }

 private:
  bool hit(PairStep kind, const std::string& path) {
    if (kind != step || !ends_with(path, which)) return false;
    return ++seen_[kind] == nth;
  }
  int refuse() {
    errno = error;
    return -1;
  }
  std::map<int, std::string> names_;
  std::map<PairStep, int> seen_;
};

class FilePair : public PictureFolderTest {
 protected:
  FilePair() : PictureFolderTest("kelvo-pair") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PictureFolderTest::SetUp());
    bmp = create_bitmap_ex(8, 40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) bmp->line[y][x] = static_cast<unsigned char>(x * 5 + y * 11);
    for (int i = 0; i < 256; ++i) pal[i] = RGB{static_cast<unsigned char>(i & 63), 7, 9, 0};
    state = dialog_start_state();
    state.maxit = 777;
  }
  // bmp is its own, not kept: a test may put another picture in its place.
  void TearDown() override {
    destroy_bitmap(bmp);
    PictureFolderTest::TearDown();
  }
  // The pixels of a picture file equal bmp's.
  bool holds_the_new_picture(const std::string& file) {
    PALETTE got;
    std::string why;
    BITMAP* b = load_picture(file.c_str(), got, &why);
    if (!b) return false;
    bool same = b->w == bmp->w && b->h == bmp->h;
    for (int y = 0; same && y < b->h; ++y) same = std::memcmp(b->line[y], bmp->line[y], b->w) == 0;
    destroy_bitmap(b);
    return same;
  }

  BITMAP* bmp = nullptr;
  PALETTE pal;
  FractalState state;
};

// The old pair, when there is one: bytes no save may change.
const char kOldPicture[] = "old picture bytes\n";
const char kOldParams[] = "old parameter bytes\n";

struct Case {
  const char* what;
  PairStep step;
  const char* which;
  int error;
  int nth;
};

const Case kFailures[] = {
    {"picture cannot be created", PairStep::Create, ".pcx", ENOSPC, 1},
    {"parameter file cannot be created", PairStep::Create, ".prx", EACCES, 1},
    {"disk full at the picture's first write", PairStep::Write, ".pcx", ENOSPC, 1},
    {"disk full in the middle of the picture", PairStep::Write, ".pcx", ENOSPC, 2},
    {"file size limit in the picture", PairStep::Write, ".pcx", EFBIG, 1},
    {"disk full in the parameter file", PairStep::Write, ".prx", ENOSPC, 1},
    {"picture cannot be flushed", PairStep::Flush, ".pcx", EIO, 1},
    {"parameter file cannot be flushed", PairStep::Flush, ".prx", EIO, 1},
    {"picture cannot be closed", PairStep::Close, ".pcx", EDQUOT, 1},
    {"parameter file cannot be closed", PairStep::Close, ".prx", EIO, 1},
    {"first rename refused", PairStep::FirstRename, "", EACCES, 1},
    {"second rename refused (someone else's file in a sticky folder)", PairStep::SecondRename, "", EPERM, 1},
};

// Both programs' ways through the pair writer: the explorer's save (PCX
// or PNG), the batch renderer's begin-render-commit, and its PNG poster
// that renders while it streams into the pair's picture.
enum class Program { Explorer, ExplorerPng, Batch, BatchPoster };

const char* program_name(Program p) {
  switch (p) {
    case Program::Explorer: return "explorer";
    case Program::ExplorerPng: return "explorer, png";
    case Program::Batch: return "batch";
    case Program::BatchPoster: return "batch, png poster";
  }
  return "?";
}

const char* picture_ext(Program p) {
  return p == Program::ExplorerPng || p == Program::BatchPoster ? ".png" : ".pcx";
}

PairResult save_as(Program program, const std::string& picture, BITMAP* bmp, const RGB* pal, FractalState s,
                   FileOps& ops) {
  if (program == Program::Explorer || program == Program::ExplorerPng)
    return save_picture_pair(picture.c_str(), bmp, pal, s, ops).pair;
  FilePairWriter w(ops);
  PairResult r = w.begin(picture, picture_names(picture).par_name);
  if (!r.ok) return r;
  if (program == Program::Batch) return w.commit(picture_writer(picture, bmp, pal), param_file_text(s));
  // Large enough to take more than one buffer of the sink.
  s.WIDTH_BM = 960;
  s.HEIGTH_BM = 720;
  box_coordinates(s);
  Palette p{};
  set_mix_palette(p, s.mix());
  return w.commit_with(
      [&](PairSink& sink) {
        PosterConfig cfg;
        cfg.threads = 4;
        cfg.supersample = 2;
        const PosterReport rep = write_png_poster(s, p, png_bytes_into(sink), cfg, [](const FractalState& t) { return param_file_text(t); });
        if (!rep.ok) sink.fail(rep.why);
      },
      [&] { return param_file_text(s); });
}

}  // namespace

TEST_F(FilePair, EveryFailedStepLeavesTheFolderAsItWas) {
  // The picture is bigger than one buffer of the sink, so a second write exists.
  destroy_bitmap(bmp);
  bmp = create_bitmap_ex(8, 400, 300);
  unsigned noise = 12345;  // hardly compressible, in PNG too
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) bmp->line[y][x] = static_cast<unsigned char>((noise = noise * 1103515245u + 12345u) >> 24);
  for (Program program : {Program::Explorer, Program::ExplorerPng, Program::Batch, Program::BatchPoster})
    for (bool old_pair : {false, true})
      for (const Case& c : kFailures) {
        SCOPED_TRACE(std::string(program_name(program)) + ": " + c.what + (old_pair ? ", over an old pair" : ""));
        std::system(("rm -f '" + dir + "'/*").c_str());
        const std::string picture = path("pic") + picture_ext(program);
        if (old_pair) {
          std::ofstream(picture) << kOldPicture;
          std::ofstream(path("pic.prx")) << kOldParams;
        }
        const auto before = folder(dir);
        FailingOps ops;
        ops.step = c.step;
        ops.which = std::string(c.which) == ".pcx" ? picture_ext(program) : c.which;
        ops.error = c.error;
        ops.nth = c.nth;
        const PairResult r = save_as(program, picture, bmp, pal, state, ops);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.step, c.step) << pair_step_name(r.step);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.why, std::strerror(c.error));
        EXPECT_NE(r.message().find(std::strerror(c.error)), std::string::npos) << r.message();
        EXPECT_FALSE(r.picture_saved);
        EXPECT_FALSE(r.params_saved);
        EXPECT_TRUE(r.kept_old.empty());
        EXPECT_EQ(folder(dir), before);
      }
}

TEST_F(FilePair, EachProgramSavesTheWholePairOverAnOldOne) {
  for (Program program : {Program::Explorer, Program::ExplorerPng, Program::Batch}) {
    SCOPED_TRACE(program_name(program));
    std::system(("rm -f '" + dir + "'/*").c_str());
    const std::string picture = path("pic") + picture_ext(program);
    std::ofstream(picture) << kOldPicture;
    std::ofstream(path("pic.prx")) << kOldParams;
    chmod(picture.c_str(), 0640);
    FailingOps ops;  // nothing fails
    const PairResult r = save_as(program, picture, bmp, pal, state, ops);
    ASSERT_TRUE(r.ok) << r.message();
    EXPECT_TRUE(r.picture_saved);
    EXPECT_TRUE(r.params_saved);
    const auto after = folder(dir);
    EXPECT_EQ(after.size(), 2u);
    EXPECT_TRUE(holds_the_new_picture(picture));
    EXPECT_EQ(read_file(path("pic.prx")), param_file_text(state));
    struct stat st{};
    ASSERT_EQ(stat(picture.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions carry over
  }
}

TEST_F(FilePair, WithoutAHardLinkForOneOldFileAFailedRenameIsStillUndone) {
  // The folder refuses a hard link for one of the old files (as a folder on
  // another kind of file system may): that one is kept as a copy, so a
  // failure of either rename is still undone.
  struct Step {
    const char* which;
    PairStep failing;
    bool saved;
  } steps[] = {
      {".pcx", PairStep::None, true},          {".prx", PairStep::None, true},
      {".pcx", PairStep::SecondRename, false}, {".prx", PairStep::SecondRename, false},
      {".pcx", PairStep::FirstRename, false},
  };
  for (const Step& t : steps) {
    SCOPED_TRACE(std::string("no link for ") + t.which + ", failing: " + pair_step_name(t.failing));
    std::system(("rm -f '" + dir + "'/*").c_str());
    std::ofstream(path("pic.pcx")) << kOldPicture;
    std::ofstream(path("pic.prx")) << kOldParams;
    const auto before = folder(dir);
    struct NoLinkOps : FailingOps {
      std::string no_link;
      PairStep rename_step = PairStep::None;
      int link(const char* from, const char* to) override {
        if (ends_with(from, no_link)) {
          errno = EXDEV;
          return -1;
        }
        return FileOps::link(from, to);
      }
    } ops;
    ops.no_link = t.which;
    ops.step = t.failing;
    ops.error = EPERM;
    const PairResult r = save_picture_pair(path("pic.pcx").c_str(), bmp, pal, state, ops).pair;
    EXPECT_EQ(r.ok, t.saved) << r.message();
    if (t.saved) {
      EXPECT_TRUE(holds_the_new_picture(path("pic.pcx")));
      EXPECT_EQ(read_file(path("pic.prx")), param_file_text(state));
      EXPECT_EQ(folder(dir).size(), 2u);
    } else {
      EXPECT_EQ(folder(dir), before);
    }
  }
}

TEST_F(FilePair, WithoutHardLinksTheOldFilesAreCopiedToTheDiskBeforeTheRenames) {
  // A folder that takes no hard links at all (FAT answers EPERM): each old
  // file is kept as a copy, flushed before anything is renamed, and the
  // pair is replaced whole.
  struct NoLinks : FailingOps {
    std::vector<std::string> calls;
    std::map<int, std::string> names;
    int create(const char* path, mode_t mode) override {
      const int fd = FailingOps::create(path, mode);
      names[fd] = path;
      calls.push_back(std::string("create ") + path);
      return fd;
    }
    int flush(int fd) override {
      calls.push_back("flush " + names[fd]);
      return FailingOps::flush(fd);
    }
    int link(const char*, const char*) override {
      errno = EPERM;
      return -1;
    }
    int rename(const char* from, const char* to) override {
      calls.push_back(std::string("rename ") + from + " " + to);
      return FailingOps::rename(from, to);
    }
  };
  for (Program program : {Program::Explorer, Program::Batch}) {
    SCOPED_TRACE(program_name(program));
    std::system(("rm -f '" + dir + "'/*").c_str());
    std::ofstream(path("pic.pcx")) << kOldPicture;
    std::ofstream(path("pic.prx")) << kOldParams;
    chmod(path("pic.pcx").c_str(), 0640);
    NoLinks ops;
    const PairResult r = save_as(program, path("pic.pcx"), bmp, pal, state, ops);
    ASSERT_TRUE(r.ok) << r.message();
    EXPECT_TRUE(holds_the_new_picture(path("pic.pcx")));
    EXPECT_EQ(read_file(path("pic.prx")), param_file_text(state));
    EXPECT_EQ(folder(dir).size(), 2u);
    struct stat st{};
    ASSERT_EQ(stat(path("pic.pcx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Both copies flushed, and only then the first rename.
    int copies_flushed = 0;
    for (const std::string& c : ops.calls) {
      if (c.rfind("rename ", 0) == 0) break;
      if (c.rfind("flush ", 0) == 0 && c.find(".keep-") != std::string::npos) ++copies_flushed;
    }
    EXPECT_EQ(copies_flushed, 2);
  }
}

TEST_F(FilePair, WithoutHardLinksAndNoRoomForACopyNothingIsReplacedAndTheMessageSaysWhy) {
  struct NoLinksNoRoom : FailingOps {
    std::set<int> copies;
    int create(const char* path, mode_t mode) override {
      const int fd = FailingOps::create(path, mode);
      if (std::strstr(path, ".keep-")) copies.insert(fd);
      return fd;
    }
    ssize_t write(int fd, const void* data, std::size_t n) override {
      if (copies.count(fd)) {
        errno = ENOSPC;
        return -1;
      }
      return FailingOps::write(fd, data, n);
    }
    int link(const char*, const char*) override {
      errno = EPERM;
      return -1;
    }
  };
  const struct {
    bool old_picture;
    const char* failed;
    const char* kept;
  } cases[] = {{true, "pic.pcx", "the old picture was kept"}, {false, "pic.prx", "the old parameter file was kept"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    std::system(("rm -f '" + dir + "'/*").c_str());
    if (c.old_picture) std::ofstream(path("pic.pcx")) << kOldPicture;
    std::ofstream(path("pic.prx")) << kOldParams;
    const auto before = folder(dir);
    NoLinksNoRoom ops;
    const PairResult r = save_picture_pair(path("pic.pcx").c_str(), bmp, pal, state, ops).pair;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.step, PairStep::Keep);
    EXPECT_EQ(r.failed_path, path(c.failed));
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_NE(r.message().find(std::string("this folder does not allow hard links; ") + c.kept), std::string::npos)
        << r.message();
    EXPECT_NE(r.message().find(std::strerror(ENOSPC)), std::string::npos) << r.message();
    EXPECT_EQ(folder(dir), before);
  }
}

TEST_F(FilePair, WhenPuttingBackFailsTheOldFileIsKeptAndNamed) {
  std::ofstream(path("pic.pcx")) << kOldPicture;
  std::ofstream(path("pic.prx")) << kOldParams;
  FailingOps ops;
  ops.step = PairStep::SecondRename;
  ops.error = EPERM;
  ops.fail_restore = true;
  const PairResult r = save_picture_pair(path("pic.pcx").c_str(), bmp, pal, state, ops).pair;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, PairStep::SecondRename);
  // The picture went first and stays new; the old one survives under the
  // name given, and the parameter file is the old one.
  EXPECT_TRUE(r.picture_saved);
  EXPECT_FALSE(r.params_saved);
  ASSERT_FALSE(r.kept_old.empty());
  EXPECT_EQ(read_file(r.kept_old), kOldPicture);
  EXPECT_TRUE(holds_the_new_picture(path("pic.pcx")));
  EXPECT_EQ(read_file(path("pic.prx")), kOldParams);
  // Beside them the new parameter file under its temporary name, so that
  // opening the pair later puts the old one back whole.
  EXPECT_EQ(folder(dir).size(), 4u);
  const LeftoverRepair rep = repair_pair_leftovers(path("pic.pcx"), path("pic.prx"));
  EXPECT_TRUE(rep.put_back);
  const std::map<std::string, std::string> old_pair = {{"pic.pcx", kOldPicture}, {"pic.prx", kOldParams}};
  EXPECT_EQ(folder(dir), old_pair);
}

TEST_F(FilePair, TargetsThatAreNotRegularFilesAreRefusedUntouched) {
  ASSERT_EQ(mkdir(path("dir.pcx").c_str(), 0755), 0);
  std::ofstream(path("dir.prx")) << kOldParams;
  ASSERT_EQ(mkfifo(path("fifo.prx").c_str(), 0644), 0);
  std::ofstream(path("ro.pcx")) << kOldPicture;
  chmod(path("ro.pcx").c_str(), 0444);
  const auto before = folder(dir);
  struct {
    const char* name;
    const char* failed;
    const char* why;
  } cases[] = {
      {"dir.pcx", "dir.pcx", "it is not a regular file (a directory)"},
      {"fifo.pcx", "fifo.prx", "it is not a regular file (a FIFO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SaveResult r = save_picture_pair(path(c.name).c_str(), bmp, pal, state);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failed_name, path(c.failed));
    EXPECT_EQ(r.why, c.why);
    EXPECT_EQ(r.pair.step, PairStep::Check);
  }
  if (geteuid() != 0) {  // root may write anything
    const SaveResult r = save_picture_pair(path("ro.pcx").c_str(), bmp, pal, state);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, std::strerror(EACCES));
  }
  chmod(path("ro.pcx").c_str(), 0644);
  EXPECT_EQ(folder(dir), before);
}

TEST_F(FilePair, PictureWriterFailureNamesItsReason) {
  const SaveResult r = save_picture_pair(path("pic.xyz").c_str(), bmp, pal, state);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.pair.step, PairStep::Write);
  EXPECT_EQ(r.pair.error, 0);
  EXPECT_EQ(r.why, "its extension is not pcx, bmp or tga, nor png");
  EXPECT_TRUE(folder(dir).empty());
}

TEST_F(FilePair, AbandonedWriterLeavesNothing) {
  std::ofstream(path("pic.pcx")) << kOldPicture;
  const auto before = folder(dir);
  {
    FilePairWriter w;
    ASSERT_TRUE(w.begin(path("pic.pcx"), path("pic.prx")).ok);
    EXPECT_EQ(folder(dir).size(), 3u);  // the two temporary files beside the old picture
    EXPECT_NE(w.temp_path(0).find(".part-"), std::string::npos);
    EXPECT_TRUE(ends_with(w.temp_path(0), ".pcx"));
  }
  EXPECT_EQ(folder(dir), before);
  // The way out a failing program takes (no destructor runs): the same.
  FilePairWriter kept;
  ASSERT_TRUE(kept.begin(path("pic.pcx"), path("pic.prx")).ok);
  clean_up_temporaries();
  EXPECT_EQ(folder(dir), before);
}

TEST_F(FilePair, FatalSignalAtAnyStepLeavesTheOldPairOrNothing) {
  // A signal that ends the process in the middle of a save: the handlers
  // remove the temporary and kept names and put a replaced file back.
  struct SignallingOps : FileOps {
    enum When { AtWrite, BeforeRename, AfterRename } when = AtWrite;
    int rename_number = 1;
    int renames = 0;
    ssize_t write(int fd, const void* data, std::size_t n) override {
      if (when == AtWrite) raise(SIGTERM);
      return FileOps::write(fd, data, n);
    }
    int rename(const char* from, const char* to) override {
      ++renames;
      if (when == BeforeRename && renames == rename_number) raise(SIGTERM);
      const int r = FileOps::rename(from, to);
      if (when == AfterRename && renames == rename_number) raise(SIGTERM);
      return r;
    }
  };
  struct Case {
    const char* what;
    SignallingOps::When when;
    int rename_number;
  } cases[] = {
      {"while the picture is written", SignallingOps::AtWrite, 0},
      {"before the first rename", SignallingOps::BeforeRename, 1},
      {"between the renames", SignallingOps::AfterRename, 1},
      {"after the second rename", SignallingOps::AfterRename, 2},
  };
  for (bool old_pair : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (old_pair ? ", over an old pair" : ""));
      std::system(("rm -f '" + dir + "'/*").c_str());
      if (old_pair) {
        std::ofstream(path("pic.pcx")) << kOldPicture;
        std::ofstream(path("pic.prx")) << kOldParams;
      }
      const auto before = folder(dir);
      const pid_t pid = fork();
      if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        remove_temporaries_on_fatal_signals();
        SignallingOps ops;
        ops.when = c.when;
        ops.rename_number = c.rename_number;
        save_picture_pair(path("pic.pcx").c_str(), bmp, pal, state, ops);
        _exit(0);  // the signal did not end it
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      EXPECT_EQ(folder(dir), before);
    }
}

namespace {

// Counts every call a save makes and does `act` just before or just after
// call number `at` (from 1); links may be refused as on FAT.
struct StepOps : FileOps {
  int at = 0;
  bool after = false;
  std::function<void()> act;
  bool no_links = false;
  int calls = 0;

  template <class F>
  auto around(F call) {
    const bool here = ++calls == at;
    if (here && !after && act) act();
    auto r = call();
    if (here && after && act) {
      const int e = errno;
      act();
      errno = e;
    }
    return r;
  }
  int create(const char* p, mode_t m) override { return around([&] { return FileOps::create(p, m); }); }
  ssize_t write(int fd, const void* d, std::size_t n) override {
    return around([&] { return FileOps::write(fd, d, n); });
  }
  int flush(int fd) override { return around([&] { return FileOps::flush(fd); }); }
  int close(int fd) override { return around([&] { return FileOps::close(fd); }); }
  int link(const char* a, const char* b) override {
    return around([&] {
      if (!no_links) return FileOps::link(a, b);
      errno = EPERM;
      return -1;
    });
  }
  int rename(const char* a, const char* b) override { return around([&] { return FileOps::rename(a, b); }); }
  int unlink(const char* p) override { return around([&] { return FileOps::unlink(p); }); }
};

enum class OldFiles { None, Both, PictureOnly, ParamsOnly };

const char* old_files_name(OldFiles o) {
  switch (o) {
    case OldFiles::None: return "no old files";
    case OldFiles::Both: return "an old pair";
    case OldFiles::PictureOnly: return "an old picture alone";
    case OldFiles::ParamsOnly: return "an old parameter file alone";
  }
  return "?";
}

// The names of a folder, those unchanged from `before` marked.
std::string names_in(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& before) {
  std::string names;
  for (const auto& [name, bytes] : got) names += name + (before.count(name) && before.at(name) == bytes ? " (old) " : " ");
  return names;
}

bool is_leftover(const std::string& name) {
  return name.find(".part-") != std::string::npos || name.find(".keep-") != std::string::npos ||
         name.find(".none-") != std::string::npos;
}

}  // namespace

class FilePairSteps : public FilePair {
 protected:
  void put_old(OldFiles old) {
    std::system(("rm -f '" + dir + "'/* '" + dir + "'/.[!.]*").c_str());
    if (old == OldFiles::Both || old == OldFiles::PictureOnly) std::ofstream(path("pic.pcx")) << kOldPicture;
    if (old == OldFiles::Both || old == OldFiles::ParamsOnly) std::ofstream(path("pic.prx")) << kOldParams;
  }
  // The folder after an undisturbed save over `old`, and the calls it made.
  std::map<std::string, std::string> new_pair(Program program, OldFiles old, bool no_links, int& calls) {
    put_old(old);
    StepOps ops;
    ops.no_links = no_links;
    EXPECT_TRUE(save_as(program, path("pic.pcx"), bmp, pal, state, ops).ok);
    calls = ops.calls;
    return folder(dir);
  }
  // Saves over `old` in a child that `act` ends at call `at`; its status.
  // With `by_worker`, a second thread takes the signal, sent at that call.
  int save_in_child(Program program, OldFiles old, bool no_links, int at, bool after,
                    const std::function<void()>& act, bool by_worker = false) {
    put_old(old);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGTERM, SIG_DFL);
      remove_temporaries_on_fatal_signals();
      StepOps ops;
      ops.no_links = no_links;
      ops.at = at;
      ops.after = after;
      ops.act = act;
      if (by_worker) {
        static pthread_t worker;
        pthread_create(&worker, nullptr, [](void*) -> void* {
          for (;;) pause();
        }, nullptr);
        ops.act = [] { pthread_kill(worker, SIGTERM); };
      }
      save_as(program, path("pic.pcx"), bmp, pal, state, ops);
      sleep(5);  // a signal passed on to this thread ends it here at the latest
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }
  std::map<std::string, std::string> old_pair(OldFiles old) {
    put_old(old);
    return folder(dir);
  }
};

TEST_F(FilePairSteps, ASignalAtEveryCallOfTheSaveLeavesTheOldPairOrTheNewOne) {
  // Both programs save through begin and commit alike (the explorer's
  // way is the kill test's).
  for (Program program : {Program::Batch})
    for (bool no_links : {false, true})
      for (OldFiles old : {OldFiles::None, OldFiles::Both, OldFiles::PictureOnly, OldFiles::ParamsOnly}) {
        int calls = 0;
        const auto after_save = new_pair(program, old, no_links, calls);
        const auto before = old_pair(old);
        ASSERT_GT(calls, 8);
        for (int at = 1; at <= calls; ++at)
          for (bool after : {false, true}) {
            SCOPED_TRACE(std::string(program_name(program)) + ", " + old_files_name(old) +
                         (no_links ? ", no hard links" : "") + ": SIGTERM " + (after ? "after" : "before") +
                         " call " + std::to_string(at));
            const int status = save_in_child(program, old, no_links, at, after, [] { raise(SIGTERM); });
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            const auto got = folder(dir);
            EXPECT_TRUE(got == before || got == after_save) << names_in(got, before);
          }
      }
}

TEST_F(FilePairSteps, ASignalTakenByAnotherThreadDuringTheSaveLeavesTheOldPairOrTheNewOne) {
  // A worker of the render may take the signal while the saving thread goes
  // on: the clean-up must still not run beside the save.
  for (bool no_links : {false, true}) {
    int calls = 0;
    const auto after_save = new_pair(Program::Batch, OldFiles::Both, no_links, calls);
    const auto before = old_pair(OldFiles::Both);
    for (int at = 1; at <= calls; ++at) {
      SCOPED_TRACE((no_links ? std::string("no hard links, ") : std::string()) + "call " + std::to_string(at));
      const int status = save_in_child(Program::Batch, OldFiles::Both, no_links, at, true, nullptr, true);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
      const auto got = folder(dir);
      EXPECT_TRUE(got == before || got == after_save) << names_in(got, before);
    }
  }
}

TEST_F(FilePairSteps, WhatAKillAtEveryCallLeavesIsRepairedByTheNextSaveOrOpenOnce) {
  // SIGKILL: no handler runs. The next save of that name (begin) or the
  // explorer's opening of it (repair_pair_leftovers) puts back the last
  // whole pair, removes every leftover, and says so once.
  int case_number = 0;
  for (Program program : {Program::Explorer})
    for (bool no_links : {false, true})
      for (OldFiles old : {OldFiles::None, OldFiles::Both, OldFiles::PictureOnly, OldFiles::ParamsOnly}) {
        int calls = 0;
        const auto after_save = new_pair(program, old, no_links, calls);
        const auto before = old_pair(old);
        // Without a handler only the files count: a kill before a call
        // leaves what one after the call before does.
        for (int at = 1; at <= calls; ++at)
          for (bool after : {true}) {
            const bool by_save = ++case_number % 2 == 0;
            SCOPED_TRACE(std::string(program_name(program)) + ", " + old_files_name(old) +
                         (no_links ? ", no hard links" : "") + ": SIGKILL " + (after ? "after" : "before") +
                         " call " + std::to_string(at) + ", repaired by " + (by_save ? "a save" : "opening"));
            const int status = save_in_child(program, old, no_links, at, after, [] { raise(SIGKILL); });
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            const auto left = folder(dir);
            bool leftovers = false;
            for (const auto& [name, bytes] : left) leftovers = leftovers || is_leftover(name);
            // A pair neither old nor new: one of its files is each.
            auto same = [&](const std::map<std::string, std::string>& want, const char* name) {
              return want.count(name) == left.count(name) && (!want.count(name) || want.at(name) == left.at(name));
            };
            const bool mixed = !(same(before, "pic.pcx") && same(before, "pic.prx")) &&
                               !(same(after_save, "pic.pcx") && same(after_save, "pic.prx"));
            std::string said;
            if (by_save) {
              FilePairWriter w;
              const PairResult r = w.begin(path("pic.pcx"), path("pic.prx"));
              EXPECT_TRUE(r.ok) << r.message();
              said = r.repaired.message();
            } else {
              said = repair_pair_leftovers(path("pic.pcx"), path("pic.prx")).message();
            }
            const auto got = folder(dir);
            EXPECT_TRUE(got == before || got == after_save) << names_in(left, before) << "-> " << names_in(got, before);
            EXPECT_EQ(!said.empty(), leftovers) << said;
            if (mixed) {
              EXPECT_NE(said.find("the files as they were before it are back"), std::string::npos) << said;
              EXPECT_EQ(got, before);
            }
            if (!said.empty()) {
              EXPECT_EQ(said.rfind("an earlier save of '" + path("pic.pcx") + "' was cut short: ", 0), 0u) << said;
            }
            EXPECT_EQ(repair_pair_leftovers(path("pic.pcx"), path("pic.prx")).message(), "");
          }
      }
}

TEST_F(FilePair, LeftoversOfASaveStillRunningAreLeftAlone) {
  std::ofstream(path("pic.pcx")) << kOldPicture;
  std::ofstream(path("pic.prx")) << kOldParams;
  FilePairWriter running;
  ASSERT_TRUE(running.begin(path("pic.pcx"), path("pic.prx")).ok);
  const auto during = folder(dir);
  ASSERT_EQ(during.size(), 4u);
  // Opening the pair meanwhile, or another save of it, takes nothing of it.
  EXPECT_EQ(repair_pair_leftovers(path("pic.pcx"), path("pic.prx")).message(), "");
  {
    FilePairWriter other;
    const PairResult r = other.begin(path("pic.pcx"), path("pic.prx"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.repaired.message(), "");
  }
  EXPECT_EQ(folder(dir), during);
  const PairResult r = running.commit(picture_writer(path("pic.pcx"), bmp, pal), param_file_text(state));
  ASSERT_TRUE(r.ok) << r.message();
  EXPECT_TRUE(holds_the_new_picture(path("pic.pcx")));
  EXPECT_EQ(folder(dir).size(), 2u);
}

TEST_F(FilePair, LeftoversOfTheOlderSavesOwnTokensArePutRight) {
  // Older versions named each file of one save with a token of its own. A
  // kill between their renames left the new picture beside the old
  // parameter file, both kept copies and the new parameter file's
  // temporary file.
  std::ofstream(path("pic.keep-Ab12Cd.pcx")) << kOldPicture;
  std::ofstream(path("pic.pcx")) << "new picture\n";
  std::ofstream(path("pic.prx")) << kOldParams;
  ASSERT_EQ(link(path("pic.prx").c_str(), path("pic.keep-Ef34Gh.prx").c_str()), 0);
  std::ofstream(path("pic.part-Ij56Kl.prx")) << "new parameters\n";
  std::ofstream(path("other.part-Mn78Op.prx")) << "another pair's\n";
  const LeftoverRepair rep = repair_pair_leftovers(path("pic.pcx"), path("pic.prx"));
  EXPECT_TRUE(rep.put_back);
  EXPECT_EQ(rep.message(), "an earlier save of '" + path("pic.pcx") + "' was cut short: the files as they were before it are back");
  const std::map<std::string, std::string> want = {
      {"pic.pcx", kOldPicture}, {"pic.prx", kOldParams}, {"other.part-Mn78Op.prx", "another pair's\n"}};
  EXPECT_EQ(folder(dir), want);
}

TEST_F(FilePair, ASecondSaverOfOneNameWaitsForTheFirstsRenamesAndWinsWhole) {
  // While this save is between its two renames, kelvo-render saves the same
  // name: it waits for the pair's lock, commits after, and its whole pair
  // is what stays.
  const TempDir ref;
  const std::vector<std::string> args = {"--quiet", "--size", "40x30", "--maxit", "55"};
  std::vector<std::string> ref_args = args;
  ref_args.insert(ref_args.end(), {"-o", ref / "pic.pcx"});
  ASSERT_EQ(run_render(ref_args, ref / "err").code, 0);
  std::ofstream(path("pic.pcx")) << kOldPicture;
  std::ofstream(path("pic.prx")) << kOldParams;
  struct Interleaved : FileOps {
    std::vector<std::string> other;
    std::string err;
    pid_t pid = -1;
    int renames = 0;
    int rename(const char* from, const char* to) override {
      const int r = FileOps::rename(from, to);
      if (++renames == 1) {
        pid = spawn_render(other, err);
        // Long enough for it to finish unless it waits for us.
        for (int i = 0; i < 100; ++i) {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
          }
          usleep(10000);
        }
      }
      return r;
    }
  } ops;
  ops.other = args;
  ops.other.insert(ops.other.end(), {"-o", path("pic.pcx")});
  const TempDir errs;
  ops.err = errs / "err";
  const SaveResult saved = save_picture_pair(path("pic.pcx").c_str(), bmp, pal, state, ops);
  EXPECT_TRUE(saved.ok) << saved.why;
  EXPECT_NE(ops.pid, -1) << "the second saver did not wait";
  if (ops.pid > 0) {
    int status = 0;
    ASSERT_EQ(waitpid(ops.pid, &status, 0), ops.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(read_file(errs / "err"), "");
  EXPECT_EQ(read_file(path("pic.pcx")), read_file(ref / "pic.pcx"));
  EXPECT_EQ(read_file(path("pic.prx")), read_file(ref / "pic.prx"));
  EXPECT_EQ(folder(dir).size(), 2u);
}

// kelvo-render when the system works against it: an output name that is a
// directory beside the user's parameter file, a FIFO as parameter file,
// fatal signals in the middle of a save, a file size limit, too little
// address space for its threads. It renders, or it exits with 2 and one
// line; it never leaves a temporary file, and never loses a user's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render_process.h"
#include "test_files.h"

namespace {

struct Limits {
  rlim_t address_space = RLIM_INFINITY;
  rlim_t file_size = RLIM_INFINITY;
};

struct Child {
  pid_t pid = -1;
  std::string err_path;
};

// Starts kelvo-render with args and limits; no core files.
Child start_render(const std::vector<std::string>& args, const std::string& err_path, Limits lim = {}) {
  RenderArgv a(args);
  Child c;
  c.err_path = err_path;
  c.pid = fork();
  if (c.pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (lim.address_space != RLIM_INFINITY) {
      rlimit as{lim.address_space, lim.address_space};
      setrlimit(RLIMIT_AS, &as);
    }
    if (lim.file_size != RLIM_INFINITY) {
      rlimit fs{lim.file_size, lim.file_size};
      setrlimit(RLIMIT_FSIZE, &fs);
    }
    // A test runner may have ignored or blocked some of them.
    sigset_t none_blocked;
    sigemptyset(&none_blocked);
    sigprocmask(SIG_SETMASK, &none_blocked, nullptr);
    for (int sig = 1; sig < 32; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    execve(a.bin.c_str(), a.argv.data(), environ);
    _exit(127);
  }
  return c;
}

// Waits up to `timeout` seconds, then kills it.
Outcome finish(const Child& c, double timeout = 120) {
  Outcome o;
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.seconds > timeout) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  o.err = read_file(c.err_path);
  return o;
}

Outcome run(const std::vector<std::string>& args, const std::string& err_path, Limits lim = {}) {
  return finish(start_render(args, err_path, lim));
}

bool one_line(const std::string& err) {
  return err.rfind("kelvo-render: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

bool has_temporary(const TempDir& d) {
  for (const auto& f : d.files())
    if (f.find(".part-") != std::string::npos || f.find(".keep-") != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(BatchFailures, OutputThatIsADirectoryKeepsTheUsersParameterFile) {
  TempDir d;
  const TempDir errs;
  ASSERT_EQ(mkdir((d / "out.pcx").c_str(), 0755), 0);
  std::ofstream(d / "out.prx") << "KEEP\n";
  const Outcome r = run({"--quiet", "--size", "8x8", "-o", d / "out.pcx"}, errs / "err");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find("not a regular file (a directory)"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(d / "out.prx"), "KEEP\n");
  EXPECT_EQ(d.files().size(), 2u);
}

TEST(BatchFailures, SpecialFilesAsParameterFileAreRefusedAtOnce) {
  TempDir d;
  const TempDir errs;
  ASSERT_EQ(mkfifo((d / "params.prx").c_str(), 0644), 0);
  for (const std::string& params : {d / "params.prx", std::string("/dev/zero"), d.path()}) {
    SCOPED_TRACE(params);
    const Outcome r = finish(start_render({params, "--size", "8x8", "-o", d / "a.pcx"}, errs / "err"), 10);
    EXPECT_EQ(r.code, 2);
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("it is not a regular file"), std::string::npos) << r.err;
  }
  EXPECT_EQ(d.files(), std::vector<std::string>{"params.prx"});
}

TEST(BatchFailures, FatalSignalsDuringTheRenderLeaveNoTemporaryFile) {
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                         SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
  const TempDir errs;
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    TempDir d;
    std::ofstream(d / "big.prx") << "KEEP\n";
    // Long enough to be caught while both temporary files exist; one
    // render on the two-double route.
    std::vector<std::string> args = {"--quiet", "--threads", "2", "--size", "3000x3000", "--maxit", "20000",
                                     "-o", d / "big.pcx"};
    if (sig == SIGTERM)
      args.insert(args.end(), {"--formula", "4", "--magnification", "1e20", "--center", "0.25,0.001"});
    const Child c = start_render(args, errs / "err");
    const auto t0 = std::chrono::steady_clock::now();
    while (!has_temporary(d) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(has_temporary(d));
    kill(c.pid, sig);
    const Outcome r = finish(c, 30);
    EXPECT_EQ(r.signal, sig) << "code " << r.code << ": " << r.err;
    EXPECT_FALSE(has_temporary(d));
    EXPECT_EQ(d.files(), std::vector<std::string>{"big.prx"});
    EXPECT_EQ(read_file(d / "big.prx"), "KEEP\n");
  }
}

TEST(BatchFailures, FileSizeLimitIsAWriteFailure) {
  // Bytes: each picture is larger; the PNG's bands are packed on threads.
  const struct {
    const char *name, *size;
  } cases[] = {{"a.bmp", "400x400"}, {"a.png", "1600x1200"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const TempDir errs;
    std::ofstream(d / "a.prx") << "KEEP\n";
    Limits lim;
    lim.file_size = 20000;
    const Outcome r = run({"--quiet", "--size", c.size, "-o", d / c.name}, errs / "err", lim);
    EXPECT_EQ(r.code, 2) << "signal " << r.signal;
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
    EXPECT_EQ(d.files(), std::vector<std::string>{"a.prx"});
    EXPECT_EQ(read_file(d / "a.prx"), "KEEP\n");
  }
}

TEST(BatchFailures, TooLittleAddressSpaceRendersWithFewerThreadsOrFailsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  const TempDir errs;
  const TempDir ref;
  ASSERT_EQ(run({"--quiet", "--size", "200x150", "-o", ref / "a.pcx"}, errs / "err").code, 0);
  const std::string want = read_file(ref / "a.pcx");
  bool fewer_threads_seen = false;
  // From too little to load the program to enough for a few threads. The
  // smallest limit still holds the program's own file: below that the
  // kernel, not the loader, ends the exec (with SIGSEGV, as for any binary).
  struct stat bin_stat {};
  ASSERT_EQ(stat(KELVO_RENDER_BIN, &bin_stat), 0);
  const rlim_t too_little = static_cast<rlim_t>(bin_stat.st_size) / 1024 + 1000;
  for (rlim_t kib : {too_little, rlim_t{20000}, rlim_t{40000}, rlim_t{80000}, rlim_t{160000}}) {
    SCOPED_TRACE(kib);
    TempDir d;
    Limits lim;
    lim.address_space = kib * 1024;
    const Outcome r = run({"--quiet", "--threads", "64", "--size", "200x150", "-o", d / "a.pcx"}, errs / "err", lim);
    EXPECT_EQ(r.signal, 0);
    if (r.code == 0) {
      EXPECT_EQ(read_file(d / "a.pcx"), want);
      EXPECT_TRUE(r.err.empty() || one_line(r.err)) << r.err;
      if (r.err.find("threads could be started") != std::string::npos) fewer_threads_seen = true;
      EXPECT_EQ(d.files().size(), 2u);
    } else {
      // The loader itself may refuse to start it (exit 127, its own words).
      EXPECT_TRUE(r.code == 2 || r.code == 127) << r.code;
      if (r.code == 2) {
        EXPECT_TRUE(one_line(r.err)) << r.err;
      }
      EXPECT_TRUE(d.files().empty());
    }
  }
  EXPECT_TRUE(fewer_threads_seen);
}

TEST(BatchFailures, ControlCharactersInTheCommandLineStayOnOneLine) {
  TempDir d;
  const TempDir errs;
  const std::vector<std::vector<std::string>> lines = {
      {"--bad\nname", "-o", d / "a.pcx"},
      {"--size", "8\nx8", "-o", d / "a.pcx"},
      {"--size", "8x8", "-o", d / "a\nb.gif"},
      {d / "no\rsuch.prx", "-o", d / "a.pcx"},
  };
  for (const auto& args : lines) {
    const Outcome r = run(args, errs / "err");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_TRUE(r.err.find("\\n") != std::string::npos || r.err.find("\\r") != std::string::npos) << r.err;
  }
  EXPECT_TRUE(d.files().empty());
}

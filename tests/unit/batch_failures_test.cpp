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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "fractal/deep_state.h"
#include "fractal/route.h"
#include "render_process.h"
#include "test_files.h"

namespace {

// RLIM_INFINITY means that start_render leaves the limit alone, so the child inherits the
// runner's.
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
      // The second waitpid blocks until the killed child is reaped. A hang thus shows up as signal
      // SIGKILL with code -1, which fails the exit code checks.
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
  // Empty text fails on the prefix, before size() - 1 could wrap around. Text without a newline
  // fails too, since find then gives npos.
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
  // Opening a FIFO without a writer blocks, and /dev/zero has no end, so only a check of the file
  // type can answer within a second. The braced list needs one element type, hence std::string
  // around the literal.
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

// An interrupt while the pixels (or the reference orbit) run ends the
// render at once on every route: views that take minutes, on pixels that
// never end (or on many that end quickly where the formula converges).
TEST(BatchFailures, AnInterruptStopsTheRenderAtOnceOnEveryRoute) {
  const struct {
    Route route;
    const char* size;
    const char* maxit;
    std::vector<std::string> view;
  } cases[] = {
      {Route::Doubles, "3000x3000", "20000", {"--formula", "1"}},
      {Route::TwoDouble, "64x48", "2000000000", {"--formula", "4", "--magnification", "1e19", "--center", "0.01,0.01"}},
      {Route::Perturbation, "64x48", "2000000000",
       {"--formula", "3", "--magnification", "1e40", "--center", "0.01,0.01"}},
      {Route::Perturbation, "3000x3000", "2000",
       {"--formula", "18", "--magnification", "1e40", "--center", "0.01,0.01"}},
      {Route::Mpfr, "400x300", "2000", {"--formula", "5", "--magnification", "1e60", "--center", "0.01,0.01", "--mpfr"}},
  };
  const TempDir errs;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--quiet", "--threads", "2", "--size", c.size, "--maxit", c.maxit};
    args.insert(args.end(), c.view.begin(), c.view.end());
    SCOPED_TRACE(args[7] + " " + args[8] + " " + route_name(c.route));
    {
      // The route the view takes, as the program chooses it.
      std::vector<const char*> argv = {"kelvo-render"};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back("-o");
      argv.push_back("x.pcx");
      BatchOptions o;
      std::string error;
      ASSERT_TRUE(parse_batch_args(static_cast<int>(argv.size()), argv.data(), o, error)) << error;
      FractalState s;
      batch_start_state(s);
      apply_batch_options(s, o);
      ASSERT_EQ(render_route(s), c.route);
    }
    TempDir d;
    args.insert(args.end(), {"-o", d / "big.pcx"});
    const Child child = start_render(args, errs / "err");
    const auto t0 = std::chrono::steady_clock::now();
    while (!has_temporary(d) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(has_temporary(d));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well under way
    kill(child.pid, SIGINT);
    const Outcome r = finish(child, 30);
    std::printf("[ figure ] %s: ended %.1f ms after SIGINT (polled every 5 ms)\n", route_name(c.route),
                r.seconds * 1e3);
    EXPECT_EQ(r.signal, SIGINT) << "code " << r.code << ": " << r.err;
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_FALSE(has_temporary(d));
    EXPECT_TRUE(d.files().empty());
  }
}

TEST(BatchFailures, ConcurrentSaversOfOneNameLeaveTheWholePairOfOneOfThem) {
  // Several kelvo-render at once with different --maxit and one -o: each
  // ends with 0 and says nothing, and the pair left is one run's whole.
  const struct {
    const char* ext;
    int savers;
    int rounds;
  } cases[] = {{".pcx", 8, 12}, {".png", 12, 8}};
  const TempDir errs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    TempDir refs;
    std::vector<std::string> pictures, params;
    for (int i = 0; i < c.savers; ++i) {
      const std::string out = refs / (std::to_string(i) + c.ext);
      ASSERT_EQ(run({"--quiet", "--size", "40x30", "--maxit", std::to_string(30 + 7 * i), "-o", out}, errs / "ref").code, 0);
      pictures.push_back(read_file(out));
      params.push_back(read_file(refs / (std::to_string(i) + ".prx")));
      for (int j = 0; j < i; ++j) ASSERT_NE(pictures[j], pictures[i]) << "--maxit must tell the pictures apart";
    }
    TempDir d;
    for (int round = 0; round < c.rounds; ++round) {
      std::vector<Child> children;
      for (int i = 0; i < c.savers; ++i)
        children.push_back(start_render({"--quiet", "--threads", "2", "--size", "40x30", "--maxit",
                                         std::to_string(30 + 7 * i), "-o", d / (std::string("o") + c.ext)},
                                        errs / ("err" + std::to_string(i))));
      for (const Child& child : children) {
        const Outcome r = finish(child, 60);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
      }
      const std::string prx = read_file(d / "o.prx");
      const auto which = std::find(params.begin(), params.end(), prx);
      ASSERT_NE(which, params.end()) << "round " << round << ": " << prx;
      EXPECT_EQ(read_file(d / (std::string("o") + c.ext)), pictures[which - params.begin()])
          << "round " << round << ": the picture is not the one of its parameter file";
      EXPECT_EQ(d.files().size(), 2u);
    }
  }
}

TEST(BatchFailures, AnEarlierSaveCutShortIsRepairedAndSaidOnce) {
  // What a kill between the renames leaves: the new picture beside the old
  // parameter file, the old picture kept, the new parameter file still
  // under its temporary name.
  TempDir d;
  const TempDir errs;
  std::ofstream(d / "o.pcx") << "half-saved picture\n";
  std::ofstream(d / "o.keep-Ab12Cd.pcx") << "old picture\n";
  std::ofstream(d / "o.prx") << "old parameters\n";
  ASSERT_EQ(link((d / "o.prx").c_str(), (d / "o.keep-Ab12Cd.prx").c_str()), 0);
  std::ofstream(d / "o.part-Ab12Cd.prx") << "new parameters\n";
  const Outcome first = run({"--quiet", "--size", "40x30", "-o", d / "o.pcx"}, errs / "err");
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.err, "kelvo-render: an earlier save of '" + (d / "o.pcx") +
                           "' was cut short: the files as they were before it are back\n");
  std::vector<std::string> names = d.files();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"o.pcx", "o.prx"}));
  const Outcome second = run({"--quiet", "--size", "40x30", "-o", d / "o.pcx"}, errs / "err");
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.err, "");
}

TEST(BatchFailures, SIGTERMAtAnyMomentAroundTheSaveLeavesTheOldPairOrTheNewOne) {
  // Unforced: the signal comes at moments spread over the end of a short
  // render and its save, to whichever thread the kernel picks.
  const TempDir errs;
  for (const char* ext : {".pcx", ".png"}) {
    SCOPED_TRACE(ext);
    TempDir refs;
    const std::vector<std::string> view = {"--quiet", "--threads", "2", "--size", "160x120"};
    std::vector<std::string> old_args = view, new_args = view;
    old_args.insert(old_args.end(), {"--maxit", "100", "-o", refs / (std::string("old") + ext)});
    new_args.insert(new_args.end(), {"--maxit", "500", "-o", refs / (std::string("new") + ext)});
    ASSERT_EQ(run(old_args, errs / "err").code, 0);
    const Outcome whole = run(new_args, errs / "err");
    ASSERT_EQ(whole.code, 0);
    const std::string old_pic = read_file(refs / (std::string("old") + ext)), old_prx = read_file(refs / "old.prx");
    const std::string new_pic = read_file(refs / (std::string("new") + ext)), new_prx = read_file(refs / "new.prx");
    int old_seen = 0, new_seen = 0;
    const auto kill_after = [&](int k, double delay) {
      TempDir d;
      const std::string out = d / (std::string("o") + ext);
      std::ofstream(out, std::ios::binary) << old_pic;
      std::ofstream(d / "o.prx", std::ios::binary) << old_prx;
      std::vector<std::string> args = view;
      args.insert(args.end(), {"--maxit", "500", "-o", out});
      const Child c = start_render(args, errs / "err");
      // From the start to half as long again as a whole run takes.
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      kill(c.pid, SIGTERM);
      const Outcome r = finish(c, 30);
      const std::string pic = read_file(out), prx = read_file(d / "o.prx");
      const bool was_old = pic == old_pic && prx == old_prx, was_new = pic == new_pic && prx == new_prx;
      EXPECT_TRUE(was_old || was_new) << "run " << k << ": picture " << (pic == new_pic ? "new" : "not new")
                                      << ", parameters " << (prx == new_prx ? "new" : "not new");
      EXPECT_EQ(d.files().size(), 2u) << "run " << k;
      EXPECT_TRUE(r.signal == SIGTERM || (r.code == 0 && was_new)) << r.code << " " << r.err;
      old_seen += was_old;
      new_seen += was_new;
    };
    // From the start to half as long again as a whole run takes.
    for (int k = 0; k < 40; ++k) kill_after(k, whole.seconds * 1.5 * k / 40);
    // A machine busier than during the whole run slows every run: later
    // moments until one has finished, and the start again for the old pair.
    for (int k = 40; k < 80 && new_seen == 0; ++k) kill_after(k, whole.seconds * (1.5 + 0.5 * (k - 39)));
    for (int k = 80; k < 90 && old_seen == 0; ++k) kill_after(k, 0.0);
    // The moments cover both sides of the commit.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
  }
}

TEST(BatchFailures, FileSizeLimitIsAWriteFailure) {
  // Bytes: each picture is larger; the PNG's bands are packed on threads.
  const struct {
    // Even at one byte a pixel, 400x400 takes 160000 bytes, eight times the limit set below.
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
    // A write past the limit raises SIGXFSZ, which kills by default, and start_render has restored
    // that default. EFBIG can be reported only if the program catches, blocks or ignores the
    // signal.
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
  // Rendered without limits; a render with fewer threads must match it byte for byte.
  const std::string want = read_file(ref / "a.pcx");
  bool fewer_threads_seen = false;
  // From too little to load the program to enough for a few threads. The
  // smallest limit still holds the program's own file: below that the
  // kernel, not the loader, ends the exec (with SIGSEGV, as for any binary).
  struct stat bin_stat {};
  ASSERT_EQ(stat(KELVO_RENDER_BIN, &bin_stat), 0);
  // In KiB: a binary of 2097152 bytes gives 2048 + 1000 = 3048.
  const rlim_t too_little = static_cast<rlim_t>(bin_stat.st_size) / 1024 + 1000;
  // With the common 8 MiB of stack per thread, 64 threads want 512 MiB, far above even the largest
  // limit here.
  for (rlim_t kib : {too_little, rlim_t{20000}, rlim_t{40000}, rlim_t{80000}, rlim_t{160000}}) {
    SCOPED_TRACE(kib);
    TempDir d;
    Limits lim;
    lim.address_space = kib * 1024;
    const Outcome r = run({"--quiet", "--threads", "64", "--size", "200x150", "-o", d / "a.pcx"}, errs / "err", lim);
    // An uncaught std::bad_alloc would end in SIGABRT and be caught here.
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
  // At least one limit has to fall where the program starts but not all its threads do. If its
  // memory needs change, adjust the list above.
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
    // one_line looks only at '\n', so a raw carriage return needs its own check. The next line
    // wants the escaped form, a backslash and a letter, so dropping the character is not enough.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_TRUE(r.err.find("\\n") != std::string::npos || r.err.find("\\r") != std::string::npos) << r.err;
  }
  EXPECT_TRUE(d.files().empty());
}

namespace {

// A wide poster that runs long: stopped by SIGINT after `seconds` unless
// it ends first; how it ended, and its peak resident memory.
struct Measured {
  Outcome o;
  long peak_kib = 0;
  bool interrupted = false;
};
Measured run_wide_poster(const std::string& threads, const std::string& out, const std::string& err_path,
                         double seconds, Limits lim = {}) {
  const Child c = start_render({"--threads", threads, "--quiet", "--size", "1000000x1000000", "--supersample", "16",
                                "-o", out},
                               err_path, lim);
  Measured m;
  int status = 0;
  rusage ru{};
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    if (wait4(c.pid, &status, WNOHANG, &ru) == c.pid) break;
    if (!m.interrupted && std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > seconds) {
      kill(c.pid, SIGINT);
      m.interrupted = true;
      wait4(c.pid, &status, 0, &ru);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) m.o.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) m.o.signal = WTERMSIG(status);
  m.o.err = read_file(err_path);
  m.peak_kib = ru.ru_maxrss;
  return m;
}

}  // namespace

// Workers whose allocations fail under an address-space limit: the render
// ends with exit 2 and one line saying "not enough memory", or runs on within
// the limit; it never aborts, and leaves no file behind.
TEST(BatchFailures, WorkersOutOfMemoryEndWithOneLineNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  const TempDir errs;
  for (const char* threads : {"4", "64"}) {
    SCOPED_TRACE(threads);
    TempDir d;
    Limits lim;
    lim.address_space = rlim_t{500000} * 1024;
    const Measured m = run_wide_poster(threads, d / "o.png", errs / "err", 3, lim);
    if (m.interrupted) {
      // Ended by the interrupt (through its handler, after the cleanup).
      EXPECT_TRUE(m.o.signal == SIGINT || m.o.code != 0) << m.o.code << " " << m.o.signal;
      EXPECT_NE(m.o.signal, SIGABRT);
      EXPECT_EQ(m.o.err.find("internal error"), std::string::npos) << m.o.err;
    } else {
      // A worker's failure, or the main thread's own (its PNG packing).
      EXPECT_EQ(m.o.code, 2) << m.o.err;
      EXPECT_TRUE(one_line(m.o.err)) << m.o.err;
      EXPECT_NE(m.o.err.find("not enough memory"), std::string::npos) << m.o.err;
    }
    EXPECT_TRUE(d.files().empty());
  }
}

// The memory of a poster does not grow with the threads: a million pixels
// wide at 16 x 16 samples stays within 1 GiB on 16 threads.
TEST(BatchFailures, WidePosterMemoryIsBoundedWhateverTheThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory is not the program's";
#endif
  const TempDir errs;
  TempDir d;
  const Measured m = run_wide_poster("16", d / "o.png", errs / "err", 3);
  EXPECT_TRUE(m.interrupted) << m.o.err;
  EXPECT_GT(m.peak_kib, 0);
  EXPECT_LE(m.peak_kib, 1024L * 1024) << m.peak_kib << " KiB";
  EXPECT_TRUE(d.files().empty());
}

// A parameter file over the reader's limit is refused, not rendered from
// its first part.
TEST(BatchFailures, AParameterFileOverTheLimitIsRefused) {
  TempDir d;
  const std::string prx = d / "big.prx";
  {
    std::ofstream out(prx, std::ios::binary);
    std::string blank(1 << 20, '\n');
    for (int k = 0; k < 65; ++k) out << blank;
  }
  const Outcome r = run({"--quiet", prx, "-o", d / "o.pcx"}, d / "err");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(one_line(r.err)) << r.err;
  EXPECT_NE(r.err.find("the file is too large"), std::string::npos) << r.err;
  EXPECT_FALSE(has_temporary(d));
  EXPECT_NE(access((d / "o.pcx").c_str(), F_OK), 0);
}

// kelvo-render refuses the views the explorer refuses, naming the line.
TEST(BatchFailures, UnsoundViewLinesAreRefusedWithTheLineNamed) {
  TempDir d;
  ASSERT_EQ(run({"--quiet", "--size", "32x24", "-o", d / "a.pcx"}, d / "err").code, 0);
  const std::string good = read_file(d / "a.prx");
  const struct {
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"Left ", "nan", "line 5 is not a finite number"},
      {"Bottom ", "inf", "line 8 is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::istringstream in(good);
    std::string text;
    for (std::string line; std::getline(in, line);)
      text += (line.rfind(c.key, 0) == 0 ? line.substr(0, line.find('=') + 1) + " " + c.value : line) + "\n";
    {
      std::ofstream out(d / "bad.prx");
      out << text;
    }
    const Outcome r = run({"--quiet", d / "bad.prx", "-o", d / "b.pcx"}, d / "err");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

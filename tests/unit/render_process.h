// kelvo-render run as a process by the tests: its command line, its
// stdout thrown away and its stderr into a file, and how it ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

extern char** environ;

// kelvo-render's argv: the program, then args. It points into its own
// strings, so it is neither copied nor moved.
struct RenderArgv {
  std::string bin = KELVO_RENDER_BIN;
  std::vector<std::string> args;
  std::vector<char*> argv;
  explicit RenderArgv(const std::vector<std::string>& a) : args(a) {
    argv.push_back(bin.data());
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  RenderArgv(const RenderArgv&) = delete;
  RenderArgv& operator=(const RenderArgv&) = delete;
};

struct Outcome {
  int code = -1;   // exit code, or -1
  int signal = 0;  // the signal that ended it
  std::string err;
  double seconds = 0;
};

// Starts kelvo-render with args, stdout to /dev/null and stderr to
// err_path; -1 when it does not start.
inline pid_t spawn_render(const std::vector<std::string>& args, const std::string& err_path) {
  RenderArgv a(args);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // As a program started in the foreground: a shell starting the tests in
  // the background leaves SIGINT and SIGQUIT ignored, which kelvo-render
  // would keep.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dflt;
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGINT);
  sigaddset(&dflt, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, a.bin.c_str(), &fa, &attr, a.argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs kelvo-render with args to its end: the exit code and stderr.
inline Outcome run_render(const std::vector<std::string>& args, const std::string& err_path) {
  Outcome r;
  const pid_t pid = spawn_render(args, err_path);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.err = read_file(err_path);
  return r;
}

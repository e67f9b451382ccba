#include "panel/core/file_pair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "panel/core/text_format.h"

// ---------------------------------------------------------------------------
// The registry of names a fatal signal must clean up. Plain arrays and
// atomics only: the handler may use nothing else.
namespace {

enum SlotKind : int {
  kFree = 0,
  kTaken,       // being filled in
  kUnlink,      // remove `path`
  kRenameBack,  // rename `path` (a kept copy) back to `target`, then remove `path`
};

constexpr int kSlots = 16;
constexpr std::size_t kSlotPath = 4096;

struct Slot {
  std::atomic<int> kind{kFree};
  char path[kSlotPath];
  char target[kSlotPath];
};

Slot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int take_slot(const std::string& path) {
  if (path.size() >= kSlotPath) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int expected = kFree;
    if (g_slots[k].kind.compare_exchange_strong(expected, kTaken)) {
      std::memcpy(g_slots[k].path, path.c_str(), path.size() + 1);
      g_slots[k].target[0] = '\0';
      g_slots[k].kind.store(kUnlink);
      return k;
    }
  }
  return -1;
}

// From now on a signal puts `slot`'s kept copy back over `target`.
void slot_rename_back(int slot, const std::string& target) {
  if (slot < 0 || target.size() >= kSlotPath) return;
  g_slots[slot].kind.store(kTaken);
  std::memcpy(g_slots[slot].target, target.c_str(), target.size() + 1);
  g_slots[slot].kind.store(kRenameBack);
}

// From now on a signal removes `path` (the new file put where none was).
void slot_unlink(int slot, const std::string& path) {
  if (slot < 0 || path.size() >= kSlotPath) return;
  g_slots[slot].kind.store(kTaken);
  std::memcpy(g_slots[slot].path, path.c_str(), path.size() + 1);
  g_slots[slot].kind.store(kUnlink);
}

void release_slot(int& slot) {
  if (slot >= 0) g_slots[slot].kind.store(kFree);
  slot = -1;
}

// Async-signal-safe.
void clean_up_slots() {
  for (Slot& s : g_slots) {
    const int kind = s.kind.exchange(kFree);
    if (kind == kUnlink) {
      ::unlink(s.path);
    } else if (kind == kRenameBack) {
      ::rename(s.path, s.target);
      ::unlink(s.path);  // when both were one file already, rename did nothing
    }
  }
}

constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
struct sigaction g_previous[65];

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // The kernel sends SIGXFSZ as from ourselves when our write passes the
  // file size limit; the write then fails with EFBIG and is reported.
  if (sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  const int saved = errno;
  clean_up_slots();
  // The previous action (by default: end the process) runs once this
  // handler returns and the signal is unblocked.
  if (sig > 0 && sig < 65) sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
  errno = saved;
}

std::string system_reason(int error) { return std::strerror(error); }

// A name no one else picks: the process, a counter and the clock.
std::string random_part() {
  static std::atomic<unsigned long long> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long x = static_cast<unsigned long long>(ts.tv_nsec) ^
                         (static_cast<unsigned long long>(getpid()) << 32) ^
                         (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 32;
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'x');
  for (char& ch : s) {
    ch = alphabet[x % 62];
    x /= 62;
  }
  return s;
}

// A name beside `target`, in its folder, with `tag` and a random part:
// "PIC.part-Ab12Cd.pcx" for "PIC.pcx". A last name too long for the folder
// gets a short hidden one.
std::string sibling_name(const std::string& target, const char* tag) {
  const std::size_t slash = target.rfind('/');
  const std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string dir = target.substr(0, base_at);
  const std::string base = target.substr(base_at);
  std::string ext;
  std::string stem = base;
  if (base.size() > 4 && base[base.size() - 4] == '.') {
    ext = base.substr(base.size() - 4);
    stem = base.substr(0, base.size() - 4);
  }
  std::string name = stem + "." + tag + "-" + random_part() + ext;
  if (name.size() > 200) name = std::string(".kelvo-") + tag + "-" + random_part();
  return dir + name;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void flush_folder(const std::string& path) {
  const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the renames reach the disk; a folder that cannot be flushed loses nothing now
  ::close(fd);
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// ---------------------------------------------------------------------------

int FileOps::create(const char* path, mode_t mode) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}
ssize_t FileOps::write(int fd, const void* data, std::size_t n) { return ::write(fd, data, n); }
int FileOps::flush(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::link(const char* from, const char* to) { return ::link(from, to); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

std::string not_regular_reason(mode_t mode) {
  if (S_ISREG(mode)) return "";
  const char* what = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string("it is not a regular file (") + what + ")";
}

const char* pair_step_name(PairStep step) {
  switch (step) {
    case PairStep::None: return "none";
    case PairStep::Check: return "check";
    case PairStep::Create: return "create";
    case PairStep::Write: return "write";
    case PairStep::Flush: return "flush";
    case PairStep::Close: return "close";
    case PairStep::Keep: return "keep";
    case PairStep::FirstRename: return "first rename";
    case PairStep::SecondRename: return "second rename";
  }
  return "?";
}

std::string PairResult::message() const {
  return "cannot write '" + escape_controls(failed_path) + "': " + escape_controls(why);
}

// ---------------------------------------------------------------------------

bool PairSink::drain() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ops_.write(fd_, buf_ + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      failed_ = true;
      why_ = system_reason(error_);
      return false;
    }
    if (n == 0) {  // no progress and no reason: call it a full disk
      error_ = ENOSPC;
      failed_ = true;
      why_ = system_reason(error_);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return true;
}

bool PairSink::write(const void* data, std::size_t n) {
  if (failed_) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const std::size_t room = sizeof buf_ - used_;
    const std::size_t k = n < room ? n : room;
    std::memcpy(buf_ + used_, p, k);
    used_ += k;
    p += k;
    n -= k;
    if (used_ == sizeof buf_ && !drain()) return false;
  }
  return true;
}

void PairSink::fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  error_ = 0;
  why_ = why;
}

// ---------------------------------------------------------------------------

FilePairWriter::~FilePairWriter() { abandon(); }

void FilePairWriter::fail(PairResult& r, PairStep step, int error, const std::string& path) {
  r.ok = false;
  r.step = step;
  r.error = error;
  r.failed_path = path;
  if (error) r.why = system_reason(error);
}

void FilePairWriter::abandon() {
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    if (f.fd >= 0) ops_.close(f.fd);
    f.fd = -1;
    if (!f.temp.empty()) ops_.unlink(f.temp.c_str());
    f.temp.clear();
    release_slot(f.temp_slot);
    if (!f.keep.empty()) ops_.unlink(f.keep.c_str());
    f.keep.clear();
    release_slot(f.keep_slot);
    release_slot(f.new_slot);
  }
  count_ = 0;
}

// An existing target must be a regular file that we may write; its mode
// carries over to the new file. A symbolic link is replaced as a name (and
// kept like a file), never written through.
bool FilePairWriter::check_target(File& f, PairResult& r) {
  f.existed = false;
  f.mode = new_file_mode();
  struct stat st{};
  if (::lstat(f.target.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    fail(r, PairStep::Check, errno, f.target);
    return false;
  }
  f.existed = true;
  if (S_ISLNK(st.st_mode) && ::stat(f.target.c_str(), &st) != 0) return true;  // a link to nothing
  const std::string special = not_regular_reason(st.st_mode);
  if (!special.empty()) {
    fail(r, PairStep::Check, 0, f.target);
    r.why = special;
    return false;
  }
  // A file the user made read-only stays protected, as writing in place would.
  if (::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(r, PairStep::Check, errno, f.target);
    return false;
  }
  f.mode = st.st_mode & 07777;
  return true;
}

bool FilePairWriter::create_temp(File& f, PairResult& r) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = sibling_name(f.target, "part");
    // Registered before it exists, so that no signal can leave it behind.
    f.temp_slot = take_slot(name);
    if (f.temp_slot < 0) {
      fail(r, PairStep::Create, ENAMETOOLONG, f.target);
      return false;
    }
    const int fd = ops_.create(name.c_str(), 0600);
    if (fd < 0) {
      const int err = errno;
      release_slot(f.temp_slot);
      if (err == EEXIST) continue;
      fail(r, PairStep::Create, err, f.target);
      return false;
    }
    f.fd = fd;
    f.temp = name;
    ::fchmod(fd, f.mode);  // left at 0600 when it cannot be set: nothing is lost
    return true;
  }
  fail(r, PairStep::Create, EEXIST, f.target);
  return false;
}

PairResult FilePairWriter::begin(const std::string& picture_path, const std::string& params_path) {
  abandon();
  PairResult r;
  files_[0] = File{};
  files_[1] = File{};
  files_[0].target = picture_path;
  files_[1].target = params_path;
  const int count = params_path.empty() ? 1 : 2;
  for (int k = 0; k < count; ++k)
    if (!check_target(files_[k], r)) return r;
  for (int k = 0; k < count; ++k) {
    count_ = k + 1;
    if (!create_temp(files_[k], r)) {
      abandon();
      return r;
    }
  }
  r.ok = true;
  return r;
}

// Flush and close; the file's own errors are the file's.
bool FilePairWriter::finish_file(File& f, PairResult& r) {
  while (ops_.flush(f.fd) != 0) {
    if (errno == EINTR) continue;
    fail(r, PairStep::Flush, errno, f.target);
    return false;
  }
  const int fd = f.fd;
  f.fd = -1;
  if (ops_.close(fd) != 0 && errno != EINTR) {
    fail(r, PairStep::Close, errno, f.target);
    return false;
  }
  return true;
}

// A second name for the existing target, so that it can be put back.
bool FilePairWriter::keep_old(File& f, int& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = sibling_name(f.target, "keep");
    f.keep_slot = take_slot(name);  // before it exists, as for the temporary files
    if (f.keep_slot < 0) {
      error = ENAMETOOLONG;
      return false;
    }
    if (ops_.link(f.target.c_str(), name.c_str()) != 0) {
      error = errno;
      release_slot(f.keep_slot);
      if (error == EEXIST) continue;
      return false;
    }
    f.keep = name;
    return true;
  }
  error = EEXIST;
  return false;
}

PairResult FilePairWriter::commit(const PictureWriter& picture, const std::string& params_text) {
  return commit_with(picture, [&params_text] { return params_text; });
}

PairResult FilePairWriter::commit_with(const PictureWriter& picture,
                                       const std::function<std::string()>& params_text_after) {
  PairResult r;
  if (count_ == 0 || files_[0].fd < 0) {
    fail(r, PairStep::Create, EBADF, files_[0].target);
    return r;
  }
  // 2. Both files complete and on the disk under their temporary names.
  {
    PairSink sink(ops_, files_[0].fd);
    picture(sink);
    if (!sink.failed()) sink.drain();
    if (sink.failed()) {
      fail(r, PairStep::Write, sink.error_, files_[0].target);
      if (!sink.error_) r.why = sink.why_;
      abandon();
      return r;
    }
  }
  if (!finish_file(files_[0], r)) {
    abandon();
    return r;
  }
  if (count_ == 2) {
    const std::string params_text = params_text_after();
    PairSink sink(ops_, files_[1].fd);
    sink.write(params_text.data(), params_text.size());
    if (!sink.failed()) sink.drain();
    if (sink.failed()) {
      fail(r, PairStep::Write, sink.error_, files_[1].target);
      abandon();
      return r;
    }
    if (!finish_file(files_[1], r)) {
      abandon();
      return r;
    }
  }

  // 3. The targets may have changed while we rendered and wrote.
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    const mode_t mode = f.mode;
    if (!check_target(f, r)) {
      abandon();
      return r;
    }
    f.mode = mode;
  }
  bool restorable[2] = {true, true};
  int keep_error[2] = {0, 0};
  for (int k = 0; k < count_; ++k)
    if (files_[k].existed && !keep_old(files_[k], keep_error[k])) restorable[k] = false;
  if (count_ == 2 && !restorable[0] && !restorable[1]) {
    fail(r, PairStep::Keep, keep_error[0], files_[0].target);
    abandon();
    return r;
  }

  // 4. The one that cannot be put back goes last.
  int order[2] = {0, 1};
  if (count_ == 2 && !restorable[0]) std::swap(order[0], order[1]);

  // A signal must find, at every moment, how to undo what is in place: the
  // way back is set before each rename and taken away only after it.
  auto put_in_place = [&](File& f) {
    if (!f.keep.empty())
      slot_rename_back(f.keep_slot, f.target);
    else if (!f.existed)
      f.new_slot = take_slot(f.target);  // none was there: the new file goes
    if (ops_.rename(f.temp.c_str(), f.target.c_str()) == 0) {
      f.temp.clear();
      release_slot(f.temp_slot);
      return true;
    }
    const int err = errno;
    if (f.keep_slot >= 0) slot_unlink(f.keep_slot, f.keep);
    release_slot(f.new_slot);
    errno = err;
    return false;
  };

  File& first = files_[order[0]];
  if (!put_in_place(first)) {
    fail(r, PairStep::FirstRename, errno, first.target);
    abandon();
    return r;
  }
  if (count_ == 2) {
    File& second = files_[order[1]];
    if (!put_in_place(second)) {
      fail(r, PairStep::SecondRename, errno, second.target);
      // 5. Put back what the first rename replaced.
      bool back = true;
      if (!first.keep.empty()) {
        back = ops_.rename(first.keep.c_str(), first.target.c_str()) == 0;
        // Put back, or the new file stays and the old one under its kept name.
        if (!back) r.kept_old = first.keep;
        first.keep.clear();
        release_slot(first.keep_slot);
      } else if (!first.existed) {
        back = ops_.unlink(first.target.c_str()) == 0;
      }
      release_slot(first.new_slot);
      // (The first is never one without a kept copy: that one goes last.)
      if (!back) (order[0] == 0 ? r.picture_saved : r.params_saved) = true;
      abandon();
      return r;
    }
  }
  for (int k = 0; k < count_; ++k) release_slot(files_[k].new_slot);

  // 6. Done: the kept copies go.
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    if (!f.keep.empty()) ops_.unlink(f.keep.c_str());
    f.keep.clear();
    release_slot(f.keep_slot);
  }
  flush_folder(files_[0].target);
  if (count_ == 2 && folder_of(files_[1].target) != folder_of(files_[0].target)) flush_folder(files_[1].target);
  count_ = 0;
  r.ok = true;
  r.picture_saved = true;
  r.params_saved = !files_[1].target.empty();
  return r;
}

PairResult write_file_pair(const std::string& picture_path, const PictureWriter& picture,
                           const std::string& params_path, const std::string& params_text, FileOps& ops) {
  FilePairWriter w(ops);
  PairResult r = w.begin(picture_path, params_path);
  if (!r.ok) return r;
  return w.commit(picture, params_text);
}

void remove_temporaries_on_fatal_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kFatalSignals) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;  // nohup and the like
    g_previous[sig] = old;
    struct sigaction sa{};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void clean_up_temporaries() { clean_up_slots(); }

int register_temporary(const std::string& path) { return take_slot(path); }

void release_temporary(int& slot) { release_slot(slot); }

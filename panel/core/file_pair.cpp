#include "panel/core/file_pair.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "panel/core/text_format.h"

// ---------------------------------------------------------------------------
// The registry of names a fatal signal must clean up. Plain arrays and
// atomics only: the handler may use nothing else.
namespace {

enum SlotKind : int {
  kFree = 0,
  kTaken,       // being filled in
  kRemovePart,  // remove `path` (a temporary file)
  kRemoveMark,  // remove `path` (a kept copy not yet needed, a mark)
  kRenameBack,  // unless its group committed, `path` (a kept copy) goes back to `target`
  kRemoveNew,   // unless its group committed, `target` (put where none was) goes
  kLock,        // `path` is the pair's lock file, `fd` open on it: removed while it is ours
};

constexpr int kSlots = 32;
constexpr std::size_t kSlotPath = 4096;

struct Slot {
  std::atomic<int> kind{kFree};
  std::atomic<int> group{-1};
  std::atomic<int> order{0};        // which file of its save: the second is undone first
  std::atomic<bool> aside{false};   // the target first goes back to `part`: it may be the new file
  std::atomic<int> fd{-1};
  char path[kSlotPath];
  char target[kSlotPath];
  char part[kSlotPath];
};

Slot g_slots[kSlots];

// One save's ways back: a single store to `state` takes them all away.
enum GroupState : int { kGroupFree = 0, kGroupArmed, kGroupCommitted };
constexpr int kGroups = 8;
struct Group {
  std::atomic<int> state{kGroupFree};
  std::atomic<pid_t> owner{0};  // the thread that saves: the handler runs there
};
Group g_groups[kGroups];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the groups");

int take_group() {
  for (int k = 0; k < kGroups; ++k) {
    int expected = kGroupFree;
    if (g_groups[k].state.compare_exchange_strong(expected, kGroupArmed)) {
      g_groups[k].owner.store(gettid());
      return k;
    }
  }
  return -1;
}

void release_group(int& group) {
  if (group >= 0) {
    g_groups[group].owner.store(0);
    g_groups[group].state.store(kGroupFree);
  }
  group = -1;
}

bool fits(const std::string& path) { return path.size() < kSlotPath; }

int take_slot(const std::string& path, int kind) {
  if (!fits(path)) return -1;
  for (int k = 0; k < kSlots; ++k) {
    int expected = kFree;
    if (g_slots[k].kind.compare_exchange_strong(expected, kTaken)) {
      std::memcpy(g_slots[k].path, path.c_str(), path.size() + 1);
      g_slots[k].target[0] = '\0';
      g_slots[k].part[0] = '\0';
      g_slots[k].group.store(-1);
      g_slots[k].aside.store(false);
      g_slots[k].fd.store(-1);
      g_slots[k].kind.store(kind);
      return k;
    }
  }
  return -1;
}

// Arms `slot` (kRenameBack: its path is the kept copy; kRemoveNew) for
// `target`, which `part` is about to replace. Everything is in place
// before the kind says so.
void slot_arm(int slot, int kind, const std::string& target, const std::string& part, int group, int order) {
  if (slot < 0 || !fits(target) || !fits(part)) return;
  std::memcpy(g_slots[slot].target, target.c_str(), target.size() + 1);
  std::memcpy(g_slots[slot].part, part.c_str(), part.size() + 1);
  g_slots[slot].group.store(group);
  g_slots[slot].order.store(order);
  g_slots[slot].aside.store(true);
  g_slots[slot].kind.store(kind);
}

void slot_set_kind(int slot, int kind) {
  if (slot >= 0) g_slots[slot].kind.store(kind);
}

void release_slot(int& slot) {
  if (slot >= 0) g_slots[slot].kind.store(kFree);
  slot = -1;
}

bool armed(const Slot& s, int kind) {
  if (kind != kRenameBack && kind != kRemoveNew) return false;
  const int g = s.group.load();
  return !(g >= 0 && g < kGroups && g_groups[g].state.load() == kGroupCommitted);
}

// The lock file goes when we hold its lock (or could take it: no one
// holds it) and the name is still its: a save that opened it meanwhile
// finds the name gone after its flock and opens the new one.
void remove_lock_if_ours(const Slot& s) {
  const int fd = s.fd.load();
  struct stat held{}, named{};
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0) return;
  if (::lstat(s.path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) ::unlink(s.path);
}

// Async-signal-safe. In an order that a kill at any moment of it leaves a
// state the next save reads right (repair_pair_leftovers): the files put
// in place go back under their temporary names, the second first, and the
// old ones back; then the kept copies and marks go; last the temporary
// files.
void clean_up_slots() {
  for (int order = 1; order >= 0; --order)
    for (Slot& s : g_slots) {
      const int kind = s.kind.load();
      if (!armed(s, kind) || s.order.load() != order) continue;
      if (s.aside.load()) ::rename(s.target, s.part);
      if (kind == kRenameBack)
        ::rename(s.path, s.target);
      else if (!s.aside.load())
        ::unlink(s.target);
    }
  for (Slot& s : g_slots) {
    const int kind = s.kind.load();
    if (kind == kRenameBack || kind == kRemoveMark) ::unlink(s.path);  // a kept link of the old file itself stays until here
  }
  for (Slot& s : g_slots) {
    const int kind = s.kind.load();
    if (kind == kRemovePart) ::unlink(s.path);
    if (kind == kLock) remove_lock_if_ours(s);
    if (armed(s, kind) && s.aside.load()) ::unlink(s.part);
    if (kind != kFree && kind != kTaken) s.kind.store(kFree);
  }
}

// A signal taken by another thread (a worker of the render) is passed to
// the thread that saves, so that the clean-up never runs beside the save.
bool pass_to_saving_thread(int sig) {
  const pid_t self = gettid();
  for (Group& g : g_groups) {
    if (g.state.load() == kGroupFree) continue;
    const pid_t owner = g.owner.load();
    if (owner != 0 && owner != self && tgkill(getpid(), owner, sig) == 0) return true;
  }
  return false;
}

constexpr int kFatalSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                 SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
struct sigaction g_previous[65];

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // The kernel sends SIGXFSZ as from ourselves when our write passes the
  // file size limit; the write then fails with EFBIG and is reported.
  if (sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  const int saved = errno;
  if (pass_to_saving_thread(sig)) {
    errno = saved;
    return;
  }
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

// "PIC" and ".pcx" for "PIC.pcx": the last four characters when they are
// a dot and three more, as the stem rule cuts them.
void split_name(const std::string& base, std::string& stem, std::string& ext) {
  stem = base;
  ext.clear();
  if (base.size() > 4 && base[base.size() - 4] == '.') {
    ext = base.substr(base.size() - 4);
    stem = base.substr(0, base.size() - 4);
  }
}

std::string dir_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string base_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Long names get short hidden ones that no repair can tie to a target.
constexpr std::size_t kLongestSibling = 200;

// A name beside `target`, in its folder, with `tag` and the save's token:
// "PIC.part-Ab12Cd.pcx" for "PIC.pcx".
std::string sibling_name(const std::string& target, const char* tag, const std::string& token) {
  std::string stem, ext;
  split_name(base_part(target), stem, ext);
  std::string name = stem + "." + tag + "-" + token + ext;
  if (name.size() > kLongestSibling) name = std::string(".kelvo-") + tag + "-" + token + random_part();
  return dir_part(target) + name;
}

// The lock of the pair whose parameter file (or picture, without one) is
// `path`: "PIC.kelvo-lock" beside "PIC.prx", shared by PIC.pcx and PIC.png.
std::string lock_name(const std::string& path) {
  std::string stem, ext;
  split_name(base_part(path), stem, ext);
  std::string name = stem + ".kelvo-lock";
  if (name.size() > kLongestSibling) {
    unsigned long long h = 1469598103934665603ULL;  // FNV-1a of the stem
    for (unsigned char c : stem) h = (h ^ c) * 1099511628211ULL;
    name = ".kelvo-lock-" + std::to_string(h);
  }
  return dir_part(path) + name;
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

// ---------------------------------------------------------------------------
// The pair's lock and what a killed save left.
namespace {

// An flock on `path`, created when missing; -1 when the folder takes no
// lock (the save then goes on unlocked, and repairs nothing). Every holder
// removes the name before it lets go, so a lock taken on a name already
// removed is taken again on the new one.
// The fatal signals wait while this thread makes or removes the lock file
// and notes it: a signal delivered as the open returns would find no note.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

int acquire_lock(const std::string& path, int slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd;
    {
      SignalsHeld held;
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0 && slot >= 0) g_slots[slot].fd.store(fd);
    }
    if (fd < 0) return -1;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat held{}, named{};
    const bool ok = rc == 0 && ::fstat(fd, &held) == 0;
    if (ok && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return fd;
    {
      SignalsHeld held;
      if (slot >= 0) g_slots[slot].fd.store(-1);
      ::close(fd);
    }
    if (!ok) return -1;
  }
  return -1;
}

// The lock is let go of (its slot freed first, then the name removed).
void release_lock(int& fd, int& slot, const std::string& path) {
  SignalsHeld held;
  release_slot(slot);
  if (fd >= 0) {
    ::unlink(path.c_str());
    ::close(fd);
  }
  fd = -1;
}

// The lock as a scope, its name registered for the signal handlers before
// it may be created.
struct ScopedLock {
  int fd = -1;
  int slot = -1;
  std::string path;
  explicit ScopedLock(const std::string& p) : path(p) {
    slot = take_slot(path, kLock);
    fd = acquire_lock(path, slot);
  }
  ~ScopedLock() { release_lock(fd, slot, path); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
};

// One name a save makes beside a target: "STEM.TAG-TOKEN.ext".
struct Leftover {
  std::string path;
  char tag = 0;  // 'p' a temporary file, 'k' a kept old file, 'n' the mark of a missing target
  std::string token;
  std::string target;
  bool params = false;  // beside the parameter file
};

bool parse_leftover(const std::string& dir, const std::string& base, const std::string& stem, Leftover& l) {
  if (base.size() < stem.size() + 12 || base.compare(0, stem.size(), stem) != 0 || base[stem.size()] != '.')
    return false;
  const std::string rest = base.substr(stem.size() + 1);
  if (rest.compare(0, 5, "part-") == 0)
    l.tag = 'p';
  else if (rest.compare(0, 5, "keep-") == 0)
    l.tag = 'k';
  else if (rest.compare(0, 5, "none-") == 0)
    l.tag = 'n';
  else
    return false;
  l.token = rest.substr(5, 6);
  for (char c : l.token)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  const std::string ext = rest.substr(11);
  if (!ext.empty() && !(ext.size() == 4 && ext[0] == '.')) return false;
  l.path = dir + base;
  l.target = dir + stem + ext;
  l.params = ext == ".prx";
  return true;
}

// The leftovers of one save (one token).
struct LeftoverSave {
  std::vector<Leftover> files;
  std::vector<int> held;  // flocks taken on its temporary files: no one writes them
  bool alive = false;     // a running save holds one of them, or they are not ours
  const Leftover* find(char tag, bool params) const {
    for (const Leftover& l : files)
      if (l.tag == tag && l.params == params) return &l;
    return nullptr;
  }
  const Leftover* mark(bool params) const {
    const Leftover* k = find('k', params);
    return k ? k : find('n', params);
  }
};

bool is_missing(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A temporary file whose flock we can take belongs to no running save.
bool take_if_dead(const Leftover& l, LeftoverSave& save) {
  struct stat st{};
  if (::lstat(l.path.c_str(), &st) != 0) return false;
  if (l.tag != 'p') return S_ISREG(st.st_mode) || (l.tag == 'k' && S_ISLNK(st.st_mode));
  if (!S_ISREG(st.st_mode)) return false;
  const int fd = ::open(l.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  save.held.push_back(fd);
  return true;
}

// A kept copy goes back where its target is missing, else it goes; a mark
// goes.
void settle_mark(const Leftover& m, FileOps& ops) {
  if (m.tag == 'k' && is_missing(m.target) && ops.rename(m.path.c_str(), m.target.c_str()) == 0) return;
  ops.unlink(m.path.c_str());
}

// Puts one killed save's names right, in an order that a kill during the
// repair itself leaves a state read the same way. The picture is renamed
// into place first: when its temporary file is gone, while the parameter
// file's is still there and the picture was kept or marked, the picture is
// new and its parameter file old, and the old picture goes back (or the
// new one goes). Every other state holds a whole pair: the old one
// (temporary files still there) or the new one (none left).
bool repair_save(const LeftoverSave& save, FileOps& ops) {
  const Leftover* picture_mark = save.mark(false);
  const bool half_done = picture_mark && !save.find('p', false) && save.find('p', true);
  bool put_back = false;
  if (half_done) {
    if (picture_mark->tag == 'k')
      ops.rename(picture_mark->path.c_str(), picture_mark->target.c_str());
    else
      ops.unlink(picture_mark->target.c_str());
    put_back = true;
  }
  for (const Leftover& l : save.files)
    if (l.tag != 'p' && !(half_done && &l == picture_mark && l.tag == 'k')) settle_mark(l, ops);
  for (bool params : {true, false})
    for (const Leftover& l : save.files)
      if (l.tag == 'p' && l.params == params) ops.unlink(l.path.c_str());
  return put_back;
}

// The names beside the pair's targets, of saves no longer running, put
// right. The caller holds the pair's lock: no running save has kept or
// marked anything now, and none can make a temporary file unseen.
LeftoverRepair repair_locked(const std::string& picture, const std::string& params, FileOps& ops,
                             std::vector<std::string>* tokens_seen = nullptr) {
  LeftoverRepair rep;
  std::vector<std::string> stems;
  for (const std::string* p : {&picture, &params}) {
    if (p->empty()) continue;
    std::string stem, ext;
    split_name(base_part(*p), stem, ext);
    if (std::find(stems.begin(), stems.end(), stem) == stems.end()) stems.push_back(stem);
  }
  const std::string dir = dir_part(picture);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return rep;
  std::map<std::string, LeftoverSave> saves;  // by stem and token
  while (dirent* e = ::readdir(d)) {
    const std::string base = e->d_name;
    for (const std::string& stem : stems) {
      Leftover l;
      if (!parse_leftover(dir, base, stem, l)) continue;
      if (tokens_seen) tokens_seen->push_back(l.token);
      saves[stem + "/" + l.token].files.push_back(l);
    }
  }
  ::closedir(d);

  std::vector<LeftoverSave*> dead;
  for (auto& [key, save] : saves) {
    for (const Leftover& l : save.files)
      if (!take_if_dead(l, save)) save.alive = true;
    // One picture per save: anything else is not of our making.
    const Leftover* pic = save.mark(false);
    if (!pic) pic = save.find('p', false);
    for (const Leftover& l : save.files)
      if (!l.params && pic && l.target != pic->target) save.alive = true;
    if (!save.alive) dead.push_back(&save);
  }
  // Older versions gave each name of one save a token of its own: a lone
  // temporary parameter file (which one save never leaves) with at most
  // one name of each kind among the dead marks them; they are read as one.
  LeftoverSave merged;
  if (dead.size() > 1) {
    bool lone_params_part = false, each_once = true;
    std::map<std::pair<char, bool>, int> kinds;
    for (LeftoverSave* s : dead) {
      if (s->files.size() == 1 && s->files[0].tag == 'p' && s->files[0].params) lone_params_part = true;
      for (const Leftover& l : s->files)
        if (++kinds[{l.tag, l.params}] > 1) each_once = false;
    }
    if (lone_params_part && each_once && !kinds.count({'n', false})) {
      for (LeftoverSave* s : dead) merged.files.insert(merged.files.end(), s->files.begin(), s->files.end());
      dead.assign(1, &merged);
    }
  }
  for (LeftoverSave* s : dead) {
    if (rep.saves == 0) {
      const Leftover* pic = nullptr;
      for (const Leftover& l : s->files)
        if (!l.params) pic = &l;
      rep.name = pic ? pic->target : picture;  // a parameter file's leftovers alone: the pair asked for
    }
    ++rep.saves;
    rep.removed += static_cast<int>(s->files.size());
    if (repair_save(*s, ops)) rep.put_back = true;
  }
  for (auto& [key, save] : saves)
    for (int fd : save.held) ::close(fd);
  if (rep.saves > 0) flush_folder(picture);
  return rep;
}

bool links_refused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

}  // namespace

std::string LeftoverRepair::outcome() const {
  if (saves == 0) return "";
  return put_back ? "the files as they were before it are back" : "its leftover files were removed";
}

std::string LeftoverRepair::message() const {
  if (saves == 0) return "";
  return "an earlier save of '" + escape_controls(name) + "' was cut short: " + outcome();
}

LeftoverRepair repair_pair_leftovers(const std::string& picture_path, const std::string& params_path, FileOps& ops) {
  ScopedLock lock(lock_name(params_path.empty() ? picture_path : params_path));
  if (lock.fd < 0) return {};
  return repair_locked(picture_path, params_path, ops);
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

bool FilePairWriter::lock() {
  if (lock_fd_ >= 0) return true;
  lock_slot_ = take_slot(lock_path_, kLock);
  lock_fd_ = acquire_lock(lock_path_, lock_slot_);
  if (lock_fd_ < 0) release_slot(lock_slot_);
  return lock_fd_ >= 0;
}

void FilePairWriter::unlock() { release_lock(lock_fd_, lock_slot_, lock_path_); }

// Marks first, then the temporary files (the second first), as the signal
// handlers do: a kill in between leaves nothing a repair misreads.
void FilePairWriter::abandon() {
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    if (f.fd >= 0) ops_.close(f.fd);
    f.fd = -1;
    release_slot(f.new_slot);
    if (!f.keep.empty()) ops_.unlink(f.keep.c_str());
    f.keep.clear();
    release_slot(f.keep_slot);
  }
  for (int k = count_ - 1; k >= 0; --k) {
    File& f = files_[k];
    if (!f.temp.empty()) ops_.unlink(f.temp.c_str());
    f.temp.clear();
    release_slot(f.temp_slot);
    if (f.hold_fd >= 0) ::close(f.hold_fd);
    f.hold_fd = -1;
  }
  count_ = 0;
  unlock();
  release_group(group_);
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

// Both temporary files with one token that no name beside them has.
bool FilePairWriter::create_temps(PairResult& r, int count, const std::vector<std::string>& taken) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    token_ = random_part();
    if (std::find(taken.begin(), taken.end(), token_) != taken.end()) continue;
    bool clash = false;
    for (int k = 0; k < count && !clash; ++k) {
      File& f = files_[k];
      const std::string name = sibling_name(f.target, "part", token_);
      // Registered before it exists, so that no signal can leave it behind.
      f.temp_slot = take_slot(name, kRemovePart);
      if (f.temp_slot < 0) {
        fail(r, PairStep::Create, ENAMETOOLONG, f.target);
        return false;
      }
      const int fd = ops_.create(name.c_str(), 0600);
      if (fd < 0) {
        const int err = errno;
        release_slot(f.temp_slot);
        if (err == EEXIST) {
          clash = true;
          break;
        }
        fail(r, PairStep::Create, err, f.target);
        return false;
      }
      f.fd = fd;
      f.temp = name;
      // Its flock tells a repair that a running save writes it.
      f.hold_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (f.hold_fd >= 0) ::flock(f.hold_fd, LOCK_EX | LOCK_NB);
      ::fchmod(fd, f.mode);  // left at 0600 when it cannot be set: nothing is lost
    }
    if (!clash) return true;
    for (int k = count - 1; k >= 0; --k) {  // another token for both
      File& f = files_[k];
      if (f.fd >= 0) ops_.close(f.fd);
      f.fd = -1;
      if (!f.temp.empty()) ops_.unlink(f.temp.c_str());
      f.temp.clear();
      release_slot(f.temp_slot);
      if (f.hold_fd >= 0) ::close(f.hold_fd);
      f.hold_fd = -1;
    }
  }
  fail(r, PairStep::Create, EEXIST, files_[0].target);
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
  group_ = take_group();
  if (group_ < 0) {
    fail(r, PairStep::Create, EMFILE, files_[0].target);
    return r;
  }
  // Under the lock: what a killed save of these names left is put right,
  // and no repair of another process can take our new files for its own.
  lock_path_ = lock_name(count == 2 ? params_path : picture_path);
  std::vector<std::string> tokens;
  if (lock()) r.repaired = repair_locked(picture_path, params_path, ops_, &tokens);
  count_ = count;
  if (!create_temps(r, count, tokens)) {
    abandon();
    return r;
  }
  unlock();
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

// A copy of the old file under `name`, on the disk before it counts.
bool FilePairWriter::copy_old(File& f, const std::string& name, int& error) {
  struct stat st{};
  if (::lstat(f.target.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> to(PATH_MAX + 1);
    const ssize_t n = ::readlink(f.target.c_str(), to.data(), to.size() - 1);
    if (n < 0 || ::symlink(std::string(to.data(), static_cast<std::size_t>(n)).c_str(), name.c_str()) != 0) {
      error = errno;
      return false;
    }
    return true;
  }
  const int in = ::open(f.target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    error = errno;
    return false;
  }
  const int out = ops_.create(name.c_str(), 0600);
  if (out < 0) {
    error = errno;
    ::close(in);
    return false;
  }
  std::vector<unsigned char> buf(1 << 16);
  error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !error;) {
      const ssize_t w = ops_.write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : ENOSPC;
      if (w > 0) done += w;
    }
    if (error) break;
  }
  ::close(in);
  ::fchmod(out, st.st_mode & 07777);
  while (!error && ops_.flush(out) != 0)
    if (errno != EINTR) error = errno;
  if (ops_.close(out) != 0 && !error && errno != EINTR) error = errno;
  if (error) ops_.unlink(name.c_str());
  return error == 0;
}

// A second name for the existing target, so that it can be put back: a
// hard link, or where the folder takes none a copy.
bool FilePairWriter::keep_old(File& f, int& error, bool& no_links) {
  const std::string name = sibling_name(f.target, "keep", token_);
  f.keep_slot = take_slot(name, kRemoveMark);  // before it exists, as for the temporary files
  if (f.keep_slot < 0) {
    error = ENAMETOOLONG;
    return false;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (ops_.link(f.target.c_str(), name.c_str()) == 0) {
      f.keep = name;
      return true;
    }
    error = errno;
    // Another program replaced the target between the look-up and the link.
    if (error != ENOENT || is_missing(f.target)) break;
  }
  if (links_refused(error)) {
    no_links = true;
    if (copy_old(f, name, error)) {
      f.keep = name;
      return true;
    }
  }
  release_slot(f.keep_slot);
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
  g_groups[group_].owner.store(gettid());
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

  // 3. One save of these names at a time from here to the end; a killed
  // one's leftovers are put right first.
  if (lock()) r.repaired = repair_locked(files_[0].target, files_[1].target, ops_);
  // The targets may have changed while we rendered and wrote.
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    const mode_t mode = f.mode;
    if (!check_target(f, r)) {
      abandon();
      return r;
    }
    f.mode = mode;
  }
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    int error = 0;
    bool no_links = false;
    if (f.existed) {
      if (!keep_old(f, error, no_links)) {
        fail(r, PairStep::Keep, error, f.target);
        if (no_links)
          r.why = std::string("this folder does not allow hard links; the old ") +
                  (k == 0 ? "picture" : "parameter file") + " was kept (no copy of it could be made: " +
                  system_reason(error) + ")";
        abandon();
        return r;
      }
    } else if (k == 0 && count_ == 2) {
      // A missing picture is marked, so that a repair knows the new one
      // for new (see repair_save).
      const std::string name = sibling_name(f.target, "none", token_);
      f.keep_slot = take_slot(name, kRemoveMark);
      const int fd = f.keep_slot < 0 ? -1 : ops_.create(name.c_str(), 0600);
      if (fd < 0) {
        fail(r, PairStep::Keep, f.keep_slot < 0 ? ENAMETOOLONG : errno, f.target);
        release_slot(f.keep_slot);
        abandon();
        return r;
      }
      f.keep = name;
      f.keep_is_mark = true;
      ops_.close(fd);
    }
  }

  // 4. The way back is set before each rename: a signal at any moment
  // finds how to undo what is in place.
  auto put_in_place = [&](File& f, int order) {
    if (!f.keep.empty() && !f.keep_is_mark) {
      slot_arm(f.keep_slot, kRenameBack, f.target, f.temp, group_, order);
    } else {
      f.new_slot = take_slot(f.target, kTaken);
      slot_arm(f.new_slot, kRemoveNew, f.target, f.temp, group_, order);
    }
    if (ops_.rename(f.temp.c_str(), f.target.c_str()) == 0) {
      f.temp.clear();
      release_slot(f.temp_slot);
      return true;
    }
    const int err = errno;
    if (!f.keep_is_mark) slot_set_kind(f.keep_slot, kRemoveMark);
    release_slot(f.new_slot);
    errno = err;
    return false;
  };

  File& first = files_[0];
  if (!put_in_place(first, 0)) {
    fail(r, PairStep::FirstRename, errno, first.target);
    abandon();
    return r;
  }
  if (count_ == 2) {
    File& second = files_[1];
    if (!put_in_place(second, 1)) {
      fail(r, PairStep::SecondRename, errno, second.target);
      // Put back what the first rename replaced. The handlers no longer
      // move the target aside: from here on it may be the old file again.
      if (first.keep_slot >= 0 && !first.keep_is_mark) g_slots[first.keep_slot].aside.store(false);
      if (first.new_slot >= 0) g_slots[first.new_slot].aside.store(false);
      bool back = true;
      if (!first.keep.empty() && !first.keep_is_mark) {
        back = ops_.rename(first.keep.c_str(), first.target.c_str()) == 0;
        // Put back, or the new file stays and the old one under its kept name.
        if (!back) r.kept_old = first.keep;
        first.keep.clear();
        release_slot(first.keep_slot);
      } else {
        back = ops_.unlink(first.target.c_str()) == 0;
      }
      release_slot(first.new_slot);
      if (!back) {
        r.picture_saved = true;
        // The new parameter file stays under its temporary name beside the
        // kept picture: the next save or opening of the pair reads them as
        // a save cut short and puts the old pair back whole.
        files_[1].temp.clear();
        release_slot(files_[1].temp_slot);
      }
      abandon();
      return r;
    }
  }
  // 5. Done: every way back goes at once, then the kept copies and marks.
  g_groups[group_].state.store(kGroupCommitted);
  for (int k = 0; k < count_; ++k) {
    File& f = files_[k];
    release_slot(f.new_slot);
    if (!f.keep.empty()) ops_.unlink(f.keep.c_str());
    f.keep.clear();
    release_slot(f.keep_slot);
  }
  flush_folder(files_[0].target);
  if (count_ == 2 && folder_of(files_[1].target) != folder_of(files_[0].target)) flush_folder(files_[1].target);
  for (int k = 0; k < count_; ++k) {
    if (files_[k].hold_fd >= 0) ::close(files_[k].hold_fd);
    files_[k].hold_fd = -1;
  }
  count_ = 0;
  unlock();
  release_group(group_);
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
  const LeftoverRepair repaired = r.repaired;
  r = w.commit(picture, params_text);
  if (r.repaired.saves == 0) r.repaired = repaired;
  return r;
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

int register_temporary(const std::string& path) { return take_slot(path, kRemovePart); }

void release_temporary(int& slot) { release_slot(slot); }

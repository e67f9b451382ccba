// Writing a picture and its parameter file so that a failure loses nothing.
// Both programs save through this (no display, no library: the picture's
// bytes come from a callback).
//
// Each file is written under a temporary name in its target's folder,
// flushed to the disk and closed; only when both are complete are they
// renamed into place, picture first. All the names one save makes beside
// its targets share one random token (NAME.part-XXXXXX.ext for a file being
// written, NAME.keep-XXXXXX.ext for the kept old file, NAME.none-XXXXXX.ext
// marking a target that did not exist), so that what a kill leaves tells
// how far the save went:
//   1. check both targets: an existing one must be a regular file we may
//      write (a read-only picture stays protected);
//   2. create, write, flush (fsync) and close both temporary files;
//   3. under the pair's lock (STEM.kelvo-lock, flock'd: concurrent savers
//      of one name commit one after the other) check the targets again,
//      then keep every existing target under a second name (a hard link,
//      or where the folder takes none a copy flushed to the disk) and mark
//      every missing one;
//   4. rename the picture into place, then the parameter file; if the
//      second fails, put back what the first replaced;
//   5. commit: one atomic store takes away every way back at once; then the
//      kept copies and marks go and the folders are flushed.
// Every name is registered so that a fatal signal at any instant leaves the
// old pair or the new one (remove_temporaries_on_fatal_signals). What a
// kill no handler sees leaves is repaired under the lock by the next save
// of that name, or by repair_pair_leftovers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The system calls a save makes, so that tests can make any of them fail.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int create(const char* path, mode_t mode);  // a new file, opened for writing
  virtual ssize_t write(int fd, const void* data, std::size_t n);
  virtual int flush(int fd);  // fsync
  virtual int close(int fd);
  virtual int link(const char* from, const char* to);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// The real calls.
FileOps& system_file_ops();

// Where the bytes of the picture go. Writes are buffered; after the first
// failure every write is refused and the reason kept.
class PairSink {
 public:
  bool write(const void* data, std::size_t n);
  // The picture writer's own failure (an unknown format, a library error).
  void fail(const std::string& why);
  bool failed() const { return failed_; }

 private:
  friend class FilePairWriter;
  PairSink(FileOps& ops, int fd) : ops_(ops), fd_(fd) {}
  bool drain();

  FileOps& ops_;
  int fd_;
  bool failed_ = false;
  int error_ = 0;  // errno of a failed write, 0 for fail()
  std::string why_;
  std::size_t used_ = 0;
  unsigned char buf_[1 << 16];
};

using PictureWriter = std::function<void(PairSink&)>;

enum class PairStep { None, Check, Create, Write, Flush, Close, Keep, FirstRename, SecondRename };

const char* pair_step_name(PairStep step);

// What repair_pair_leftovers (or a save) did about the names an earlier
// save of the same pair left when it was killed.
struct LeftoverRepair {
  int saves = 0;          // earlier saves found cut short
  bool put_back = false;  // the files as they were before such a save are back in place
  int removed = 0;        // leftover names put right (removed, or renamed back)
  std::string name;       // the first such save's picture (the one asked for when none is left)
  // One line: "an earlier save of 'NAME' was cut short: ..." (empty when
  // nothing was found).
  std::string message() const;
  // The last part alone, for an alert: "the files as they were before it
  // are back" or "its leftover files were removed".
  std::string outcome() const;
};

struct PairResult {
  bool ok = false;
  PairStep step = PairStep::None;  // where it failed
  int error = 0;                   // errno of the failing call; 0 when `why` is the writer's or a check's
  std::string failed_path;         // the user's file the failure concerns
  std::string why;                 // strerror(error), or the reason in words
  // What is in place after a failure (both false unless putting back failed).
  bool picture_saved = false;
  bool params_saved = false;
  std::string kept_old;  // when putting back failed: where the replaced file is kept
  // What was found and repaired of an earlier save of these names that a
  // kill cut short (nothing: repaired.saves == 0).
  LeftoverRepair repaired;

  // One line: "cannot write 'NAME': WHY" (control characters escaped).
  std::string message() const;
};

class FilePairWriter {
 public:
  explicit FilePairWriter(FileOps& ops = system_file_ops()) : ops_(ops) {}
  ~FilePairWriter();  // removes whatever commit did not put in place
  FilePairWriter(const FilePairWriter&) = delete;
  FilePairWriter& operator=(const FilePairWriter&) = delete;

  // Checks the targets and creates both temporary files (params_path empty:
  // the picture alone). Nothing of the user's is touched, but for what an
  // earlier save of these names that a kill cut short left (see
  // repair_pair_leftovers; the result's `repaired` says what was done).
  PairResult begin(const std::string& picture_path, const std::string& params_path);
  // Writes both files and renames them into place (steps 2 to 6).
  PairResult commit(const PictureWriter& picture, const std::string& params_text);
  // The same with the parameter text taken after the picture was written
  // (a picture rendered while it streams into its file).
  PairResult commit_with(const PictureWriter& picture, const std::function<std::string()>& params_text);
  // Removes the temporary files.
  void abandon();

  // For tests: the temporary names begin created (empty when none).
  const std::string& temp_path(int which) const { return files_[which].temp; }

 private:
  struct File {
    std::string target;
    std::string temp;
    int fd = -1;
    int hold_fd = -1;  // holds an flock on the temporary file: it is ours, alive
    int temp_slot = -1;
    std::string keep;  // the kept old file, or the mark of a missing one
    bool keep_is_mark = false;
    int keep_slot = -1;
    int new_slot = -1;  // a signal removes the new file where none was
    bool existed = false;
    mode_t mode = 0;
  };
  bool check_target(File& f, PairResult& r);
  bool create_temps(PairResult& r, int count, const std::vector<std::string>& taken);
  bool keep_old(File& f, int& error, bool& no_links);
  bool copy_old(File& f, const std::string& name, int& error);
  bool finish_file(File& f, PairResult& r);
  void fail(PairResult& r, PairStep step, int error, const std::string& path);
  bool lock();
  void unlock();

  FileOps& ops_;
  File files_[2];
  int count_ = 0;
  int group_ = -1;  // the registry's group of this save's ways back
  std::string token_;
  std::string lock_path_;
  int lock_fd_ = -1;
  int lock_slot_ = -1;
};

// Under the pair's lock, finds what a save of `picture_path` (and
// `params_path`, its parameter file) that no handler could clean up left
// beside them: where the picture was already replaced but the parameter
// file not, the old picture is put back (or the new one removed where
// there was none); every other leftover kept copy, mark or temporary file
// of a save that is no longer running goes. Those of a save still running
// (another process) are left alone.
LeftoverRepair repair_pair_leftovers(const std::string& picture_path, const std::string& params_path,
                                     FileOps& ops = system_file_ops());

// begin + commit in one call.
PairResult write_file_pair(const std::string& picture_path, const PictureWriter& picture,
                           const std::string& params_path, const std::string& params_text,
                           FileOps& ops = system_file_ops());

// Installs, once, handlers for every catchable signal whose default action
// ends the process (HUP, INT, QUIT, TERM, ALRM, USR1, USR2, PIPE, XCPU,
// XFSZ, VTALRM, PROF): they remove the registered temporary files, put back
// a file a half-done save replaced, and then let the signal take its
// previous action (by default ending the process with the usual status).
// A signal ignored at start-up stays ignored. A file size limit reached by
// our own write (SIGXFSZ from the kernel) is left to the write, which then
// fails with EFBIG.
void remove_temporaries_on_fatal_signals();

// What those handlers do, for a way out that is not a signal (exit paths).
void clean_up_temporaries();

// A temporary file that a library writes under a name of its own (a
// video): those handlers and clean_up_temporaries remove it until it is
// released. -1 when every slot is taken (the file is then not covered).
int register_temporary(const std::string& path);
// Forgets it (after it was renamed into place or removed); sets slot to -1.
void release_temporary(int& slot);

// Why a name cannot be written or read as a file: empty for a regular file
// or a missing one, else "it is not a regular file (a FIFO)" and so on.
std::string not_regular_reason(mode_t mode);

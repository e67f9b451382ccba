// Writing a picture and its parameter file so that a failure loses nothing.
// Both programs save through this (no display, no library: the picture's
// bytes come from a callback).
//
// Each file is written under a temporary name in its target's folder,
// flushed to the disk and closed; only when both are complete are they
// renamed into place. The order of the renames is chosen so that a failure
// at any step leaves the user's files as they were:
//   1. check both targets: an existing one must be a regular file we may
//      write (a read-only picture stays protected);
//   2. create, write, flush (fsync) and close both temporary files;
//   3. check the targets again, then keep every existing target under a
//      second name (a hard link, which replaces nothing);
//   4. rename the first temporary file into place; an existing target with
//      no kept copy (the folder does not take hard links) is renamed last,
//      and two such targets are refused before anything is replaced;
//   5. rename the second; if that fails, put back what step 4 replaced
//      (the kept copy, or remove the new file where there was none);
//   6. remove the kept copies and flush the folders.
// Every temporary name is registered so that a fatal signal removes it and
// puts back a replaced file (remove_temporaries_on_fatal_signals).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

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
  // the picture alone). Nothing of the user's is touched.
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
    int temp_slot = -1;
    std::string keep;
    int keep_slot = -1;
    int new_slot = -1;  // a signal removes the new file where none was
    bool existed = false;
    mode_t mode = 0;
  };
  bool check_target(File& f, PairResult& r);
  bool create_temp(File& f, PairResult& r);
  bool keep_old(File& f, int& error);
  bool finish_file(File& f, PairResult& r);
  void fail(PairResult& r, PairStep step, int error, const std::string& path);

  FileOps& ops_;
  File files_[2];
  int count_ = 0;
};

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

/*
 * Loads a named file into a string under a byte limit. The path's type is tested with stat, then
 * again with fstat on the descriptor, and only then does a loop read to the end or to one byte
 * past the limit. Failures after the open close the descriptor before returning.
 */
#include "panel/core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "panel/core/file_pair.h"

FileRead read_regular_file(const char* path, std::size_t limit) {
  FileRead r;
  struct stat st{};
  if (::stat(path, &st) != 0) {
    r.why = std::strerror(errno);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.special = true;
    r.why = not_regular_reason(st.st_mode);
    return r;
  }
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    r.why = std::strerror(errno);
    return r;
  }
  if (::fstat(fd, &st) != 0) {
    r.why = std::strerror(errno);
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    r.special = true;
    r.why = not_regular_reason(st.st_mode);
    return r;
  }
  const std::size_t want = limit + 1;  // one byte more tells a larger file
  const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  // One byte above the reported size lets the final read return 0 without growing the buffer: 100
  // bytes under a limit of 1000 get 101.
  r.data.resize(size < want ? size + 1 : want);
  std::size_t have = 0;
  for (;;) {
    if (have == r.data.size()) {
      if (r.data.size() >= want) break;
      r.data.resize(std::min(want, r.data.size() * 2 + 4096));  // the file grew
    }
    const ssize_t n = ::read(fd, r.data.data() + have, r.data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close may change errno.
      const int err = errno;
      ::close(fd);
      r.data.clear();
      r.why = std::strerror(err);
      return r;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  r.truncated = have > limit;
  r.data.resize(have > limit ? limit : have);
  r.ok = true;
  return r;
}

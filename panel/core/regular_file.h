// Reading a file that the user names, without ever blocking on it: a FIFO,
// a device, a directory or a socket is refused before it is read.
#pragma once

#include <cstddef>
#include <string>

struct FileRead {
  bool ok = false;
  bool special = false;  // refused as not a regular file
  std::string why;       // the system's reason, or "it is not a regular file (a FIFO)"
  std::string data;      // at most `limit` bytes
  bool truncated = false;  // the file holds more than `limit` bytes
};

// Reads up to `limit` bytes of the regular file at `path`. The name is
// checked before it is opened (opening some devices has effects) and the
// opened file again (the name may have changed meanwhile); the open never
// waits for a writer.
FileRead read_regular_file(const char* path, std::size_t limit);

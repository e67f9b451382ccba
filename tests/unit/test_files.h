// Folders and files for the unit tests: a folder of the test's own under
// the temporary directory, whole files read back, a text's lines.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// A new folder with a unique name (mkdtemp), removed with all it holds
// when it goes: tests running in parallel never share one. A mode of 0755
// lets a test's child running as another user in.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "kelvo-test", mode_t mode = 0700) {
    std::string t = testing::TempDir();
    if (!t.empty() && t.back() != '/') t += '/';
    t += std::string(prefix) + "-XXXXXX";
    if (mkdtemp(t.data())) path_ = t;
    EXPECT_FALSE(path_.empty()) << "cannot make a folder " << t;
    if (!path_.empty() && mode != 0700) {
      EXPECT_EQ(chmod(path_.c_str(), mode), 0) << path_;
    }
  }
  ~TempDir() { remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made, or after remove().
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

  // The names in the folder, without "." and "..".
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  // Removes the folder and all it holds; false when that failed.
  bool remove() {
    if (path_.empty()) return true;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
    return !ec;
  }

 private:
  std::string path_;
};

// The whole file, byte for byte (empty when it cannot be read).
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of text, without their '\n'.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

#include "panel/core/file_names.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

PictureNames picture_names(const std::string& cname) {
  std::string stem;
  const std::size_t dot = cname.rfind('.');
  if (dot == std::string::npos) {
    stem = cname;
  } else if (cname.size() >= 4) {
    stem = cname.substr(0, cname.size() - 4);
  } else {
    stem = cname.substr(0, dot);
  }
  return {stem + ".pcx", stem + ".prx"};
}

std::string save_name(int month, int day, int save_index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d_%02d_%02d.pcx", month, day, save_index);
  return buf;
}

std::string propose_save_name(int month, int day, int& save_index,
                              const std::function<bool(const std::string&)>& exists) {
  std::string name;
  for (save_index = 1; save_index <= kMaxSaveIndex; ++save_index) {
    name = save_name(month, day, save_index);
    if (!exists(name)) return name;
  }
  save_index = kMaxSaveIndex;
  return name;
}

bool path_exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

// printf-style formatting into a string of exactly the needed length.
#pragma once

#include <cstdio>
#include <string>

template <class... Args>
std::string format_text(const char* fmt, Args... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}

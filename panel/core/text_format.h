// printf-style formatting into a string of exactly the needed length.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

template <class... Args>
std::string format_text(const char* fmt, Args... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}

// User-supplied text as a message shows it: control characters (and bytes
// that are not UTF-8) as escapes, "\n", "\t", "\r" or "\xHH", so that a
// message stays on one line. Text without them comes back unchanged.
std::string escape_controls(std::string_view text);

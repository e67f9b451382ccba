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

// What stands for the left-out middle of a shortened text. The library's
// 8x8 font has no glyph for U+2026 (it would draw "^"), so three full stops.
inline constexpr char kEllipsis[] = "...";

// Characters of a text as the font draws them: UTF-8 sequences count once.
std::size_t text_columns(std::string_view text);

// The text whole when it takes at most `columns` characters; otherwise its
// start and its end around kEllipsis, `columns` characters in all, the end
// as long as the start or one longer (a file name ends a path). Never fewer
// than one character of each side.
std::string shorten_middle(std::string_view text, std::size_t columns);

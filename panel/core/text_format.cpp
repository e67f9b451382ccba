/*
 * Makes text fit a single message line, by escaping what would break it and by replacing its
 * middle with an ellipsis. Escaping decodes UTF-8 strictly, while counting and cutting only tell
 * continuation bytes from the rest. No state is kept between calls.
 */
#include "panel/core/text_format.h"

namespace {

// Length of the UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned min;
  unsigned cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to text[i + n - 1].
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // C1 controls (U+0080..U+009F) would break a line on some terminals too.
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return n;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // On length 0 the switch escapes this one byte and decoding resumes at the next, so U+0085
      // (C2 85) becomes \xc2\x85.
      if (const std::size_t n = utf8_length(text, i)) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    ++i;
  }
  return out;
}

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset of the character number `n` (the text's size past its end).
std::size_t offset_of_column(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (continuation_byte(text[i])) continue;
    // Tested only where a character starts, so a cut never splits a sequence: in "aéb", n = 2
    // gives offset 3.
    if (n == 0) return i;
    --n;
  }
  return text.size();
}

}  // namespace

std::size_t text_columns(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if (!continuation_byte(c)) ++n;
  return n;
}

std::string shorten_middle(std::string_view text, std::size_t columns) {
  const std::size_t total = text_columns(text);
  if (total <= columns) return std::string(text);
  const std::size_t ell = text_columns(kEllipsis);
  // For 10 columns, keep is 7: 3 characters of head, 4 of tail. Below 5 columns keep stays 2, so
  // the result is 5 characters, wider than asked.
  const std::size_t keep = columns > ell + 2 ? columns - ell : 2;
  const std::size_t head = keep / 2, tail = keep - head;
  std::string out(text.substr(0, offset_of_column(text, head)));
  out += kEllipsis;
  // total exceeds columns here, so tail is at most total and the subtraction cannot wrap.
  out.append(text.substr(offset_of_column(text, total - tail)));
  return out;
}

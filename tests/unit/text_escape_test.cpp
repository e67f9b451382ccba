// User text in messages: control characters and broken UTF-8 escaped, so
// that a message stays one line; everything else shown as it is.
#include <gtest/gtest.h>

#include <string>

#include "panel/core/text_format.h"

TEST(TextEscape, ControlCharactersBecomeEscapes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name.pcx", "plain name.pcx"},
      {"C:\\PICS\\11_23_01.PCX", "C:\\PICS\\11_23_01.PCX"},
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {"cr\r", "cr\\r"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},          // UTF-8 stays
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},    // a three-byte letter
      {"bad\xff", "bad\\xff"},                 // not UTF-8
      {"cut\xe2\x82", "cut\\xe2\\x82"},        // a sequence cut short
      {"\xc0\xaf", "\\xc0\\xaf"},              // an overlong form of "/"
      {"c1\xc2\x85", "c1\\xc2\\x85"},          // U+0085, a line break on some terminals
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.in), c.out);
    // Escaping twice changes nothing more.
    EXPECT_EQ(escape_controls(escape_controls(c.in)), c.out);
  }
}

// Long names lose their middle, never their ends: what is shown is the
// start, "...", and the end (one character longer than the start).
TEST(TextShorten, TheMiddleGivesWay) {
  const struct {
    std::string in;
    std::size_t columns;
    std::string out;
  } cases[] = {
      {"StartUp.pcx", 11, "StartUp.pcx"},  // fits exactly
      {"StartUp.pcx", 40, "StartUp.pcx"},
      {"", 5, ""},
      {"/home/user/pictures/deep/01_01_01.pcx", 20, "/home/us...01_01.pcx"},
      {"abcdefghij", 9, "abc...hij"},
      {"abcdefghij", 8, "ab...hij"},
      {"abcdefghij", 1, "a...j"},  // never less than one of each end
      // UTF-8 letters count as one character each and are never split.
      {"\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9-\xc3\xa9t\xc3\xa9.pcx", 13, "\xc3\xa9t\xc3\xa9-\xc3\xa9...\xc3\xa9.pcx"},
  };
  for (const auto& c : cases) {
    const std::string got = shorten_middle(c.in, c.columns);
    EXPECT_EQ(got, c.out) << c.in << " in " << c.columns;
    if (text_columns(c.in) > c.columns && c.columns >= 5) {
      EXPECT_EQ(text_columns(got), c.columns) << c.in;
    }
  }
}

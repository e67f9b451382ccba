// One tick of each colour-cycling method, against values worked out by hand
// from the mix formula and the "Scaled" table.
#include <gtest/gtest.h>

#include <vector>

#include "palettes/cycling.h"

namespace {

void expect_entry(const PaletteEntry& e, int r, int g, int b, const char* what) {
  EXPECT_EQ(e.r, r) << what;
  EXPECT_EQ(e.g, g) << what;
  EXPECT_EQ(e.b, b) << what;
}

}  // namespace

TEST(Rotatepal, OneTickFromTheStartValues) {
  MixParams mix{73, 57, 86, 2, 2, 3};
  int redFwd = -1, grnFwd = -1, bluFwd = -1;
  Palette pal{};
  rotatepal_tick(mix, redFwd, grnFwd, bluFwd, pal);
  EXPECT_EQ(mix.nRedStart, 74);
  EXPECT_EQ(mix.nGrnStart, 58);
  EXPECT_EQ(mix.nBluStart, 87);
  EXPECT_EQ(redFwd, -1);
  EXPECT_EQ(grnFwd, -1);
  EXPECT_EQ(bluFwd, -1);
  EXPECT_EQ(mix.redStep, 2);
  EXPECT_EQ(mix.bluStep, 3);
  // Entry 1: 76, 60, 90 fold to themselves, /4 gives 19, 15, 22.
  expect_entry(pal[1], 19, 15, 22, "entry 1");
  // Entry 200: 474, 458, 687 fold to 37, 53, 175: 9, 13, 43.
  expect_entry(pal[200], 9, 13, 43, "entry 200");
  expect_entry(pal[0], 0, 0, 0, "entry 0");
  expect_entry(pal[255], 63, 63, 63, "entry 255");
}

TEST(Rotatepal, StartValuesTurnAtTheEnds) {
  struct Case {
    int start, fwd, want, want_fwd;
  } cases[] = {
      {255, -1, 254, 0}, {254, -1, 255, -1}, {0, 0, 1, -1},    {1, 0, 0, 0},
      {73, -1, 74, -1},  {73, 0, 72, 0},     {300, -1, 299, 0}, {300, 0, 299, 0},
      {-5, 0, -4, -1},   {-5, -1, -4, -1},
  };
  for (const Case& c : cases) {
    int v = c.start, fwd = c.fwd;
    walk_start_value(v, fwd);
    EXPECT_EQ(v, c.want) << c.start << " " << c.fwd;
    EXPECT_EQ(fwd, c.want_fwd) << c.start << " " << c.fwd;
  }
}

TEST(Rotatepal, AFullSwingShowsEachEndOnce) {
  std::vector<int> want;
  for (int v = 1; v <= 255; ++v) want.push_back(v);
  for (int v = 254; v >= 0; --v) want.push_back(v);
  ASSERT_EQ(want.size(), 510u);
  want.push_back(1);  // and up again
  int v = 0, fwd = -1;
  for (std::size_t i = 0; i < want.size(); ++i) {
    walk_start_value(v, fwd);
    ASSERT_EQ(v, want[i]) << "tick " << i + 1;
  }
}

TEST(Rotatepal, DirectionsCarryOverToTheNextRun) {
  MixParams mix{254, 1, 100, 0, 0, 0};
  int redFwd = -1, grnFwd = 0, bluFwd = -1;
  Palette pal{};
  for (int i = 0; i < 3; ++i) rotatepal_tick(mix, redFwd, grnFwd, bluFwd, pal);
  // Red: 255, 254 (turned), 253; green: 0, 1 (turned), 2.
  EXPECT_EQ(mix.nRedStart, 253);
  EXPECT_EQ(redFwd, 0);
  EXPECT_EQ(mix.nGrnStart, 2);
  EXPECT_EQ(grnFwd, -1);
  EXPECT_EQ(mix.nBluStart, 103);
  // A later run with the same flags goes on in the same directions.
  rotatepal_tick(mix, redFwd, grnFwd, bluFwd, pal);
  EXPECT_EQ(mix.nRedStart, 252);
  EXPECT_EQ(mix.nGrnStart, 3);
  // All steps 0: one colour over entries 1..254, from the start values.
  for (int k = 1; k < 255; ++k) expect_entry(pal[k], 63, 0, 26, "flat");
}

TEST(Rotatepal01, OneTickMovesEntriesDownAndWrapsEntryOne) {
  Palette pal{};
  set_scaled_palette(pal);
  rotatepal_01_tick(pal);
  expect_entry(pal[1], 0, 0, 59, "entry 1 takes entry 2");
  expect_entry(pal[31], 0, 0, 0, "entry 31 takes cyan 32");
  expect_entry(pal[32], 0, 2, 2, "entry 32 takes cyan 33");
  expect_entry(pal[253], 1, 1, 1, "entry 253 takes grey 254");
  expect_entry(pal[254], 0, 0, 61, "entry 254 takes entry 1");
  expect_entry(pal[0], 0, 0, 0, "entry 0");
  expect_entry(pal[255], 63, 63, 63, "entry 255");
}

TEST(Rotatepal01, AFullTurnRestoresTheScaledPalette) {
  Palette start{};
  set_scaled_palette(start);
  Palette pal = start;
  for (int i = 0; i < 254; ++i) {
    rotatepal_01_tick(pal);
    expect_entry(pal[0], 0, 0, 0, "entry 0");
    expect_entry(pal[255], 63, 63, 63, "entry 255");
    if (i == 126) {
      EXPECT_NE(pal[1].b, start[1].b);
    }
  }
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(pal[k].r, start[k].r) << k;
    EXPECT_EQ(pal[k].g, start[k].g) << k;
    EXPECT_EQ(pal[k].b, start[k].b) << k;
  }
}

TEST(Rotatepal01, StartValuesComeFromEntry254) {
  Palette pal{};
  set_scaled_palette(pal);
  MixParams mix{73, 57, 86, 2, 2, 3};
  for (int i = 0; i < 100; ++i) rotatepal_01_tick(pal);
  start_values_from_entry_254(pal, mix);
  // Entry 254 now holds old entry 100: red ramp, k = 4, (8, 0, 0).
  EXPECT_EQ(mix.nRedStart, 8);
  EXPECT_EQ(mix.nGrnStart, 0);
  EXPECT_EQ(mix.nBluStart, 0);
  EXPECT_EQ(mix.redStep, 2);
}

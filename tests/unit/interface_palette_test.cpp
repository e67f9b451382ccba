// Where the interface's colours go in a palette a picture shares: entries
// the screen shows keep their colours; when none is free, the least used
// one gives way and is redrawn in the nearest colour the screen keeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "panel/core/interface_palette.h"

namespace {

PaletteEntry rgb(int r, int g, int b) {
  return PaletteEntry{static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 0};
}

bool same(const PaletteEntry& a, const PaletteEntry& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A ramp of reds: entry i is (i / 4, 0, 0), entry 255 white; no grey, no teal.
Palette ramp() {
  Palette p{};
  for (int i = 0; i < 256; ++i) p[i] = rgb(i / 4, 0, 0);
  p[255] = rgb(63, 63, 63);
  return p;
}

const std::vector<PaletteEntry> kWanted = {rgb(0, 0, 0), rgb(63, 63, 63), rgb(11, 28, 38), rgb(16, 16, 16),
                                           rgb(31, 31, 31)};

void expect_plan_shows_the_wanted(const InterfacePlan& plan) {
  ASSERT_EQ(plan.entry.size(), kWanted.size());
  for (std::size_t k = 0; k < kWanted.size(); ++k) {
    EXPECT_NE(plan.entry[k], 0) << k;  // the library's best fit never picks 0
    EXPECT_TRUE(same(plan.palette[plan.entry[k]], kWanted[k])) << k;
  }
}

}  // namespace

TEST(InterfacePalette, TakesEntriesTheScreenDoesNotShow) {
  const Palette pal = ramp();
  std::array<long, 256> counts{};
  for (int i = 0; i < 200; ++i) counts[i] = 100 + i;  // the picture and its black
  counts[255] = 50;                                   // white text
  const InterfacePlan plan = plan_interface_colours(pal, counts, kWanted);
  expect_plan_shows_the_wanted(plan);
  EXPECT_FALSE(plan.redraw);
  // White is already shown at 255; black (entry 0 is skipped) is entry 1,
  // (0, 0, 0) in the ramp as well; the three others go to free entries.
  EXPECT_EQ(plan.entry[0], 1);
  EXPECT_EQ(plan.entry[1], 255);
  for (int k : {2, 3, 4}) EXPECT_EQ(counts[plan.entry[k]], 0) << k;
  for (int i = 0; i < 256; ++i) {
    if (counts[i] > 0) {
      EXPECT_TRUE(same(plan.palette[i], pal[i])) << "entry " << i << " the screen shows";
    }
    EXPECT_EQ(plan.drawn_as[i], i);
  }
}

TEST(InterfacePalette, AFullScreenGivesUpItsLeastUsedEntries) {
  const Palette pal = ramp();
  std::array<long, 256> counts{};
  for (int i = 0; i < 256; ++i) counts[i] = 1000 + i;
  counts[9] = 3;     // the least used: (2, 0, 0), nearest kept 8, 10 or 11
  counts[101] = 4;   // (25, 0, 0)
  counts[202] = 5;   // (50, 0, 0)
  const InterfacePlan plan = plan_interface_colours(pal, counts, kWanted);
  expect_plan_shows_the_wanted(plan);
  EXPECT_TRUE(plan.redraw);
  // Black and white are shown already (entries 1 and 255): three colours
  // need entries, the three least used give way.
  std::vector<int> given_up;
  for (int i = 0; i < 256; ++i)
    if (plan.drawn_as[i] != i) given_up.push_back(i);
  EXPECT_EQ(given_up, (std::vector<int>{9, 101, 202}));
  for (int i : given_up) {
    const int to = plan.drawn_as[i];
    EXPECT_EQ(plan.drawn_as[to], to);
    EXPECT_EQ(pal[to].r, pal[i].r) << "redrawn in the nearest colour, here the same red";
    EXPECT_TRUE(same(plan.palette[to], pal[to]));
  }
  // Every entry still drawn keeps its colour.
  for (int i = 0; i < 256; ++i)
    if (plan.drawn_as[i] == i && std::find(plan.entry.begin(), plan.entry.end(), i) == plan.entry.end()) {
      EXPECT_TRUE(same(plan.palette[i], pal[i])) << i;
    }
}

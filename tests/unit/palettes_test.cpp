// The five palette generators and the folding of the mix palette.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "palettes/palettes.h"

namespace {

struct Rgb {
  int r, g, b;
};

Rgb at(const Palette& pal, int k) { return {pal[k].r, pal[k].g, pal[k].b}; }

const MixParams kStartMix{73, 57, 86, 2, 2, 3};

void expect_entries(const Palette& pal, std::initializer_list<std::pair<int, Rgb>> entries, const char* what) {
  for (const auto& [k, c] : entries) {
    const Rgb got = at(pal, k);
    EXPECT_EQ(got.r, c.r) << what << " entry " << k << " red";
    EXPECT_EQ(got.g, c.g) << what << " entry " << k << " green";
    EXPECT_EQ(got.b, c.b) << what << " entry " << k << " blue";
  }
}

}  // namespace

TEST(Folding, Examples) {
  const std::pair<int, int> cases[] = {{-2, 1},    {-1, 0},     {0, 0},     {255, 255}, {256, 255},
                                       {257, 254}, {511, 0},    {512, 0},   {767, 255}, {1000, 23},
                                       {INT_MAX, 0}, {INT_MIN, 0}, {-511, 1}, {128, 128}};
  for (const auto& [v, folded] : cases) {
    EXPECT_EQ(fold_component(v), folded) << v;
    int r = v, g = v, b = v;
    Apply_The_Color(r, g, b);
    EXPECT_EQ(r, folded) << v;
    EXPECT_EQ(g, folded) << v;
    EXPECT_EQ(b, folded) << v;
  }
  int r = 300, g = -3, b = 600;
  Apply_The_Color(r, g, b);
  EXPECT_EQ(r, 211);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 88);
}

TEST(MixPalette, ListedEntriesOfTheStartUpValues) {
  Palette pal{};
  set_mix_palette(pal, kStartMix);
  expect_entries(pal,
                 {{0, {0, 0, 0}},
                  {1, {18, 14, 22}},
                  {2, {19, 15, 23}},
                  {50, {43, 39, 59}},
                  {100, {59, 63, 31}},
                  {200, {9, 13, 43}},
                  {254, {17, 13, 43}},
                  {255, {63, 63, 63}}},
                 "mix");
}

TEST(MixPalette, FlatAndWrappingSteps) {
  struct Case {
    int start, component;
  };
  // Start value alone (steps 0): fold(start) / 4.
  for (const Case c : {Case{-1, 0}, Case{256, 63}, Case{512, 0}, Case{767, 63}, Case{73, 18}, Case{1000, 5}}) {
    Palette pal{};
    set_mix_palette(pal, MixParams{c.start, c.start, c.start, 0, 0, 0});
    for (int k = 1; k < 255; ++k) {
      ASSERT_EQ(at(pal, k).r, c.component) << c.start << " entry " << k;
      ASSERT_EQ(at(pal, k).g, c.component) << c.start << " entry " << k;
      ASSERT_EQ(at(pal, k).b, c.component) << c.start << " entry " << k;
    }
    expect_entries(pal, {{0, {0, 0, 0}}, {255, {63, 63, 63}}}, "flat");
  }
  Palette wrapped{}, flat{};
  set_mix_palette(wrapped, MixParams{73, 57, 86, 512, 512, 512});
  set_mix_palette(flat, MixParams{73, 57, 86, 0, 0, 0});
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(at(wrapped, k).r, at(flat, k).r) << k;
    EXPECT_EQ(at(wrapped, k).b, at(flat, k).b) << k;
  }
  // Products past the int range wrap as 32-bit values and still fold.
  Palette huge{};
  set_mix_palette(huge, MixParams{INT_MAX, INT_MIN, 0, INT_MAX, INT_MAX, INT_MIN});
  for (int k = 0; k < 256; ++k) {
    EXPECT_LE(at(huge, k).r, 63);
    EXPECT_LE(at(huge, k).g, 63);
    EXPECT_LE(at(huge, k).b, 63);
  }
}

TEST(FixedPalettes, RampsAndEnds) {
  Palette pal{};
  set_cmgb_palette(pal);
  expect_entries(pal,
                 {{0, {0, 0, 0}},
                  {1, {0, 62, 62}},
                  {63, {0, 0, 0}},
                  {64, {63, 0, 63}},
                  {100, {27, 0, 27}},
                  {127, {0, 0, 0}},
                  {128, {63, 63, 63}},
                  {160, {31, 31, 31}},
                  {191, {0, 0, 0}},
                  {192, {0, 0, 63}},
                  {254, {0, 0, 1}},
                  {255, {63, 63, 63}}},
                 "cmgb");
  set_scaled_palette(pal);
  expect_entries(pal,
                 {{0, {0, 0, 0}},
                  {1, {0, 0, 61}},
                  {31, {0, 0, 1}},
                  {32, {0, 0, 0}},
                  {33, {0, 2, 2}},
                  {63, {0, 62, 62}},
                  {64, {63, 0, 63}},
                  {95, {1, 0, 1}},
                  {96, {0, 0, 0}},
                  {127, {62, 0, 0}},
                  {128, {63, 63, 0}},
                  {159, {1, 1, 0}},
                  {160, {0, 0, 0}},
                  {191, {0, 62, 0}},
                  {192, {63, 63, 63}},
                  {200, {55, 55, 55}},
                  {254, {1, 1, 1}},
                  {255, {63, 63, 63}}},
                 "scaled");
  set_rgb_palette(pal);
  expect_entries(pal,
                 {{0, {0, 0, 0}},
                  {1, {1, 0, 0}},
                  {63, {63, 0, 0}},
                  {64, {63, 0, 0}},
                  {100, {27, 36, 0}},
                  {127, {0, 63, 0}},
                  {128, {0, 63, 0}},
                  {150, {0, 41, 22}},
                  {191, {0, 0, 63}},
                  {192, {0, 0, 63}},
                  {254, {0, 0, 1}},
                  {255, {63, 63, 63}}},
                 "rgb");
  palette_05(pal);
  expect_entries(pal,
                 {{0, {0, 0, 0}},
                  {1, {0, 62, 62}},
                  {63, {0, 0, 0}},
                  {64, {0, 0, 0}},
                  {127, {63, 0, 63}},
                  {128, {63, 0, 0}},
                  {129, {63, 0, 1}},
                  {130, {63, 1, 2}},
                  {191, {63, 31, 63}},
                  {192, {0, 0, 0}},
                  {193, {1, 0, 0}},
                  {195, {3, 1, 0}},
                  {254, {62, 31, 0}},
                  {255, {63, 63, 63}}},
                 "pallete IV");
}

TEST(GeneratePalette, EveryGeneratorKeepsBlackAndWhiteEnds) {
  for (int type = 0; type < kPalleteCount; ++type) {
    Palette pal;
    for (auto& e : pal) e = PaletteEntry{7, 7, 7, 0};
    ASSERT_TRUE(generate_palette(type, pal, kStartMix)) << type;
    expect_entries(pal, {{0, {0, 0, 0}}, {255, {63, 63, 63}}}, pallete_strings[type]);
    for (int k = 0; k < 256; ++k) {
      ASSERT_LE(at(pal, k).r, 63);
      ASSERT_LE(at(pal, k).g, 63);
      ASSERT_LE(at(pal, k).b, 63);
    }
  }
  Palette expected{};
  set_rgb_palette(expected);
  Palette pal{};
  generate_palette(3, pal, kStartMix);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pal.data()), sizeof pal),
            std::string(reinterpret_cast<const char*>(expected.data()), sizeof expected));
}

TEST(GeneratePalette, NumbersOutsideTheTableChangeNothing) {
  for (const int type : {5, -1, INT_MAX, INT_MIN}) {
    Palette pal;
    for (auto& e : pal) e = PaletteEntry{9, 8, 7, 0};
    EXPECT_FALSE(generate_palette(type, pal, kStartMix)) << type;
    for (int k = 0; k < 256; ++k) ASSERT_EQ(at(pal, k).r, 9) << type;
  }
}

TEST(GeneratePalette, Names) {
  const char* const expected[] = {"01.) Default Mix", "02.) Cyan, Magenta, Gray, Blue", "03.) Scaled",
                                  "04.) Red, Green, Blue", "05.) Pallete IV"};
  ASSERT_EQ(kPalleteCount, 5);
  for (int k = 0; k < 5; ++k) EXPECT_STREQ(pallete_strings[k], expected[k]);
}

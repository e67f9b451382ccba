// PNG pictures in the explorer's loader and saver: the indexed round trip
// with the fractal palette and the parameter text, the indexed variants
// that load (fewer bits, interlaced, short palettes), and the files that
// must be refused with the loader's error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap_compare.h"
#include "panel/core/param_file.h"
#include "panel/picture/picture.h"
#include "panel/picture/png_codec.h"
#include "panel/picture/png_file.h"
#include "png_fixtures.h"
#include "startup_state.h"
#include "picture_folder.h"

namespace {

class Png : public PictureFolderTest {
 protected:
  Png() : PictureFolderTest("kelvo-png") {}
};

void write(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

void fill_palette(PALETTE pal) {
  for (int i = 0; i < 256; ++i) pal[i] = RGB{static_cast<unsigned char>(i & 63),
                                             static_cast<unsigned char>((i * 5) & 63),
                                             static_cast<unsigned char>(63 - (i & 63)), 0};
}

BITMAP* pattern(int w, int h) {
  BITMAP* bmp = create_bitmap_ex(8, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp->line[y][x] = static_cast<unsigned char>((x * 7 + y * 13) & 255);
  return bmp;
}

// A state unlike the start-up one in every group of the parameter file.
FractalState unusual_state() {
  FractalState s = startup_state();
  s.formula = 15;
  s.filter = 7;
  s.minx = -0.75;
  s.maxx = 0.25;
  s.miny = -0.5;
  s.maxy = 0.25;
  s.maxit = 777;
  s.bailout = 9;
  s.nRedStart = 11;
  s.grnStep = 5;
  s.dStrands = 0.25;
  s.pallete_type = 3;
  s.jul = 1;
  s.jul_save = 1;
  s.CRMID_JUL = -0.123;
  s.CIMID_JUL = 0.745;
  s.CRMID = -0.25;
  s.CIMID = -0.125;
  s.c = ComplexValue{0.3125, -0.0625};
  s.bInvert = 1;
  s.m_lower = 40;
  s.m_upper = 90;
  s.dFactor_2 = 1.5;
  return s;
}

}  // namespace

TEST_F(Png, ExplorerSaveWritesAnIndexedPngThatLoadsBackTheSameIndicesAndPalette) {
  BITMAP* bmp = keep(pattern(37, 23));
  PALETTE pal;
  fill_palette(pal);
  const FractalState s = unusual_state();
  const SaveResult r = save_picture_pair(path("pic.png").c_str(), bmp, pal, s);
  ASSERT_TRUE(r.ok) << r.failed_name << ": " << r.why;
  // The parameter file beside it by the stem rule, and the same text inside.
  EXPECT_EQ(read_file(path("pic.prx")), param_file_text(s));

  const std::string file = read_file(path("pic.png"));
  ASSERT_TRUE(is_png_signature(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
  PngReader reader;
  ASSERT_TRUE(reader.open_file(path("pic.png").c_str(), PngLimits{}, nullptr));
  ASSERT_TRUE(reader.read_header(nullptr));
  EXPECT_TRUE(reader.indexed());
  EXPECT_EQ(reader.bit_depth(), 8);
  EXPECT_EQ(reader.palette_size(), 256);
  ASSERT_TRUE(reader.has_params());
  EXPECT_EQ(reader.params(), param_file_text(s));
  // The text chunk comes before the picture data, under its keyword.
  const pngfix::ChunkAt text = pngfix::find(file, "tEXt");
  ASSERT_EQ(text.type, "tEXt");
  EXPECT_LT(text.at, pngfix::find(file, "IDAT").at);
  EXPECT_EQ(file.substr(text.at + 8, sizeof kPngParamKeyword), std::string(kPngParamKeyword, sizeof kPngParamKeyword));

  PALETTE got_pal;
  std::string why, params;
  BITMAP* got = keep(load_picture(path("pic.png").c_str(), got_pal, &why, &params));
  ASSERT_NE(got, nullptr) << why;
  EXPECT_EQ(bitmap_color_depth(got), 8);
  EXPECT_EQ(differing_pixels(got, bmp), 0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(got_pal[i].r, pal[i].r) << i;
    EXPECT_EQ(got_pal[i].g, pal[i].g) << i;
    EXPECT_EQ(got_pal[i].b, pal[i].b) << i;
  }
  EXPECT_EQ(params, param_file_text(s));
}

TEST_F(Png, TheTextInsideAPngAloneRestoresTheState) {
  BITMAP* bmp = keep(pattern(16, 12));
  PALETTE pal;
  fill_palette(pal);
  const FractalState saved = unusual_state();
  ASSERT_TRUE(save_picture_pair(path("alone.png").c_str(), bmp, pal, saved).ok);
  ASSERT_EQ(unlink(path("alone.prx").c_str()), 0);

  PALETTE got_pal;
  std::string params;
  ASSERT_NE(keep(load_picture(path("alone.png").c_str(), got_pal, nullptr, &params)), nullptr);
  const ParamParse parsed = parse_param_text(params);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  FractalState s = startup_state();
  apply_param_values(s, parsed.values);
  EXPECT_EQ(param_file_text(s), param_file_text(saved));
  EXPECT_EQ(s.formula, 15);
  EXPECT_EQ(s.jul_save, 1);
  EXPECT_EQ(s.minx_save, -0.75);
  EXPECT_EQ(s.c.re, 0.3125);
}

TEST_F(Png, PaletteBytesAreThoseThePcxWriterStores) {
  BITMAP* bmp = keep(pattern(8, 8));
  PALETTE pal;
  fill_palette(pal);
  const FractalState s = startup_state();
  ASSERT_TRUE(save_picture_pair(path("p.pcx").c_str(), bmp, pal, s).ok);
  ASSERT_TRUE(save_picture_pair(path("p.png").c_str(), bmp, pal, s).ok);
  const std::string pcx = read_file(path("p.pcx"));
  const std::string pcx_pal = pcx.substr(pcx.size() - 768);
  PngReader reader;
  ASSERT_TRUE(reader.open_file(path("p.png").c_str(), PngLimits{}, nullptr));
  ASSERT_TRUE(reader.read_header(nullptr));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(reader.palette()[i].r, static_cast<unsigned char>(pcx_pal[3 * i])) << i;
    EXPECT_EQ(reader.palette()[i].g, static_cast<unsigned char>(pcx_pal[3 * i + 1])) << i;
    EXPECT_EQ(reader.palette()[i].b, static_cast<unsigned char>(pcx_pal[3 * i + 2])) << i;
  }
  EXPECT_EQ(vga_to_8bit(0), 0);
  EXPECT_EQ(vga_to_8bit(63), 255);
  EXPECT_EQ(vga_to_8bit(32), 130);
}

TEST_F(Png, IndexedVariantsLoadWithTheirOwnPalette) {
  using namespace pngfix;
  const int w = 13, h = 11;
  auto value = [](int x, int y) { return (x * 3 + y * 5) % 16; };
  // 4 bits per pixel, a palette of 16 entries.
  std::vector<std::string> rows4;
  for (int y = 0; y < h; ++y) {
    std::string r((w + 1) / 2, '\0');
    for (int x = 0; x < w; ++x) r[x / 2] = static_cast<char>(r[x / 2] | (value(x, y) << (x % 2 ? 0 : 4)));
    rows4.push_back(r);
  }
  const std::string four_bit =
      signature() + ihdr(w, h, 4, 3) + plte(16) + chunk("IDAT", zlib(unfiltered(rows4))) + chunk("IEND", "");
  // 8 bits, Adam7-interlaced: the seven passes' sub-images one after the other.
  const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string raw;
  for (const auto& p : pass) {
    if (w <= p[0] || h <= p[1]) continue;
    for (int y = p[1]; y < h; y += p[3]) {
      raw += '\0';
      for (int x = p[0]; x < w; x += p[2]) raw += static_cast<char>(value(x, y));
    }
  }
  const std::string interlaced =
      signature() + ihdr(w, h, 8, 3, 1) + plte(16) + chunk("IDAT", zlib(raw)) + chunk("IEND", "");

  for (const std::string* file : {&four_bit, &interlaced}) {
    PALETTE pal;
    std::string why;
    const auto b = bytes(*file);
    BITMAP* bmp = keep(load_picture_memory(b.data(), b.size(), pal, &why));
    ASSERT_NE(bmp, nullptr) << why;
    ASSERT_EQ(bmp->w, w);
    ASSERT_EQ(bmp->h, h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) wrong += bmp->line[y][x] != value(x, y);
    EXPECT_EQ(wrong, 0);
    // Entries on the 0..63 scale; those the file lacks are black.
    EXPECT_EQ(pal[15].r, 15 / 4);
    EXPECT_EQ(pal[15].g, 240 / 4);
    EXPECT_EQ(pal[15].b, 45 / 4);
    EXPECT_EQ(pal[16].r + pal[16].g + pal[16].b + pal[255].g, 0);
  }
}

TEST_F(Png, HostileOrUnshowableFilesGetTheLoadersErrorAndLeaveThePalette) {
  using namespace pngfix;
  const std::string good = indexed(20, 10);
  const ChunkAt ihdr_at = find(good, "IHDR"), idat = find(good, "IDAT"), iend = find(good, "IEND");
  auto cut = [&](std::size_t n) { return good.substr(0, n); };
  auto flip = [&](std::size_t at) {
    std::string f = good;
    f[at] = static_cast<char>(f[at] ^ 0x40);
    return f;
  };
  auto with_ihdr = [&](const std::string& replacement) {
    return good.substr(0, ihdr_at.at) + replacement + good.substr(ihdr_at.at + 12 + ihdr_at.length);
  };
  auto before_idat = [&](const std::string& extra) { return good.substr(0, idat.at) + extra + good.substr(idat.at); };
  std::vector<std::string> rgb_rows(4, std::string(12, '\x50'));
  std::vector<std::string> wide_rows(4, std::string(8, '\x01'));
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"signature only", cut(8)},
      {"cut in the header", cut(20)},
      {"cut after the palette", cut(idat.at)},
      {"cut in the data", cut(idat.at + 8 + idat.length / 2)},
      {"no end chunk", cut(iend.at)},
      {"declares 1000000000 by 1000000000", with_ihdr(ihdr(1000000000u, 1000000000u, 8, 3))},
      {"declares 8193 wide (beyond the loader's limit)", with_ihdr(ihdr(8193, 10, 8, 3))},
      {"declares 0 by 10", with_ihdr(ihdr(0, 10, 8, 3))},
      {"unknown critical chunk", before_idat(chunk("ABCD", "data"))},
      {"palette of 5 bytes", signature() + ihdr(8, 4, 8, 3) + chunk("PLTE", "12345") +
                                 chunk("IDAT", zlib(unfiltered(wide_rows))) + chunk("IEND", "")},
      {"second palette", before_idat(plte(4))},
      {"chunk longer than the file", before_idat(be32(0x7ffffff0u) + "tEXt" + "xx")},
      {"chunk length beyond 2^31", before_idat(be32(0x80000010u) + "tEXt" + "xx")},
      {"text chunk of 5 MB", before_idat(chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(5u << 20, 'x')))},
      {"wrong CRC of the header", flip(ihdr_at.at + 8 + ihdr_at.length)},
      {"wrong CRC of the data", flip(idat.at + 8 + idat.length)},
      {"corrupt data", flip(idat.at + 8 + 2)},
      {"16-bit grey", signature() + ihdr(2, 4, 16, 0) + chunk("IDAT", zlib(unfiltered(wide_rows))) + chunk("IEND", "")},
      {"truecolour", signature() + ihdr(4, 4, 8, 2) + chunk("IDAT", zlib(unfiltered(rgb_rows))) + chunk("IEND", "")},
      {"8-bit grey", signature() + ihdr(8, 4, 8, 0) + chunk("IDAT", zlib(unfiltered(wide_rows))) + chunk("IEND", "")},
      {"palette picture without a palette",
       signature() + ihdr(8, 4, 8, 3) + chunk("IDAT", zlib(unfiltered(wide_rows))) + chunk("IEND", "")},
      {"too little data", signature() + ihdr(8, 40, 8, 3) + plte(4) + chunk("IDAT", zlib(unfiltered(wide_rows))) +
                              chunk("IEND", "")},
  };
  for (const Case& c : cases) {
    PALETTE pal;
    for (int i = 0; i < 256; ++i) pal[i] = RGB{42, 42, 42, 0};
    std::string why;
    std::string params = "stale";
    const auto b = bytes(c.file);
    EXPECT_EQ(keep(load_picture_memory(b.data(), b.size(), pal, &why, &params)), nullptr) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(params.empty()) << c.what;
    EXPECT_EQ(pal[0].r, 42) << c.what;
    EXPECT_EQ(pal[255].b, 42) << c.what;
  }
  // The sound file itself loads, and from a file as well.
  write(path("good.png"), good);
  PALETTE pal;
  std::string why;
  EXPECT_NE(keep(load_picture(path("good.png").c_str(), pal, &why)), nullptr) << why;
  write(path("cut.png"), cut(idat.at + 20));
  EXPECT_EQ(keep(load_picture(path("cut.png").c_str(), pal, &why)), nullptr);
  EXPECT_FALSE(why.empty());
}

TEST_F(Png, AWriteThatFailsSaysWhyAndWritesNoParameterFile) {
  BITMAP* bmp = keep(pattern(8, 8));
  PALETTE pal;
  fill_palette(pal);
  const SaveResult r = save_picture_pair(path("none/pic.png").c_str(), bmp, pal, startup_state());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.picture_written);
  EXPECT_EQ(r.failed_name, path("none/pic.png"));
  EXPECT_EQ(r.why, std::strerror(ENOENT));
  if (access("/dev/full", W_OK) == 0) {
    std::string why;
    EXPECT_FALSE(save_png_picture("/dev/full", bmp, pal, param_file_text(startup_state()), &why));
    EXPECT_EQ(why, std::strerror(ENOSPC));
  }
}

namespace {

std::vector<std::string> lines_from(const std::string& text, std::size_t first) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n)
    if (n >= first) out.push_back(line);
  return out;
}

void expect_same_deep_view(const FractalState& got, const FractalState& want) {
  EXPECT_TRUE(got.deep.view.cx.same_value(want.deep.view.cx));
  EXPECT_TRUE(got.deep.view.cy.same_value(want.deep.view.cy));
  EXPECT_EQ(got.deep.view.w, want.deep.view.w);
  EXPECT_EQ(got.deep.view.h, want.deep.view.h);
  EXPECT_TRUE(got.deep.mid_x.same_value(want.deep.mid_x));
  EXPECT_TRUE(got.deep.mid_y.same_value(want.deep.mid_y));
}

}  // namespace

// A view at 1e-40 needs the "Deep ..." lines after line 30: the PNG saved
// from it carries them inside, and the PNG alone brings back the exact
// centre and width, opened (the explorer's loader) or rendered again.
TEST_F(Png, ADeepViewsPngAloneRestoresItsExactCentreAndWidth) {
  const std::string shipped = std::string(KELVO_SOURCE_DIR) + "/assets/startup/Deep40.prx";
  const std::string shipped_text = read_file(shipped);
  const std::vector<std::string> deep_lines = lines_from(shipped_text, 30);
  ASSERT_GE(deep_lines.size(), 4u);
  ASSERT_EQ(deep_lines[1].rfind("Deep Center X = ", 0), 0u);
  ASSERT_EQ(deep_lines[3].rfind("Deep Width    = ", 0), 0u);
  const ParamRead read = read_param_values(shipped.c_str());
  ASSERT_EQ(read.status, ParamRead::Ok) << read.error;
  ASSERT_TRUE(read.values.deep.present);
  FractalState deep = startup_state(40, 30);
  apply_param_values(deep, read.values);

  BITMAP* bmp = keep(pattern(40, 30));
  PALETTE pal;
  fill_palette(pal);
  ASSERT_TRUE(save_picture_pair(path("deep.png").c_str(), bmp, pal, deep).ok);
  ASSERT_EQ(unlink(path("deep.prx").c_str()), 0);

  // O: the loader gives the text of the chunk, the same lines as the file.
  PALETTE got_pal;
  std::string why, params;
  ASSERT_NE(keep(load_picture(path("deep.png").c_str(), got_pal, &why, &params)), nullptr) << why;
  EXPECT_EQ(lines_from(params, 30), deep_lines);
  const ParamParse parsed = parse_param_text(params);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  FractalState opened = startup_state(40, 30);
  apply_param_values(opened, parsed.values);
  expect_same_deep_view(opened, deep);
  EXPECT_EQ(param_file_text(opened), param_file_text(deep));

#ifdef KELVO_RENDER_BIN
  // kelvo-render PICTURE.png: rendered again at its own size, with the
  // same deep lines in the new pair.
  const std::string cmd = std::string("'") + KELVO_RENDER_BIN + "' --quiet '" + path("deep.png") + "' -o '" +
                          path("again.png") + "' 2>'" + path("err") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(path("err"));
  const std::string again = read_file(path("again.prx"));
  EXPECT_EQ(lines_from(again, 30), deep_lines);
  std::string inside;
  int w = 0, h = 0;
  ASSERT_TRUE(read_png_params(path("again.png").c_str(), inside, &why, &w, &h)) << why;
  EXPECT_EQ(inside, again);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  const ParamParse rendered = parse_param_text(again);
  ASSERT_TRUE(rendered.ok) << rendered.error;
  FractalState back = startup_state(40, 30);
  apply_param_values(back, rendered.values);
  expect_same_deep_view(back, deep);
#endif
}

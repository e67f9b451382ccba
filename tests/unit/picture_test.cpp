// Picture files: saving a picture with its parameter file, loading it back,
// refusing broken PCX files, and rendering into a loaded picture whose size
// differs from WIDTH_BM x HEIGTH_BM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/job.h"
#include "panel/core/dialog_fields.h"
#include "panel/core/param_file.h"
#include "panel/core/pcx_check.h"
#include "panel/picture/picture.h"
#include "picture_folder.h"
#include "startup_state.h"

namespace {

// Saves bitmaps through save_picture_pair and reads them back with load_picture, or feeds bytes
// straight to load_picture_memory, then compares pixels, palettes and error texts. The inherited
// SetUp must have started Allegro before a test creates a bitmap, and keep() takes over each
// bitmap so that TearDown destroys it; it passes null through, so a refused load can be wrapped in
// it as well. hand_made_pcx supplies a file that owes nothing to the writer under test. The last
// tests render into loaded bitmaps and compare them with a plain render.
class Picture : public PictureFolderTest {
 protected:
  Picture() : PictureFolderTest("kelvo-picture") {}
};

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Channels stay within 0 to 63, the range of an Allegro palette. Entry 70 becomes (6, 17, 57). Red
// repeats after 64 entries but green then differs, so no two entries are equal and a shifted or
// swapped entry shows.
void fill_palette(PALETTE pal) {
  for (int i = 0; i < 256; ++i) {
    pal[i].r = static_cast<unsigned char>(i & 63);
    pal[i].g = static_cast<unsigned char>((i >> 2) & 63);
    pal[i].b = static_cast<unsigned char>(63 - (i & 63));
    pal[i].filler = 0;
  }
}

// The filler byte is left out, as it carries no colour.
bool same_palette(const RGB* a, const RGB* b) {
  for (int i = 0; i < 256; ++i)
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b) return false;
  return true;
}

// A 3 by 2 picture written by hand: row 0 is a run of three 5s, row 1 the
// literal 1, a run of one 200 (a value that needs a run marker) and the
// literal 2. Its palette's 8-bit entry i is (i, 255 - i, 4 * (i % 64)).
std::vector<unsigned char> hand_made_pcx() {
  // A byte with its two top bits set is a run marker whose low six bits are the count: 0xC3
  // followed by 5 is three 5s. The value 200 is 0xC8, which would itself read as a marker, hence
  // the run of one.
  const unsigned char data[] = {0xC3, 5, 1, 0xC1, 200, 2};
  // 128 header bytes, 6 of data, and 769 for the palette marker and its 256 triples: 903 in all.
  // The zero fill also sets xmin, ymin and the high bytes of the 16-bit fields, which are not
  // written below.
  std::vector<unsigned char> f(128 + sizeof data + 769, 0);
  f[0] = 0x0A;  // ZSoft
  f[1] = 5;     // version with a 256-colour palette
  f[2] = 1;     // RLE
  f[3] = 8;     // bits per pixel
  f[8] = 2;     // xmax (xmin = 0)
  f[10] = 1;    // ymax (ymin = 0)
  f[65] = 1;    // planes
  f[66] = 3;    // bytes per line
  std::size_t at = 128;
  for (unsigned char b : data) f[at++] = b;
  f[at++] = 12;
  for (int i = 0; i < 256; ++i) {
    f[at++] = static_cast<unsigned char>(i);
    f[at++] = static_cast<unsigned char>(255 - i);
    // A multiple of 4, so the loader's reduction from 8 to 6 bits loses nothing: entry 65 stores 4
    // and loads as 1.
    f[at++] = static_cast<unsigned char>(4 * (i % 64));
  }
  return f;
}

void render_into(FractalState& s, BITMAP* bmp) {
  box_coordinates(s);
  // The raster takes the bitmap's own size, not the state's WIDTH_BM and HEIGTH_BM. The two may
  // differ, and the rendering tests below rely on that.
  render_complete(s, Raster{bmp->line, bmp->w, bmp->h});
}

}  // namespace

TEST_F(Picture, SavedPairLoadsBackPixelsAndPalette) {
  // Odd in both directions, so a pad byte wrongly kept at the end of a row would shift the pixels
  // after it.
  BITMAP* bmp = keep(create_bitmap_ex(8, 37, 23));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) bmp->line[y][x] = static_cast<unsigned char>((x * 7 + y * 13) & 255);
  PALETTE pal;
  fill_palette(pal);
  FractalState s = dialog_start_state();
  // Set before the save, because the parameter file is compared with the text of this very state.
  s.maxit = 1234;

  const SaveResult r = save_picture_pair(path("pic.pcx").c_str(), bmp, pal, s);
  ASSERT_TRUE(r.ok) << r.failed_name << ": " << r.why;
  EXPECT_EQ(read_file(path("pic.prx")), param_file_text(s));

  PALETTE got_pal;
  std::string why;
  BITMAP* got = keep(load_picture(path("pic.pcx").c_str(), got_pal, &why));
  // Fatal, like the two size checks below, because the loops go on to read 23 rows of 37 pixels
  // through got.
  ASSERT_NE(got, nullptr) << why;
  ASSERT_EQ(got->w, 37);
  ASSERT_EQ(got->h, 23);
  EXPECT_EQ(bitmap_color_depth(got), 8);
  // Differences are counted and checked once, so a bad load gives one number instead of up to 851
  // messages.
  int differing = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) differing += got->line[y][x] != bmp->line[y][x];
  EXPECT_EQ(differing, 0);
  EXPECT_TRUE(same_palette(got_pal, pal));
}

TEST_F(Picture, ExtensionChoosesTheFormatAndTheStemTheParameterFile) {
  BITMAP* bmp = keep(create_bitmap_ex(8, 8, 8));
  clear_to_color(bmp, 3);
  PALETTE pal;
  fill_palette(pal);
  const FractalState s = dialog_start_state();

  const SaveResult r = save_picture_pair(path("PIC.BMP").c_str(), bmp, pal, s);
  ASSERT_TRUE(r.ok) << r.why;
  // "BM" opens a BMP file, so the upper-case extension was recognised and decided the format.
  EXPECT_EQ(read_file(path("PIC.BMP")).substr(0, 2), "BM");
  EXPECT_TRUE(exists(path("PIC.prx")));
  EXPECT_FALSE(exists(path("PIC.pcx")));
}

TEST_F(Picture, FailedSavesSayWhyAndWriteNoStrayParameterFile) {
  BITMAP* bmp = keep(create_bitmap_ex(8, 8, 8));
  clear_to_color(bmp, 3);
  PALETTE pal;
  fill_palette(pal);
  FractalState s = dialog_start_state();

  // With an extension that names no format the picture itself is at fault, so failed_name is the
  // picture's path and the parameter file must not appear either.
  const SaveResult unknown = save_picture_pair(path("pic.xyz").c_str(), bmp, pal, s);
  EXPECT_FALSE(unknown.ok);
  EXPECT_FALSE(unknown.picture_written);
  EXPECT_EQ(unknown.failed_name, path("pic.xyz"));
  EXPECT_FALSE(unknown.why.empty());
  EXPECT_FALSE(exists(path("pic.xyz")));
  EXPECT_FALSE(exists(path("pic.prx")));

  const SaveResult no_dir = save_picture_pair(path("none/pic.pcx").c_str(), bmp, pal, s);
  EXPECT_FALSE(no_dir.ok);
  EXPECT_FALSE(no_dir.picture_written);
  EXPECT_FALSE(no_dir.why.empty());

  s.CIMID = -1e250;  // its line would be longer than the reader takes
  // Here the parameters are what cannot be saved. The failure names the .prx, and the picture,
  // though fine in itself, must not be left without it.
  const SaveResult huge = save_picture_pair(path("huge.pcx").c_str(), bmp, pal, s);
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.failed_name, path("huge.prx"));
  EXPECT_FALSE(exists(path("huge.pcx")));
  EXPECT_FALSE(exists(path("huge.prx")));
}

TEST_F(Picture, ParameterFileThatCannotBeWrittenIsReportedAndNothingIsSaved) {
  BITMAP* bmp = keep(create_bitmap_ex(8, 8, 8));
  clear_to_color(bmp, 3);
  PALETTE pal;
  fill_palette(pal);
  // A directory where the parameter file should go: the pair is refused
  // before anything is written, so no picture without its parameters.
  ASSERT_EQ(mkdir(path("pic.prx").c_str(), 0755), 0);
  const SaveResult r = save_picture_pair(path("pic.pcx").c_str(), bmp, pal, dialog_start_state());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.picture_written);
  EXPECT_EQ(r.failed_name, path("pic.prx"));
  EXPECT_EQ(r.why, "it is not a regular file (a directory)");
  EXPECT_FALSE(exists(path("pic.pcx")));
}

TEST_F(Picture, HandMadeFileDecodesAsWritten) {
  const std::vector<unsigned char> f = hand_made_pcx();
  const PcxCheck c = check_pcx(f.data(), f.size());
  ASSERT_TRUE(c.ok) << c.why;
  // The corners are inclusive: xmax 2 and xmin 0 make 3 columns, ymax 1 and ymin 0 make 2 rows.
  EXPECT_EQ(c.width, 3);
  EXPECT_EQ(c.height, 2);

  PALETTE pal;
  std::string why;
  BITMAP* bmp = keep(load_picture_memory(f.data(), f.size(), pal, &why));
  ASSERT_NE(bmp, nullptr) << why;
  ASSERT_EQ(bmp->w, 3);
  ASSERT_EQ(bmp->h, 2);
  const int want[2][3] = {{5, 5, 5}, {1, 200, 2}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bmp->line[y][x], want[y][x]) << x << "," << y;
  // Samples both ends and the borders of the 64-entry cycle. Each 8-bit channel is divided by 4:
  // entry 128 is stored as (128, 127, 0) and loads as (32, 31, 0).
  for (int i : {0, 1, 63, 64, 128, 255}) {
    EXPECT_EQ(pal[i].r, i / 4) << i;
    EXPECT_EQ(pal[i].g, (255 - i) / 4) << i;
    EXPECT_EQ(pal[i].b, i % 64) << i;
  }
}

TEST_F(Picture, BrokenOrHostileFilesAreRefusedAndThePaletteKept) {
  const std::vector<unsigned char> good = hand_made_pcx();
  // Patches a copy of the good file, so each case differs from it only in the bytes it names. at()
  // throws on an offset past the end instead of writing there.
  auto with = [&](std::initializer_list<std::pair<int, int>> bytes) {
    std::vector<unsigned char> f = good;
    for (auto [at, v] : bytes) f.at(static_cast<std::size_t>(at)) = static_cast<unsigned char>(v);
    return f;
  };
  // n must not exceed the 903 bytes of the good file.
  auto cut = [&](std::size_t n) { return std::vector<unsigned char>(good.begin(), good.begin() + n); };
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  // Offset 134, where the palette marker stands.
  const std::size_t data_end = 128 + 6;
  // Corners and line length are 16-bit, low byte first: 0x00, 0x20 is 8192, hence 8193 columns.
  // That case raises the line length to 8193 too, so the width alone is wrong. With both x corners
  // at 0xFFFF the width would be just 1, so only the corner's range can refuse it. ymax 200 asks
  // for 201 rows from six bytes of data.
  const Case cases[] = {
      {"empty", {}},
      {"header only", cut(128)},
      {"cut in the data", cut(131)},
      {"no palette", cut(data_end)},
      {"palette cut short", cut(good.size() - 1)},
      {"no palette marker", with({{static_cast<int>(data_end), 11}})},
      {"not ZSoft", with({{0, 0x0B}})},
      {"version 3", with({{1, 3}})},
      {"not RLE", with({{2, 0}})},
      {"4 bits per pixel", with({{3, 4}})},
      {"three planes", with({{65, 3}})},
      {"xmax before xmin", with({{4, 5}})},
      {"ymax before ymin", with({{6, 2}})},
      {"8193 wide", with({{8, 0x00}, {9, 0x20}, {66, 0x01}, {67, 0x20}})},
      {"8193 high", with({{10, 0x00}, {11, 0x20}})},
      {"corner beyond 0x7fff", with({{4, 0xFF}, {5, 0xFF}, {8, 0xFF}, {9, 0xFF}})},
      {"65535 by 65535", with({{8, 0xFE}, {9, 0xFF}, {10, 0xFE}, {11, 0xFF}})},
      {"lines shorter than the width", with({{66, 2}})},
      {"lines padded absurdly", with({{66, 3 + 17}})},
      {"more rows than the data holds", with({{10, 200}})},
  };
  for (const Case& c : cases) {
    PALETTE pal;
    // A mark to recognise later: a loader that wrote palette entries before it had accepted the
    // file would overwrite the 42s.
    for (int i = 0; i < 256; ++i) pal[i] = RGB{42, 42, 42, 0};
    std::string why;
    // For the empty case data() may be null, so the loader has to go by the size of 0.
    BITMAP* bmp = keep(load_picture_memory(c.bytes.data(), c.bytes.size(), pal, &why));
    EXPECT_EQ(bmp, nullptr) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(pal[0].r, 42) << c.what;
    EXPECT_EQ(pal[255].b, 42) << c.what;
  }
}

TEST_F(Picture, FileThatCannotBeReadIsRefused) {
  PALETTE pal;
  std::string why;
  EXPECT_EQ(keep(load_picture(path("missing.pcx").c_str(), pal, &why)), nullptr);
  EXPECT_EQ(why, std::strerror(ENOENT));
  EXPECT_EQ(keep(load_picture(dir.c_str(), pal, &why)), nullptr);
  EXPECT_FALSE(why.empty());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // load below.
  std::ofstream(path("text.pcx")) << "Formula       = 01.) Mandel\n";
  EXPECT_EQ(keep(load_picture(path("text.pcx").c_str(), pal, &why)), nullptr);
}

TEST_F(Picture, LargeLoadedPictureIsRenderedOnlyInItsTopLeft) {
  // A 1920 by 1440 picture loaded while the bitmap size is 320 by 240.
  BITMAP* big = keep(create_bitmap_ex(8, 1920, 1440));
  // 77 marks untouched pixels for the count outside the rendered corner.
  clear_to_color(big, 77);
  PALETTE pal;
  fill_palette(pal);
  FractalState s = dialog_start_state();
  ASSERT_TRUE(save_picture_pair(path("big.pcx").c_str(), big, pal, s).ok);
  PALETTE got_pal;
  BITMAP* loaded = keep(load_picture(path("big.pcx").c_str(), got_pal, nullptr));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->w, 1920);
  ASSERT_EQ(loaded->h, 1440);

  render_into(s, loaded);
  EXPECT_EQ(s.WIDTH_BM, 320);
  EXPECT_EQ(s.HEIGTH_BM, 240);

  // The reference: the same start state rendered into a bitmap of exactly the state's size.
  BITMAP* plain = keep(create_bitmap_ex(8, 320, 240));
  clear_to_color(plain, 0);
  FractalState t = dialog_start_state();
  render_into(t, plain);

  int inside = 0, outside = 0;
  for (int y = 0; y < 1440; ++y)
    for (int x = 0; x < 1920; ++x) {
      // The 76800 corner pixels must equal the reference, and the other 2688000 must still hold
      // 77.
      if (x < 320 && y < 240)
        inside += loaded->line[y][x] != plain->line[y][x];
      else
        outside += loaded->line[y][x] != 77;
    }
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(outside, 0);
}

TEST_F(Picture, SmallLoadedPictureIsRenderedOnlyWithinItself) {
  BITMAP* small = keep(create_bitmap_ex(8, 100, 80));
  clear_to_color(small, 9);
  PALETTE pal;
  fill_palette(pal);
  FractalState s = dialog_start_state();
  ASSERT_TRUE(save_picture_pair(path("small.pcx").c_str(), small, pal, s).ok);
  BITMAP* loaded = keep(load_picture(path("small.pcx").c_str(), pal, nullptr));
  ASSERT_NE(loaded, nullptr);
  render_into(s, loaded);  // 320 by 240 over a 100 by 80 bitmap

  BITMAP* plain = keep(create_bitmap_ex(8, 320, 240));
  FractalState t = dialog_start_state();
  render_into(t, plain);
  int differing = 0;
  // The smaller bitmap must show the top left of the 320 by 240 render, not the whole view scaled
  // down to 100 by 80.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) differing += loaded->line[y][x] != plain->line[y][x];
  EXPECT_EQ(differing, 0);
}

TEST_F(Picture, SpecialFilesAreRefusedWithoutBlocking) {
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that simply opened it would hang the test.
  ASSERT_EQ(mkfifo(path("fifo.pcx").c_str(), 0644), 0);
  PALETTE pal;
  std::string why;
  EXPECT_EQ(keep(load_picture(path("fifo.pcx").c_str(), pal, &why)), nullptr);
  EXPECT_EQ(why, "it is not a regular file (a FIFO)");
  // /dev/zero never reaches an end, so reading it whole would not finish.
  EXPECT_EQ(keep(load_picture("/dev/zero", pal, &why)), nullptr);
  EXPECT_EQ(why, "it is not a regular file (a character device)");
}

// The PNG writer's image data, packed in bands on several threads: every
// picture decodes to exactly its pixels (odd sizes, band counts that do not
// divide the rows, one row, one colour, rows given in several calls), the
// bands form one zlib stream that zlib itself inflates and checks, and a
// write that fails stops the writer with its reason and leaves no file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "panel/core/param_file.h"
#include "panel/picture/picture.h"
#include "panel/picture/png_codec.h"
#include "png_fixtures.h"
#include "startup_state.h"
#include "test_files.h"

namespace {

enum class Fill { Pattern, Noise, Uniform };

struct Picture {
  int w = 0, h = 0;
  bool truecolour = false;
  std::vector<std::vector<unsigned char>> rows;
  std::vector<const unsigned char*> lines;
};

Picture make_picture(int w, int h, bool truecolour, Fill fill) {
  Picture p;
  p.w = w;
  p.h = h;
  p.truecolour = truecolour;
  const std::size_t rowbytes = static_cast<std::size_t>(w) * (truecolour ? 3 : 1);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    std::vector<unsigned char> r(rowbytes);
    for (std::size_t i = 0; i < rowbytes; ++i) {
      const std::size_t x = truecolour ? i / 3 : i;
      seed = seed * 1103515245u + 12345u;
      switch (fill) {
        case Fill::Pattern:  // runs of a few pixels that shift from row to row
          r[i] = static_cast<unsigned char>((x / 3) * 7 + (y / 2) * 13 + (i % 3) * 40);
          break;
        case Fill::Noise:
          r[i] = static_cast<unsigned char>(seed >> 23);
          break;
        case Fill::Uniform:
          r[i] = 42;
          break;
      }
    }
    p.rows.push_back(std::move(r));
  }
  for (const auto& r : p.rows) p.lines.push_back(r.data());
  return p;
}

void fill_palette(PngRgb* pal) {
  for (int i = 0; i < 256; ++i)
    pal[i] = PngRgb{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                    static_cast<unsigned char>((i * 3) & 255)};
}

struct Case {
  const char* name;
  int w, h;
  bool truecolour;
  Fill fill;
  int threads;
  int band_rows;           // 0: the writer's choice
  std::vector<int> calls;  // rows per write_rows call; empty: all at once
  int level = kPngDefaultLevel;
  PngPacking packing = PngPacking::Chosen;
};

// Writes the picture into memory with the case's bands and threads.
bool write_png(const Case& c, const Picture& p, const std::string& text, std::string& out, std::string* why) {
  PngRgb pal[256];
  fill_palette(pal);
  PngLayout layout;
  layout.width = p.w;
  layout.height = p.h;
  layout.truecolour = p.truecolour;
  layout.palette = pal;
  layout.params_text = text;
  layout.threads = c.threads;
  layout.deflate_band_rows = c.band_rows;
  layout.zlib_level = c.level;
  layout.packing = c.packing;
  PngWriter w;
  auto sink = [&out](const unsigned char* data, std::size_t n, std::string*) {
    out.append(reinterpret_cast<const char*>(data), n);
    return true;
  };
  if (!w.open(sink, layout, why)) return false;
  std::vector<int> calls = c.calls.empty() ? std::vector<int>{p.h} : c.calls;
  int row = 0;
  for (int n : calls) {
    if (!w.write_rows(p.lines.data() + row, n, why)) return false;
    row += n;
  }
  return w.finish(why);
}

// The rows libpng decodes from a PNG in memory (empty when it fails).
std::vector<std::vector<unsigned char>> decoded_rows(const std::string& file, bool truecolour) {
  PngReader r;
  std::string why;
  std::vector<std::vector<unsigned char>> got;
  if (!r.open_memory(reinterpret_cast<const unsigned char*>(file.data()), file.size(), PngLimits{}, &why) ||
      !r.read_header(&why))
    return got;
  const std::size_t rowbytes = static_cast<std::size_t>(r.width()) * (truecolour ? 3 : 1);
  got.assign(static_cast<std::size_t>(r.height()), std::vector<unsigned char>(rowbytes));
  std::vector<unsigned char*> lines;
  for (auto& g : got) lines.push_back(g.data());
  if (!(truecolour ? r.read_rgb_rows(lines.data(), &why) : r.read_indexed_rows(lines.data(), &why)) ||
      !r.read_end(&why))
    got.clear();
  return got;
}

std::uint32_t be32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The case's picture written with write_packed instead: each call's rows
// packed as another process would, in pieces of `group` of the writer's
// bands, by packers of their own on `pack_threads` threads, with the
// bands cut for the case's threads.
bool write_png_packed(const Case& c, const Picture& p, const std::string& text, int group, int pack_threads,
                      std::string& out, std::string* why) {
  PngRgb pal[256];
  fill_palette(pal);
  PngLayout layout;
  layout.width = p.w;
  layout.height = p.h;
  layout.truecolour = p.truecolour;
  layout.palette = pal;
  layout.params_text = text;
  layout.threads = pack_threads;
  layout.cut_threads = c.threads;
  layout.deflate_band_rows = c.band_rows;
  layout.zlib_level = c.level;
  layout.packing = c.packing;
  PngWriter w;
  auto sink = [&out](const unsigned char* data, std::size_t n, std::string*) {
    out.append(reinterpret_cast<const char*>(data), n);
    return true;
  };
  if (!w.open(sink, layout, why)) return false;
  std::vector<int> calls = c.calls.empty() ? std::vector<int>{p.h} : c.calls;
  int row = 0;
  for (int n : calls) {
    if (n == 0) continue;
    const int step = png_cut_rows(layout, n) * group;
    std::vector<PackedRows> pieces;
    for (int r = row; r < row + n; r += step) {
      PngRowPacker packer(layout);
      pieces.emplace_back();
      const int rows = std::min(step, row + n - r);
      if (!packer.pack(p.lines.data() + r, rows, r > 0 ? p.lines[r - 1] : nullptr, r + rows == p.h, pieces.back(),
                       why, png_cut_rows(layout, n)))
        return false;
    }
    if (!w.write_packed(pieces.data(), static_cast<int>(pieces.size()), why)) return false;
    row += n;
  }
  return w.finish(why);
}

}  // namespace

TEST(PngDeflate, BandsDecodeToExactlyThePictureAndFormOneZlibStream) {
  const Case cases[] = {
      {"odd size, bands of 7 rows and a last one of 2", 37, 37, false, Fill::Pattern, 4, 7, {}},
      {"one row", 101, 1, false, Fill::Pattern, 4, 0, {}},
      {"one pixel", 1, 1, false, Fill::Noise, 4, 0, {}},
      {"one row per band, more bands than threads", 13, 29, false, Fill::Noise, 3, 1, {}},
      {"one colour", 64, 40, false, Fill::Uniform, 4, 3, {}},
      {"rows in several calls, the row above from the call before", 50, 31, false, Fill::Pattern, 4, 4,
       {7, 1, 0, 15, 8}},
      {"one thread", 37, 23, false, Fill::Pattern, 1, 5, {}},
      {"the writer's bands on every core", 1203, 301, false, Fill::Pattern, 0, 0, {}},
      {"a row larger than a band", 70001, 3, false, Fill::Noise, 2, 0, {}},
      {"more than one IDAT chunk", 1500, 900, false, Fill::Noise, 0, 0, {}},
      {"zlib level 0 (stored)", 40, 12, false, Fill::Noise, 3, 5, {}, 0, PngPacking::Default},
      {"zlib level 9", 45, 19, false, Fill::Pattern, 3, 4, {}, 9, PngPacking::Default},
      {"truecolour, odd size", 31, 17, true, Fill::Noise, 4, 4, {}},
      {"truecolour in several calls", 9, 10, true, Fill::Pattern, 2, 3, {3, 3, 4}},
      {"truecolour, one colour, one row", 77, 1, true, Fill::Uniform, 4, 0, {}},
  };
  const std::string text = param_file_text(startup_state());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = make_picture(c.w, c.h, c.truecolour, c.fill);
    std::string file, why;
    ASSERT_TRUE(write_png(c, p, text, file, &why)) << why;

    // libpng reads back the very pixels, palette and text (and checks
    // every CRC on the way).
    PngReader r;
    ASSERT_TRUE(r.open_memory(reinterpret_cast<const unsigned char*>(file.data()), file.size(), PngLimits{}, &why) &&
                r.read_header(&why))
        << why;
    ASSERT_EQ(r.width(), c.w);
    ASSERT_EQ(r.height(), c.h);
    ASSERT_EQ(r.indexed(), !c.truecolour);
    const std::size_t rowbytes = static_cast<std::size_t>(c.w) * (c.truecolour ? 3 : 1);
    std::vector<std::vector<unsigned char>> got(static_cast<std::size_t>(c.h), std::vector<unsigned char>(rowbytes, 7));
    std::vector<unsigned char*> lines;
    for (auto& g : got) lines.push_back(g.data());
    ASSERT_TRUE((c.truecolour ? r.read_rgb_rows(lines.data(), &why) : r.read_indexed_rows(lines.data(), &why)) &&
                r.read_end(&why))
        << why;
    EXPECT_TRUE(got == p.rows);
    EXPECT_EQ(r.params(), text);
    if (!c.truecolour) {
      PngRgb pal[256];
      fill_palette(pal);
      ASSERT_EQ(r.palette_size(), 256);
      for (int i = 0; i < 256; ++i) EXPECT_TRUE(r.palette()[i].r == pal[i].r && r.palette()[i].b == pal[i].b) << i;
    }

    // The chunks in order, each with its own CRC; the image data of all
    // IDAT chunks is one zlib stream that ends exactly at the last one.
    const auto chunks = pngfix::chunks(file);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_EQ(chunks.back().length, 0u);
    EXPECT_EQ(chunks.back().at + 12, file.size());
    std::string idat;
    bool idat_done = false;
    int idat_chunks = 0;
    for (const auto& ch : chunks) {
      const std::uint32_t stored = be32_at(file, ch.at + 8 + ch.length);
      EXPECT_EQ(stored, pngfix::crc(file.substr(ch.at + 4, 4 + ch.length))) << ch.type;
      if (ch.type == "IDAT") {
        EXPECT_FALSE(idat_done) << "IDAT chunks must follow each other";
        idat += file.substr(ch.at + 8, ch.length);
        ++idat_chunks;
      } else if (!idat.empty()) {
        idat_done = true;
      }
    }
    if (std::string(c.name) == "more than one IDAT chunk") {
      EXPECT_GT(idat_chunks, 1);
    }
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    std::vector<unsigned char> raw(static_cast<std::size_t>(c.h) * (rowbytes + 1) + 1);
    z.next_in = reinterpret_cast<Bytef*>(idat.data());
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);  // adler32 checked too
    EXPECT_EQ(z.avail_in, 0u);
    EXPECT_EQ(z.total_out, static_cast<uLong>(c.h) * (rowbytes + 1));
    inflateEnd(&z);
  }
}

TEST(PngDeflate, PicturesWrittenAtTheSameTimeOnTwoThreadsDecodeExactly) {
  // One writer may find the packing threads busy with the other's bands.
  const Case cases[2] = {{"indexed", 601, 203, false, Fill::Noise, 4, 0, {100, 103}},
                         {"truecolour", 203, 97, true, Fill::Pattern, 3, 0, {}}};
  const Picture pictures[2] = {make_picture(601, 203, false, Fill::Noise), make_picture(203, 97, true, Fill::Pattern)};
  int exact[2] = {0, 0};
  std::vector<std::thread> writers;
  for (int k = 0; k < 2; ++k)
    writers.emplace_back([&, k] {
      for (int i = 0; i < 6; ++i) {
        std::string file, why;
        if (write_png(cases[k], pictures[k], "", file, &why) &&
            decoded_rows(file, cases[k].truecolour) == pictures[k].rows)
          ++exact[k];
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(exact[0], 6);
  EXPECT_EQ(exact[1], 6);
}

TEST(PngDeflate, AFailedWriteStopsTheWriterWithItsReason) {
  const Case c{"", 301, 97, false, Fill::Noise, 4, 9, {40, 57}};
  const Picture p = make_picture(c.w, c.h, false, c.fill);
  const std::string text = param_file_text(startup_state());
  std::string whole, why;
  ASSERT_TRUE(write_png(c, p, text, whole, &why)) << why;
  const std::size_t idat = pngfix::find(whole, "IDAT").at;
  // Cut in the header, in the text, in the first and the last image data,
  // and at the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{8}, idat - 100, idat + 10, whole.size() / 2 + 1000,
                          whole.size() - 14, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    PngRgb pal[256];
    fill_palette(pal);
    PngLayout layout;
    layout.width = c.w;
    layout.height = c.h;
    layout.palette = pal;
    layout.params_text = text;
    layout.threads = c.threads;
    layout.deflate_band_rows = c.band_rows;
    std::size_t taken = 0;
    auto sink = [&taken, cut](const unsigned char*, std::size_t n, std::string* reason) {
      if (taken + n > cut) {
        *reason = "the disk went away";
        return false;
      }
      taken += n;
      return true;
    };
    PngWriter w;
    why.clear();
    const bool ok = w.open(sink, layout, &why) && w.write_rows(p.lines.data(), 40, &why) &&
                    w.write_rows(p.lines.data() + 40, 57, &why) && w.finish(&why);
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "the disk went away");
    EXPECT_LE(taken, cut);
    // Nothing more is taken after a failure.
    std::string later;
    EXPECT_FALSE(w.write_rows(p.lines.data(), 1, &later));
    EXPECT_FALSE(w.finish(&later));
    EXPECT_LE(taken, cut);
  }
}

TEST(PngDeflate, ASaveThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
  TempDir tmp("kelvo-deflate");
  ASSERT_FALSE(tmp.path().empty());
  const std::string dir = tmp.path();
  BITMAP* bmp = create_bitmap_ex(8, 640, 480);
  std::uint32_t seed = 7;
  for (int y = 0; y < bmp->h; ++y)
    for (int x = 0; x < bmp->w; ++x) bmp->line[y][x] = static_cast<unsigned char>((seed = seed * 69069u + 1u) >> 24);
  PALETTE pal;
  for (int i = 0; i < 256; ++i) pal[i] = RGB{static_cast<unsigned char>(i & 63), 0, 0, 0};

  // Files may grow to 16 KiB: the parameter file fits, the picture not.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small{16384, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string name = dir + "/pic.png";
  const SaveResult r = save_picture_pair(name.c_str(), bmp, pal, startup_state());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  destroy_bitmap(bmp);

  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.picture_written);
  EXPECT_EQ(r.failed_name, name);
  EXPECT_EQ(r.why, std::strerror(EFBIG));
  const std::vector<std::string> left = tmp.files();
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left[0]);
  EXPECT_TRUE(tmp.remove());
}

TEST(PngDeflate, RowsPackedElsewhereInWholeBandsGiveTheWritersBytes) {
  struct Packed {
    Case c;
    int group, pack_threads;
  };
  const Packed cases[] = {
      {{"indexed, the cut of 5 threads, one band a piece", 301, 257, false, Fill::Pattern, 5, 0, {}}, 1, 1},
      {{"indexed in calls, three bands a piece", 1203, 611, false, Fill::Pattern, 3, 0, {200, 1, 410}}, 3, 4},
      {{"indexed noise over several IDAT chunks", 1500, 900, false, Fill::Noise, 2, 0, {}}, 2, 3},
      {{"truecolour, the cut of 7 threads", 333, 200, true, Fill::Noise, 7, 0, {120, 80}}, 1, 2},
      {{"truecolour, fixed bands of 6 rows", 64, 41, true, Fill::Pattern, 2, 6, {}}, 2, 1},
      {{"one row", 90, 1, false, Fill::Noise, 4, 0, {}}, 1, 1},
  };
  const std::string text = param_file_text(startup_state());
  for (const Packed& k : cases) {
    SCOPED_TRACE(k.c.name);
    const Picture p = make_picture(k.c.w, k.c.h, k.c.truecolour, k.c.fill);
    std::string want, got, why;
    ASSERT_TRUE(write_png(k.c, p, text, want, &why)) << why;
    ASSERT_TRUE(write_png_packed(k.c, p, text, k.group, k.pack_threads, got, &why)) << why;
    EXPECT_TRUE(got == want) << "the packed picture's bytes differ";
  }
}

TEST(PngDeflate, WritePackedRefusesRowsThatDoNotFollowTheLastOnes) {
  const Picture p = make_picture(40, 10, false, Fill::Pattern);
  PngRgb pal[256];
  fill_palette(pal);
  PngLayout layout;
  layout.width = p.w;
  layout.height = p.h;
  layout.palette = pal;
  layout.threads = 2;
  PngRowPacker packer(layout);
  PackedRows first, rest, all;
  std::string why;
  ASSERT_TRUE(packer.pack(p.lines.data(), 4, nullptr, false, first, &why)) << why;
  ASSERT_TRUE(packer.pack(p.lines.data() + 4, 6, p.lines[3], true, rest, &why)) << why;
  ASSERT_TRUE(packer.pack(p.lines.data(), 10, nullptr, true, all, &why)) << why;
  PackedRows no_last_row = first;
  no_last_row.last_row.clear();
  PackedRows wrong_size = first;
  wrong_size.filtered += 1;
  struct Bad {
    const char* what;
    std::vector<const PackedRows*> before, refused;
  } bad[] = {
      {"the end before the picture's last row", {&first}, {&all}},
      {"rows past the picture's height", {&first}, {&rest, &rest}},
      {"not the end at the last row", {}, {&first, &first, &first}},
      {"an indexed piece without its last row", {}, {&no_last_row}},
      {"a size that is not its rows'", {}, {&wrong_size}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::string out;
    PngWriter w;
    auto sink = [&out](const unsigned char* data, std::size_t n, std::string*) {
      out.append(reinterpret_cast<const char*>(data), n);
      return true;
    };
    ASSERT_TRUE(w.open(sink, layout, &why)) << why;
    for (const PackedRows* q : b.before) ASSERT_TRUE(w.write_packed(q, 1, &why)) << why;
    std::vector<PackedRows> refused;
    for (const PackedRows* q : b.refused) refused.push_back(*q);
    why.clear();
    EXPECT_FALSE(w.write_packed(refused.data(), static_cast<int>(refused.size()), &why));
    EXPECT_FALSE(why.empty());
    // Nothing follows a refusal.
    EXPECT_FALSE(w.write_packed(&rest, 1, &why));
    EXPECT_FALSE(w.finish(&why));
  }
}

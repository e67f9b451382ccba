// PNG files through libpng, without a display: a writer that streams rows
// (indexed with a 256-entry palette, or 8-bit RGB) and a reader with limits.
// Every PNG either program writes carries the parameter text (the lines of
// the parameter file) in a tEXt chunk with the keyword kPngParamKeyword,
// placed before the image data so that a reader finds it without decoding
// the picture.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr char kPngParamKeyword[] = "kelvo-parameters";

// zlib level and strategy of the pictures written (see the png section of
// kelvo_bench). Indexed pictures: each row as the difference to the row
// above ("Up" filter) packed with zlib's run-length strategy, which is as
// fast as zlib gets and about as small as its level 9 on these pictures (the
// level does not change run-length packing). Truecolour pictures: the
// difference to the left neighbour ("Sub") at level 6.
// The image data is packed in parallel: the filtered rows of every
// write_rows call are cut into bands of whole rows, each band deflated on
// its own thread as a raw stream ended on a byte boundary, and the bands
// concatenated into the one zlib stream of the IDAT chunks.
constexpr int kPngDefaultLevel = 6;
enum class PngPacking { Chosen, Default, RunLength };

struct PngRgb {
  unsigned char r = 0, g = 0, b = 0;
};

// n colour indices as their palette's red, green, blue bytes.
inline void indices_to_rgb(const unsigned char* idx, std::size_t n, const PngRgb* pal, unsigned char* rgb) {
  for (std::size_t i = 0; i < n; ++i) {
    const PngRgb& c = pal[idx[i]];
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
}

// A 0..63 palette value on the 8-bit scale by bit replication (63 -> 255),
// the bytes the library's PCX writer stores; reading takes v >> 2 back, as
// its PCX reader does.
inline unsigned char vga_to_8bit(int v) {
  v = v < 0 ? 0 : v > 63 ? 63 : v;
  return static_cast<unsigned char>((v << 2) | (v >> 4));
}

// True when the bytes start with the PNG signature.
bool is_png_signature(const unsigned char* data, std::size_t size);

struct PngLayout {
  int width = 0, height = 0;
  bool truecolour = false;            // false: 8-bit indexed with `palette`
  const PngRgb* palette = nullptr;    // 256 entries, indexed only
  std::string params_text;            // empty: no text chunk
  int zlib_level = kPngDefaultLevel;
  PngPacking packing = PngPacking::Chosen;  // Chosen: run length for indexed, zlib's default for truecolour
  int threads = 0;          // threads deflating the bands; 0: one per core
  // The threads the bands are cut for (0: `threads`): processes that pack
  // shares of one picture on different numbers of threads give it one value.
  int cut_threads = 0;
  int deflate_band_rows = 0;  // rows per deflated band; 0: chosen from the size and the cut_threads
  // At least this many bands when chosen (and each not too small): a
  // poster's bands are the shares its ranks are dealt.
  int min_bands = 0;
};

// Rows packed for a writer elsewhere (another process's share of one
// picture): the bytes that the writer's write_rows makes for the same rows
// after the same row above.
struct PackedRows {
  int rows = 0;
  bool last = false;                    // they end the picture (and its stream)
  unsigned long adler = 1;              // adler32 of their filtered bytes
  unsigned long long filtered = 0;      // how many: rows * (row bytes + 1)
  std::vector<unsigned char> data;      // raw deflate streams, one after another
  std::vector<unsigned char> last_row;  // indexed: the last row (the next rows' row above)
};

// The rows of each deflated band when a writer with this layout takes
// `rows` rows in one write_rows call (the last band may have fewer).
int png_cut_rows(const PngLayout& layout, int rows);

// Packs rows as a PngWriter with the same layout does, without a file.
class PngRowPacker {
 public:
  explicit PngRowPacker(const PngLayout& layout);
  ~PngRowPacker();
  PngRowPacker(const PngRowPacker&) = delete;
  PngRowPacker& operator=(const PngRowPacker&) = delete;

  std::size_t row_bytes() const;
  // rows[0..n), which follow `above` (nullptr: the picture's first row
  // is rows[0]); `last`: they are the picture's last rows. `cut`: rows per
  // deflated band (0: as the writer cuts n rows of one write_rows call).
  bool pack(const unsigned char* const* rows, int n, const unsigned char* above, bool last, PackedRows& out,
            std::string* why, int cut = 0);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_;
};

// Where the bytes of a PNG go when not straight into a file: true when all
// n bytes were taken; on false the writer stops with `why` (the sink's own
// reason, if it sets one).
using PngByteSink = std::function<bool(const unsigned char* data, std::size_t n, std::string* why)>;

// Streams one PNG into a file or a sink: open, rows top to bottom, finish. Any
// failure (libpng's or the file's) makes every later call fail; the file
// is closed but not removed (the caller owns its name).
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  bool open(const char* path, const PngLayout& layout, std::string* why);
  bool open(PngByteSink sink, const PngLayout& layout, std::string* why);
  // n rows of width bytes (indexed) or 3 * width bytes (RGB), deflated
  // and written out before it returns.
  bool write_rows(const unsigned char* const* rows, int n, std::string* why);
  // The next rows as packers made them, in pieces one after another: the
  // bytes one write_rows call of all their rows writes (the same IDAT
  // chunks) when each piece holds whole bands of that call's cut.
  bool write_packed(const PackedRows* pieces, int count, std::string* why);
  // After the last row: the end of the file, flushed and closed (a sink
  // is left to its owner).
  bool finish(std::string* why);

 public:
  struct Impl;  // libpng's side, in png_codec.cpp

 private:
  bool start(const char* path, PngByteSink sink, const PngLayout& layout, std::string* why);
  std::unique_ptr<Impl> m_;
};

// Writes a whole indexed picture: rows[0..height) of width bytes.
// `threads` deflate it (0: one per core).
bool write_indexed_png(const char* path, int width, int height, const unsigned char* const* rows,
                       const PngRgb* palette, const std::string& params_text, std::string* why,
                       int zlib_level = kPngDefaultLevel, PngPacking packing = PngPacking::Chosen, int threads = 0);

struct PngLimits {
  int max_width = 1000000, max_height = 1000000;
  std::size_t max_chunk = 4u << 20;  // largest ancillary chunk (text) accepted
};

// Reads one PNG from memory or a file. read_header() reads up to the image
// data (the text chunk before it included); then read_rows() or
// skip_rows() decodes the image, and read_end() checks the rest of the
// file and collects text chunks after the image data. Any failure is final.
class PngReader {
 public:
  PngReader();
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool open_memory(const unsigned char* data, std::size_t size, const PngLimits& limits, std::string* why);
  bool open_file(const char* path, const PngLimits& limits, std::string* why);
  bool read_header(std::string* why);

  int width() const;
  int height() const;
  int bit_depth() const;
  bool indexed() const;     // colour type palette
  bool rgb() const;         // colour type RGB without alpha
  bool interlaced() const;
  // The palette as read (8-bit), entries past its size black.
  const PngRgb* palette() const;
  int palette_size() const;

  // Indexed pictures of 1 to 8 bits: one byte per pixel into rows[y]
  // (width bytes each), interlaced ones too.
  bool read_indexed_rows(unsigned char* const* rows, std::string* why);
  // 8-bit RGB pictures: 3 * width bytes into rows[y].
  bool read_rgb_rows(unsigned char* const* rows, std::string* why);
  // Decodes every row without keeping it (to check the data is whole).
  bool skip_rows(std::string* why);
  bool read_end(std::string* why);

  // The parameter text, if a chunk with kPngParamKeyword was read so far.
  bool has_params() const;
  const std::string& params() const;

 public:
  struct Impl;  // libpng's side, in png_codec.cpp

 private:
  std::unique_ptr<Impl> m_;
};

// The parameter text of a PNG file written by either program: the file is
// read whole (every row decoded, every CRC checked) with bounded memory; it
// must be 8-bit indexed or 8-bit RGB and carry the text chunk. False with
// the reason otherwise.
// The picture's size goes to *width and *height when given.
bool read_png_params(const char* path, std::string& text, std::string* why, int* width = nullptr,
                     int* height = nullptr);

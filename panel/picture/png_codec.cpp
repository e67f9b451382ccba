#include "panel/picture/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/start_threads.h"
#include "engine/worker_pool.h"

// libpng reports errors by longjmp to the setjmp of the calling phase.
// Every function below that calls setjmp keeps no automatic object with a
// destructor, and everything that must survive an error lives in Impl.

namespace {

constexpr std::size_t kMessageSize = 256;

void on_error(png_structp png, png_const_charp msg) {
  char* buf = static_cast<char*>(png_get_error_ptr(png));
  // A failed write has already put the system's reason here.
  if (buf[0] == '\0') std::snprintf(buf, kMessageSize, "%s", msg);
  // libpng requires that its error handler does not return, so code after a png_error call is not
  // reached.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void set_why(std::string* why, const char* text) {
  if (why) *why = text;
}

}  // namespace

bool is_png_signature(const unsigned char* data, std::size_t size) {
  // The size is tested first because png_sig_cmp reads eight bytes.
  return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

// ---------------------------------------------------------------- writing

namespace {

// One deflater per thread, reused from band to band.
struct Deflater {
  z_stream z{};
  bool ready = false;
  int level = -1, strategy = -1;
  std::vector<unsigned char> filtered;  // the band's rows with their filter bytes

  // Not copyable: zlib's internal state belongs to one z_stream, and a copy would end it a second
  // time.
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  // A fresh raw deflate stream at that level and strategy.
  bool reset(int lvl, int strat) {
    // Level and strategy are fixed when the stream is initialised, so a change of either ends the
    // old stream. Otherwise deflateReset keeps zlib's allocations for the next band.
    if (ready && (lvl != level || strat != strategy)) {
      deflateEnd(&z);
      z = z_stream{};
      ready = false;
    }
    if (ready) return deflateReset(&z) == Z_OK;
    // Negative window bits ask for raw deflate with a 32 KiB window, without zlib header or
    // checksum. Bands could not be joined if each carried its own; deflate_rows writes one header
    // and one checksum for the whole picture.
    if (deflateInit2(&z, lvl, Z_DEFLATED, -15, 8, strat) != Z_OK) return false;
    ready = true;
    level = lvl;
    strategy = strat;
    return true;
  }
};

// Threads that stay for the whole process, so that a picture does not pay
// for starting them (about as long as packing it), with their deflaters.
// One writer at a time uses them; another one meanwhile starts its own.
struct PackTeam {
  std::mutex mu;
  // One thread fewer than the default, since the thread that calls deflate_rows packs too.
  WorkerPool pool{std::max(1, default_thread_count() - 1)};
  std::vector<std::unique_ptr<Deflater>> deflaters;  // [0]: the calling thread's

  PackTeam() {
    // The loop includes pool.threads() itself, giving one deflater for each pool thread and one
    // for the caller.
    for (int i = 0; i <= pool.threads(); ++i) deflaters.push_back(std::make_unique<Deflater>());
  }
};

PackTeam& pack_team() {
  // Built on first use, so a process that packs with a single thread never starts these threads.
  // If construction throws, the next call tries again.
  static PackTeam team;
  return team;
}

// Rows [row0, row0 + count) of one write_rows call, deflated.
struct Band {
  int row0 = 0, count = 0;
  std::vector<unsigned char> out;
  // Checksum of this band's filtered bytes alone, starting from 1, the Adler-32 of no data;
  // deflate_rows combines the bands' values in row order.
  uLong adler = 1;
  bool ok = false;
};

// How rows are filtered, cut into bands and deflated, with the deflaters
// and bands reused from call to call.
struct Packing {
  bool truecolour = false;
  int level = kPngDefaultLevel, strategy = Z_DEFAULT_STRATEGY;
  int threads = 1;      // deflating
  int cut_threads = 1;  // the bands are cut for
  int band_rows = 0;
  std::size_t min_bands = 0;
  unsigned char filter = 0;  // PNG filter type of every row
  std::size_t rowbytes = 0;
  std::vector<std::unique_ptr<Deflater>> deflaters;
  std::vector<Band> bands;
};

void set_packing(Packing& p, const PngLayout& layout) {
  p.truecolour = layout.truecolour;
  p.level = layout.zlib_level < 0 ? 0 : layout.zlib_level > 9 ? 9 : layout.zlib_level;
  const bool rle = layout.packing == PngPacking::RunLength || (layout.packing == PngPacking::Chosen && !layout.truecolour);
  p.strategy = rle ? Z_RLE : Z_DEFAULT_STRATEGY;
  // Bands of one colour index repeat from row to row; smooth truecolour
  // gradients gain most from the left neighbour.
  p.filter = p.truecolour ? 1 : 2;
  p.rowbytes = static_cast<std::size_t>(layout.width) * (p.truecolour ? 3 : 1);
  p.threads = layout.threads > 0 ? layout.threads : default_thread_count();
  p.cut_threads = layout.cut_threads > 0 ? layout.cut_threads : p.threads;
  p.band_rows = std::max(0, layout.deflate_band_rows);
  p.min_bands = static_cast<std::size_t>(std::max(0, layout.min_bands));
}

// The largest IDAT chunk written.
constexpr std::size_t kIdatBytes = 1u << 20;
// Bands: about six per thread, as the rows differ in how fast they pack
// (or the layout's min_bands); below this much filtered data a band costs
// more in hand-offs and restarts of the packing than it gains.
constexpr std::size_t kMinBandBytes = 32u << 10;
constexpr std::size_t kMaxBandBytes = 64u << 20;

}  // namespace

struct PngWriter::Impl {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  PngByteSink sink;
  std::string sink_why;
  char error[kMessageSize] = "";
  bool broken = false;
  bool truecolour = false;
  int width = 0, height = 0, rows_written = 0;
  png_color palette[256]{};
  std::string keyword, text;
  png_text chunk{};

  // The image data: one zlib stream over all IDAT chunks.
  Packing pack;
  std::vector<unsigned char> prev;  // the last row written (the "Up" filter's row above)
  bool have_prev = false, stream_started = false;
  uLong adler = 1;                  // of all filtered bytes so far
  unsigned char head[2]{}, tail[4]{};
  struct Span {
    const unsigned char* data;
    std::size_t size;
  };
  std::vector<Span> spans;          // the bytes of this call's IDAT chunks, in order

  ~Impl() {
    // Runs before the members are destroyed, so libpng lets go while the error buffer it points to
    // still exists.
    if (png) png_destroy_write_struct(&png, &info);
    if (file) std::fclose(file);
  }
};

namespace {

void write_data(png_structp png, png_bytep data, size_t n) {
  auto* m = static_cast<PngWriter::Impl*>(png_get_io_ptr(png));
  if (m->sink) {
    if (!m->sink(data, n, &m->sink_why)) {
      // The reason is stored before png_error is called, because on_error keeps a message that is
      // already there and would otherwise record only "write failed".
      std::snprintf(m->error, kMessageSize, "%s", m->sink_why.empty() ? "write failed" : m->sink_why.c_str());
      png_error(png, "write failed");
    }
    return;
  }
  if (std::fwrite(data, 1, n, m->file) != n) {
    std::snprintf(m->error, kMessageSize, "%s", std::strerror(errno ? errno : EIO));
    png_error(png, "write failed");
  }
}

void flush_data(png_structp png) {
  auto* m = static_cast<PngWriter::Impl*>(png_get_io_ptr(png));
  // A sink has no flush step, so there is nothing to do without a file.
  if (!m->file) return;
  if (std::fflush(m->file) != 0) {
    std::snprintf(m->error, kMessageSize, "%s", std::strerror(errno ? errno : EIO));
    png_error(png, "write failed");
  }
}

bool write_header(PngWriter::Impl* m, bool with_text) {
  // Errors in the calls below land here and become a false return, with the reason in m->error.
  if (setjmp(png_jmpbuf(m->png))) return false;
  png_set_write_fn(m->png, m, write_data, flush_data);
  png_set_IHDR(m->png, m->info, static_cast<png_uint_32>(m->width), static_cast<png_uint_32>(m->height), 8,
               m->truecolour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The full 256 entries are written, so each possible 8-bit index has a colour.
  if (!m->truecolour) png_set_PLTE(m->png, m->info, m->palette, 256);
  // The colours are sRGB values: the averages of the supersampled pictures
  // are taken in linear light and encoded back with the sRGB curve.
  png_set_sRGB(m->png, m->info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (with_text) png_set_text(m->png, m->info, &m->chunk, 1);
  png_write_info(m->png, m->info);
  return true;
}

// Filters and deflates one band on the calling thread. `above` is the row
// before the band (nullptr: none, the first row of the picture); the last
// band of the picture ends the deflate stream, every other one ends on a
// byte boundary with an empty stored block so that the next band's
// stream can follow it.
bool deflate_band(const Packing& m, Deflater& d, Band& band, const unsigned char* const* rows,
                  const unsigned char* above, bool last) {
  const std::size_t per_row = m.rowbytes + 1;
  const std::size_t size = per_row * static_cast<std::size_t>(band.count);
  d.filtered.resize(size);
  const std::size_t bpp = m.truecolour ? 3 : 1;
  for (int r = 0; r < band.count; ++r) {
    const unsigned char* row = rows[band.row0 + r];
    const unsigned char* up = r > 0 ? rows[band.row0 + r - 1] : above;
    unsigned char* o = d.filtered.data() + per_row * static_cast<std::size_t>(r);
    o[0] = m.filter;
    if (m.filter == 2) {
      if (up)
        for (std::size_t i = 0; i < m.rowbytes; ++i) o[1 + i] = static_cast<unsigned char>(row[i] - up[i]);
      else
        std::memcpy(o + 1, row, m.rowbytes);
    } else if (m.filter == 1) {
      for (std::size_t i = 0; i < m.rowbytes; ++i)
        o[1 + i] = static_cast<unsigned char>(row[i] - (i >= bpp ? row[i - bpp] : 0));
    } else {
      std::memcpy(o + 1, row, m.rowbytes);
    }
  }
  band.adler = adler32(adler32(0, nullptr, 0), d.filtered.data(), static_cast<uInt>(size));

  if (!d.reset(m.level, m.strategy)) return false;
  band.out.resize(std::max<std::size_t>(size / 8, 4096));
  d.z.next_in = d.filtered.data();
  d.z.avail_in = static_cast<uInt>(size);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const std::size_t done = d.z.total_out;
    if (done == band.out.size()) band.out.resize(band.out.size() * 2);
    d.z.next_out = band.out.data() + done;
    d.z.avail_out = static_cast<uInt>(std::min<std::size_t>(band.out.size() - done, 1u << 30));
    const int rc = deflate(&d.z, flush);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // A flush is complete when it left output space unused.
    if (!last && d.z.avail_in == 0 && d.z.avail_out != 0) break;
  }
  band.out.resize(d.z.total_out);
  return true;
}

// Writes the spans as IDAT chunks of at most kIdatBytes; libpng frames
// them and computes their CRCs.
bool write_idat(PngWriter::Impl* m) {
  if (setjmp(png_jmpbuf(m->png))) return false;
  // Chunk borders need not match span borders, since a PNG decoder joins all IDAT data. A total of
  // 2.5 MiB becomes chunks of 1, 1 and 0.5 MiB, and the two header bytes share the first chunk
  // with the start of the first band.
  std::size_t total = 0;
  for (const auto& s : m->spans) total += s.size;
  std::size_t span = 0, at = 0;
  while (total > 0) {
    const std::size_t n = std::min(total, kIdatBytes);
    png_write_chunk_start(m->png, reinterpret_cast<png_const_bytep>("IDAT"), static_cast<png_uint_32>(n));
    for (std::size_t left = n; left > 0;) {
      const std::size_t piece = std::min(left, m->spans[span].size - at);
      png_write_chunk_data(m->png, m->spans[span].data + at, piece);
      left -= piece;
      at += piece;
      // This span is used up; the next piece, perhaps still inside the same chunk, comes from the
      // following one.
      if (at == m->spans[span].size) {
        ++span;
        at = 0;
      }
    }
    png_write_chunk_end(m->png);
    total -= n;
  }
  return true;
}

bool write_trailer(PngWriter::Impl* m) {
  if (setjmp(png_jmpbuf(m->png))) return false;
  // Written directly, because png_write_end insists on image data that went through libpng's own
  // row functions, and here it did not.
  png_write_chunk(m->png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  return true;
}

}  // namespace

PngWriter::PngWriter() : m_(std::make_unique<Impl>()) {}
PngWriter::~PngWriter() = default;

bool PngWriter::open(const char* path, const PngLayout& layout, std::string* why) {
  // A fresh Impl also closes the file and frees the libpng state of a picture that was still open.
  m_ = std::make_unique<Impl>();
  return start(path, nullptr, layout, why);
}

bool PngWriter::open(PngByteSink sink, const PngLayout& layout, std::string* why) {
  m_ = std::make_unique<Impl>();
  return start(nullptr, std::move(sink), layout, why);
}

bool PngWriter::start(const char* path, PngByteSink sink, const PngLayout& layout, std::string* why) {
  Impl* m = m_.get();
  m->broken = true;
  if (layout.width < 1 || layout.height < 1 || layout.width > 0x7fffffff / 4) {
    set_why(why, "the picture has no sound size");
    return false;
  }
  if (!layout.truecolour && !layout.palette) {
    set_why(why, "an indexed picture needs a palette");
    return false;
  }
  m->width = layout.width;
  m->height = layout.height;
  m->truecolour = layout.truecolour;
  if (!layout.truecolour)
    for (int i = 0; i < 256; ++i) m->palette[i] = png_color{layout.palette[i].r, layout.palette[i].g, layout.palette[i].b};
  const bool with_text = !layout.params_text.empty();
  if (with_text) {
    m->keyword = kPngParamKeyword;
    m->text = layout.params_text;
    m->chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    m->chunk.key = m->keyword.data();
    m->chunk.text = m->text.data();
    m->chunk.text_length = m->text.size();
  }
  set_packing(m->pack, layout);
  if (path) {
    errno = 0;
    m->file = std::fopen(path, "wb");
    if (!m->file) {
      set_why(why, std::strerror(errno));
      return false;
    }
    std::setvbuf(m->file, nullptr, _IOFBF, 256u << 10);  // a few large writes
  } else {
    m->sink = std::move(sink);
  }
  m->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, m->error, on_error, on_warning);
  if (m->png) m->info = png_create_info_struct(m->png);
  if (!m->png || !m->info) {
    set_why(why, "libpng could not start");
    return false;
  }
  if (!write_header(m, with_text)) {
    set_why(why, m->error);
    return false;
  }
  m->broken = false;
  return true;
}

namespace {

// Deflates rows[0..n), which follow `above` (nullptr: the first rows of
// the picture), in bands on up to p.threads threads (the calling one
// among them); `last`: they end the picture. The cut depends only on the
// row size, n and p.cut_threads, so that any process packing the same
// rows makes the same bytes. On failure the reason goes to error.
int cut_rows(const Packing& p, int n) {
  const std::size_t per_row = p.rowbytes + 1;
  int band_rows = p.band_rows;
  if (band_rows == 0) {
    const std::size_t total = per_row * static_cast<std::size_t>(n);
    const std::size_t bands = std::max(p.min_bands, 6 * static_cast<std::size_t>(p.cut_threads));
    const std::size_t target = std::max(kMinBandBytes, total / bands + 1);
    band_rows = static_cast<int>(std::clamp<std::size_t>(target / per_row, 1, static_cast<std::size_t>(n)));
  }
  // A band's filtered rows stay in memory, and zlib takes at most 4 GiB at once.
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(band_rows),
                                                std::max<std::size_t>(1, kMaxBandBytes / per_row)));
}

// cut: rows per band (0: as cut_rows says for n rows).
bool deflate_bands(Packing& p, const unsigned char* const* rows, int n, const unsigned char* above, bool last,
                   char* error, int cut = 0) {
  const int band_rows = cut > 0 ? cut : cut_rows(p, n);
  const int count = (n + band_rows - 1) / band_rows;
  try {
    p.bands.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
      Band& b = p.bands[k];
      b.row0 = k * band_rows;
      b.count = std::min(n, b.row0 + band_rows) - b.row0;
      b.ok = false;
    }
  } catch (const std::bad_alloc&) {
    std::snprintf(error, kMessageSize, "not enough memory to pack the picture");
    return false;
  }
  std::atomic<int> next{0};
  auto work = [&p, rows, above, last, count, &next](Deflater& d) {
    for (int k; (k = next.fetch_add(1)) < count;) {
      Band& b = p.bands[k];
      try {
        b.ok = deflate_band(p, d, b, rows, k == 0 ? above : rows[b.row0 - 1], last && k == count - 1);
      } catch (const std::bad_alloc&) {
        b.ok = false;
      }
    }
  };
  const int workers = std::min(p.threads, count);
  bool packed = false;
  if (workers > 1) {
    try {
      PackTeam& team = pack_team();
      std::unique_lock<std::mutex> lock(team.mu, std::try_to_lock);
      if (lock.owns_lock() && team.pool.threads() > 0) {
        // The calling thread takes part as worker 0.
        team.pool.start([&](int w) {
          if (w + 1 < workers) work(*team.deflaters[w + 1]);
        });
        work(*team.deflaters[0]);
        team.pool.wait();
        packed = true;
      }
    } catch (const std::bad_alloc&) {
      // No team: the writer's own threads below.
    }
  }
  if (!packed) {
    try {
      while (static_cast<int>(p.deflaters.size()) < workers) p.deflaters.push_back(std::make_unique<Deflater>());
    } catch (const std::bad_alloc&) {
      std::snprintf(error, kMessageSize, "not enough memory to pack the picture");
      return false;
    }
    // Threads the system refuses leave their share to the others.
    std::vector<std::thread> pool;
    start_threads(pool, workers - 1, [&](int k) { work(*p.deflaters[k + 1]); });
    work(*p.deflaters[0]);
    for (auto& t : pool) t.join();
  }
  for (const Band& b : p.bands)
    if (!b.ok) {
      std::snprintf(error, kMessageSize, "not enough memory to pack the picture");
      return false;
    }
  return true;
}

// The zlib header before the first band: deflate with a 32 KiB window, no
// dictionary, the level hint as zlib gives it.
void start_stream(PngWriter::Impl* m) {
  if (m->stream_started) return;
  const Packing& p = m->pack;
  const unsigned hint = p.strategy >= Z_HUFFMAN_ONLY || p.level < 2 ? 0 : p.level < 6 ? 1 : p.level == 6 ? 2 : 3;
  unsigned header = (0x78u << 8) | (hint << 6);
  header += 31 - header % 31;
  m->head[0] = static_cast<unsigned char>(header >> 8);
  m->head[1] = static_cast<unsigned char>(header & 0xff);
  m->spans.push_back({m->head, 2});
  m->stream_started = true;
}

// After the picture's last band: the adler32 of all filtered bytes.
void end_stream(PngWriter::Impl* m) {
  for (int i = 0; i < 4; ++i) m->tail[i] = static_cast<unsigned char>(m->adler >> (24 - 8 * i));
  m->spans.push_back({m->tail, 4});
}

// Deflates rows[0..n) and lists the bytes to write in m->spans. On
// failure the reason goes to m->error.
bool deflate_rows(PngWriter::Impl* m, const unsigned char* const* rows, int n) {
  const bool last = m->rows_written + n == m->height;
  const std::size_t per_row = m->pack.rowbytes + 1;
  if (!deflate_bands(m->pack, rows, n, m->have_prev ? m->prev.data() : nullptr, last, m->error)) return false;
  m->spans.clear();
  start_stream(m);
  for (const Band& b : m->pack.bands) {
    m->adler = adler32_combine(m->adler, b.adler, static_cast<z_off_t>(per_row * static_cast<std::size_t>(b.count)));
    m->spans.push_back({b.out.data(), b.out.size()});
  }
  if (last) end_stream(m);
  if (!m->pack.truecolour && n > 0) {
    m->prev.assign(rows[n - 1], rows[n - 1] + m->pack.rowbytes);
    m->have_prev = true;
  }
  return true;
}

}  // namespace

bool PngWriter::write_rows(const unsigned char* const* rows, int n, std::string* why) {
  Impl* m = m_.get();
  // Comparing with the rows still missing avoids an overflow in the sum. Too many rows break the
  // writer for good, not just this call.
  if (m->broken || n < 0 || n > m->height - m->rows_written) {
    set_why(why, m->error[0] ? m->error : "the writer cannot take these rows");
    m->broken = true;
    return false;
  }
  // No rows means no bands, and the band size calculation needs at least one row.
  if (n == 0) return true;
  // The spans must be written before the next deflate_rows call, which reuses the band buffers
  // they point into.
  if (!deflate_rows(m, rows, n) || !write_idat(m)) {
    m->broken = true;
    set_why(why, m->error);
    return false;
  }
  // Counted only after the write, because deflate_rows takes rows_written as the number of rows
  // before its own.
  m->rows_written += n;
  return true;
}

bool PngWriter::write_packed(const PackedRows* pieces, int count, std::string* why) {
  Impl* m = m_.get();
  int rows = 0;
  bool sound = !m->broken && count > 0;
  for (int i = 0; sound && i < count; ++i) {
    const PackedRows& p = pieces[i];
    rows += p.rows;
    sound = p.rows >= 1 && rows <= m->height - m->rows_written &&
            p.last == (i == count - 1 && m->rows_written + rows == m->height) &&
            p.filtered == static_cast<unsigned long long>(m->pack.rowbytes + 1) * p.rows &&
            (m->pack.truecolour || p.last_row.size() == m->pack.rowbytes);
  }
  if (!sound) {
    set_why(why, m->error[0] ? m->error : "the writer cannot take these rows");
    m->broken = true;
    return false;
  }
  const bool last = m->rows_written + rows == m->height;
  m->spans.clear();
  start_stream(m);
  for (int i = 0; i < count; ++i) {
    m->adler = adler32_combine(m->adler, pieces[i].adler, static_cast<z_off_t>(pieces[i].filtered));
    m->spans.push_back({pieces[i].data.data(), pieces[i].data.size()});
  }
  if (last) end_stream(m);
  if (!m->pack.truecolour) {
    m->prev = pieces[count - 1].last_row;
    m->have_prev = true;
  }
  if (!write_idat(m)) {
    m->broken = true;
    set_why(why, m->error);
    return false;
  }
  m->rows_written += rows;
  return true;
}

struct PngRowPacker::Impl {
  Packing pack;
  char error[kMessageSize] = "";
};

PngRowPacker::PngRowPacker(const PngLayout& layout) : m_(std::make_unique<Impl>()) { set_packing(m_->pack, layout); }
PngRowPacker::~PngRowPacker() = default;

std::size_t PngRowPacker::row_bytes() const { return m_->pack.rowbytes; }

int png_cut_rows(const PngLayout& layout, int rows) {
  Packing p;
  set_packing(p, layout);
  return cut_rows(p, rows);
}

bool PngRowPacker::pack(const unsigned char* const* rows, int n, const unsigned char* above, bool last,
                        PackedRows& out, std::string* why, int cut) {
  Packing& p = m_->pack;
  m_->error[0] = '\0';
  if (n < 1) {
    set_why(why, "no rows to pack");
    return false;
  }
  if (!deflate_bands(p, rows, n, above, last, m_->error, cut)) {
    set_why(why, m_->error);
    return false;
  }
  const std::size_t per_row = p.rowbytes + 1;
  std::size_t size = 0;
  for (const Band& b : p.bands) size += b.out.size();
  try {
    out.data.resize(size);
    out.last_row.assign(p.truecolour ? nullptr : rows[n - 1], p.truecolour ? nullptr : rows[n - 1] + p.rowbytes);
  } catch (const std::bad_alloc&) {
    set_why(why, "not enough memory to pack the picture");
    return false;
  }
  out.adler = adler32(0, nullptr, 0);
  std::size_t at = 0;
  for (const Band& b : p.bands) {
    if (!b.out.empty()) std::memcpy(out.data.data() + at, b.out.data(), b.out.size());
    at += b.out.size();
    out.adler = adler32_combine(out.adler, b.adler, static_cast<z_off_t>(per_row * static_cast<std::size_t>(b.count)));
  }
  out.rows = n;
  out.last = last;
  out.filtered = static_cast<unsigned long long>(per_row) * static_cast<unsigned long long>(n);
  return true;
}


bool PngWriter::finish(std::string* why) {
  Impl* m = m_.get();
  // Each row promised in the header must have arrived, since the last one is what closes the zlib
  // stream.
  if (m->broken || m->rows_written != m->height) {
    set_why(why, m->error[0] ? m->error : "the picture is not complete");
    m->broken = true;
    return false;
  }
  m->broken = true;  // nothing may follow
  if (!write_trailer(m)) {
    set_why(why, m->error);
    return false;
  }
  // With a sink the bytes are already handed over, and completing the output is up to its owner.
  if (!m->file) return true;
  errno = 0;
  const bool flushed = std::fflush(m->file) == 0 && std::ferror(m->file) == 0;
  // Kept before fclose, which may overwrite the reason of a failed flush.
  const int err = errno;
  const bool closed = std::fclose(m->file) == 0;
  // fclose ends the stream even when it fails, so the destructor must not close it again.
  m->file = nullptr;
  if (!flushed || !closed) {
    set_why(why, std::strerror(err ? err : errno ? errno : EIO));
    return false;
  }
  return true;
}

bool write_indexed_png(const char* path, int width, int height, const unsigned char* const* rows,
                       const PngRgb* palette, const std::string& params_text, std::string* why, int zlib_level,
                       PngPacking packing, int threads) {
  PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.palette = palette;
  layout.params_text = params_text;
  layout.zlib_level = zlib_level;
  layout.packing = packing;
  layout.threads = threads;
  PngWriter w;
  // Each step runs only if the one before succeeded, so the reason is that of the first failure.
  return w.open(path, layout, why) && w.write_rows(rows, height, why) && w.finish(why);
}

// ---------------------------------------------------------------- reading

struct PngReader::Impl {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  // Borrowed, not copied: the caller's bytes must outlive the reading.
  const unsigned char* data = nullptr;
  std::size_t size = 0, pos = 0;
  PngLimits limits;
  char error[kMessageSize] = "";
  // True until start_reading succeeds, so a reader that was not opened refuses to read.
  bool broken = true;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  PngRgb palette[256]{};
  int palette_size = 0;
  bool has_params = false;
  std::string params;
  std::size_t rowbytes = 0;
  int passes = 1;
  std::vector<unsigned char> scratch;

  ~Impl() {
    if (png) png_destroy_read_struct(&png, &info, nullptr);
    if (file) std::fclose(file);
  }
};

namespace {

void read_data(png_structp png, png_bytep out, size_t n) {
  auto* m = static_cast<PngReader::Impl*>(png_get_io_ptr(png));
  if (m->file) {
    if (std::fread(out, 1, n, m->file) != n) {
      // A real read error stores the system's reason first. At a plain end of file the buffer
      // stays empty and on_error fills in "the file is truncated".
      if (std::ferror(m->file)) std::snprintf(m->error, kMessageSize, "%s", std::strerror(errno ? errno : EIO));
      png_error(png, "the file is truncated");
    }
    return;
  }
  if (n > m->size - m->pos) png_error(png, "the file is truncated");
  std::memcpy(out, m->data + m->pos, n);
  m->pos += n;
}

void collect_text(PngReader::Impl* m) {
  // Called after the header and again after the image, as PNG allows text chunks in both places.
  // The first match is kept.
  if (m->has_params) return;
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(m->png, m->info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(texts[i].key, kPngParamKeyword) != 0) continue;
    // libpng marks iTXt entries with a positive compression value and keeps their length in a
    // separate field.
    const std::size_t n = texts[i].compression > 0 ? texts[i].itxt_length : texts[i].text_length;
    m->params.assign(texts[i].text ? texts[i].text : "", texts[i].text ? n : 0);
    m->has_params = true;
    return;
  }
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunk lengths before libpng reads anything: libpng allocates
// (and clears) a buffer of the declared size for a text chunk, so a hostile
// length would cost gigabytes. Every chunk must lie within the file and
// every ancillary one (lower-case first letter) within the chunk limit.
bool scan_chunks(PngReader::Impl* m) {
  auto fail = [m](const char* why) {
    std::snprintf(m->error, kMessageSize, "%s", why);
    return false;
  };
  std::uint64_t size = m->size;
  if (m->file) {
    if (std::fseek(m->file, 0, SEEK_END) != 0) return fail(std::strerror(errno));
    const long end = std::ftell(m->file);
    if (end < 0) return fail(std::strerror(errno));
    size = static_cast<std::uint64_t>(end);
  }
  unsigned char head[8];
  auto read_at = [m](std::uint64_t at, unsigned char* out, std::size_t n) {
    if (!m->file) {
      std::memcpy(out, m->data + at, n);
      return true;
    }
    return std::fseek(m->file, static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, n, m->file) == n;
  };
  if (size < 8 || !read_at(0, head, 8) || png_sig_cmp(head, 0, 8) != 0) return fail("not a PNG file");
  std::uint64_t at = 8;
  for (;;) {
    // at never exceeds size, so the subtraction cannot wrap. Twelve bytes are the least a chunk
    // takes: length, type and CRC. The 13 data bytes of IHDR make 25, which moves at from 8 to 33.
    if (size - at < 12 || !read_at(at, head, 8)) return fail("the file is truncated");
    const std::uint32_t length = be32(head);
    if (length > 0x7fffffffu) return fail("a chunk has an invalid length");
    if (size - at - 12 < length) return fail("the file is truncated");
    if ((head[4] & 0x20) != 0 && length > m->limits.max_chunk) return fail("a chunk is too large");
    at += 12 + std::uint64_t{length};
    // The walk stops at IEND, so whatever follows it is not looked at.
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
  }
  // The walk moved the file position, and libpng has to start at the signature again. In memory,
  // pos was not touched.
  if (m->file && std::fseek(m->file, 0, SEEK_SET) != 0) return fail(std::strerror(errno));
  return true;
}

bool start_reading(PngReader::Impl* m) {
  m->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, m->error, on_error, on_warning);
  if (m->png) m->info = png_create_info_struct(m->png);
  if (!m->png || !m->info) {
    std::snprintf(m->error, kMessageSize, "libpng could not start");
    return false;
  }
  m->broken = false;
  return true;
}

bool read_info(PngReader::Impl* m) {
  if (setjmp(png_jmpbuf(m->png))) return false;
  png_set_read_fn(m->png, m, read_data);
  // libpng itself refuses a header whose width or height exceeds these, before any row buffer is
  // sized from them.
  png_set_user_limits(m->png, static_cast<png_uint_32>(m->limits.max_width),
                      static_cast<png_uint_32>(m->limits.max_height));
  png_set_chunk_malloc_max(m->png, m->limits.max_chunk);
  png_set_chunk_cache_max(m->png, 1000);
  png_read_info(m->png, m->info);
  png_get_IHDR(m->png, m->info, &m->width, &m->height, &m->bit_depth, &m->colour_type, &m->interlace, nullptr,
               nullptr);
  if (m->colour_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int n = 0;
    // png_error also works from here: it jumps to the setjmp above and read_info returns false.
    if (png_get_PLTE(m->png, m->info, &pal, &n) == 0 || n < 1 || n > 256) png_error(m->png, "the palette is missing");
    for (int i = 0; i < n; ++i) m->palette[i] = PngRgb{pal[i].red, pal[i].green, pal[i].blue};
    m->palette_size = n;
  }
  collect_text(m);
  return true;
}

bool prepare_rows(PngReader::Impl* m, bool unpack) {
  if (setjmp(png_jmpbuf(m->png))) return false;
  // Expands indices of 1, 2 or 4 bits to one byte each, so callers see the same row layout at each
  // depth.
  if (unpack && m->bit_depth < 8) png_set_packing(m->png);
  // Gives 7 passes for an interlaced picture and 1 otherwise. It has to be requested before
  // png_read_update_info fixes the row layout.
  m->passes = png_set_interlace_handling(m->png);
  png_read_update_info(m->png, m->info);
  m->rowbytes = png_get_rowbytes(m->png, m->info);
  // Callers of the indexed path supply rows of width bytes, so a different size must stop here,
  // before anything is written to them.
  if (unpack && m->rowbytes != m->width) png_error(m->png, "unexpected row size");
  return true;
}

bool read_all_rows(PngReader::Impl* m, unsigned char* const* rows) {
  if (setjmp(png_jmpbuf(m->png))) return false;
  // In an interlaced picture each pass adds pixels to the same rows, so the buffers must keep
  // their content between passes. Without rows, everything lands in scratch and is discarded.
  for (int p = 0; p < m->passes; ++p)
    for (png_uint_32 y = 0; y < m->height; ++y) png_read_row(m->png, rows ? rows[y] : m->scratch.data(), nullptr);
  return true;
}

bool read_trailer(PngReader::Impl* m) {
  if (setjmp(png_jmpbuf(m->png))) return false;
  png_read_end(m->png, m->info);
  // Finds a parameter text placed behind the image, which read_info could not see yet.
  collect_text(m);
  return true;
}

}  // namespace

PngReader::PngReader() : m_(std::make_unique<Impl>()) {}
PngReader::~PngReader() = default;

bool PngReader::open_memory(const unsigned char* data, std::size_t size, const PngLimits& limits, std::string* why) {
  m_ = std::make_unique<Impl>();
  m_->data = data;
  m_->size = size;
  m_->limits = limits;
  if (!start_reading(m_.get())) {
    set_why(why, m_->error);
    return false;
  }
  return true;
}

bool PngReader::open_file(const char* path, const PngLimits& limits, std::string* why) {
  m_ = std::make_unique<Impl>();
  m_->limits = limits;
  errno = 0;
  m_->file = std::fopen(path, "rb");
  if (!m_->file) {
    set_why(why, std::strerror(errno));
    return false;
  }
  if (!start_reading(m_.get())) {
    set_why(why, m_->error);
    return false;
  }
  return true;
}

bool PngReader::read_header(std::string* why) {
  Impl* m = m_.get();
  // scan_chunks runs before read_info, so libpng is not started on a file whose chunk lengths do
  // not hold.
  if (m->broken || !scan_chunks(m) || !read_info(m)) {
    m->broken = true;
    set_why(why, m->error[0] ? m->error : "not a PNG file");
    return false;
  }
  return true;
}

int PngReader::width() const { return static_cast<int>(m_->width); }
int PngReader::height() const { return static_cast<int>(m_->height); }
int PngReader::bit_depth() const { return m_->bit_depth; }
// Before read_header the colour type is 0, which is neither indexed nor RGB, so the row functions
// refuse.
bool PngReader::indexed() const { return m_->colour_type == PNG_COLOR_TYPE_PALETTE; }
bool PngReader::rgb() const { return m_->colour_type == PNG_COLOR_TYPE_RGB; }
bool PngReader::interlaced() const { return m_->interlace != PNG_INTERLACE_NONE; }
const PngRgb* PngReader::palette() const { return m_->palette; }
int PngReader::palette_size() const { return m_->palette_size; }
bool PngReader::has_params() const { return m_->has_params; }
const std::string& PngReader::params() const { return m_->params; }

bool PngReader::read_indexed_rows(unsigned char* const* rows, std::string* why) {
  Impl* m = m_.get();
  if (m->broken || !indexed() || m->bit_depth > 8) {
    m->broken = true;
    set_why(why, m->error[0] ? m->error : "not an indexed picture");
    return false;
  }
  if (!prepare_rows(m, true) || !read_all_rows(m, rows)) {
    m->broken = true;
    set_why(why, m->error);
    return false;
  }
  return true;
}

// Each row needs room for three bytes per pixel. Other depths are refused rather than converted.
bool PngReader::read_rgb_rows(unsigned char* const* rows, std::string* why) {
  Impl* m = m_.get();
  if (m->broken || !rgb() || m->bit_depth != 8) {
    m->broken = true;
    set_why(why, m->error[0] ? m->error : "not an 8-bit RGB picture");
    return false;
  }
  if (!prepare_rows(m, false) || !read_all_rows(m, rows)) {
    m->broken = true;
    set_why(why, m->error);
    return false;
  }
  return true;
}

bool PngReader::skip_rows(std::string* why) {
  Impl* m = m_.get();
  if (m->broken || !prepare_rows(m, false)) {
    m->broken = true;
    set_why(why, m->error[0] ? m->error : "the reader failed before");
    return false;
  }
  // Sized after prepare_rows, which sets rowbytes, and allocated here, outside the functions that
  // call setjmp.
  m->scratch.assign(m->rowbytes, 0);
  if (!read_all_rows(m, nullptr)) {
    m->broken = true;
    set_why(why, m->error);
    return false;
  }
  return true;
}

bool PngReader::read_end(std::string* why) {
  Impl* m = m_.get();
  if (m->broken || !read_trailer(m)) {
    m->broken = true;
    set_why(why, m->error[0] ? m->error : "the reader failed before");
    return false;
  }
  return true;
}

bool read_png_params(const char* path, std::string& text, std::string* why, int* width, int* height) {
  PngReader r;
  if (!r.open_file(path, PngLimits{}, why) || !r.read_header(why)) return false;
  if (r.bit_depth() != 8 || !(r.indexed() || r.rgb())) {
    set_why(why, r.bit_depth() == 16 ? "a 16-bit PNG is not a picture of this program"
                                     : "not an 8-bit indexed or RGB PNG, as this program writes");
    return false;
  }
  // The image and the trailer are read even when the text was already found before them, so a file
  // damaged further on is refused.
  if (!r.skip_rows(why) || !r.read_end(why)) return false;
  if (!r.has_params()) {
    set_why(why, "it holds no kelvo-parameters text");
    return false;
  }
  // The outputs are assigned only now; after a failure the caller's text, width and height are
  // unchanged.
  text = r.params();
  if (width) *width = r.width();
  if (height) *height = r.height();
  return true;
}

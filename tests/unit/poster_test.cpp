// PNG posters of the batch renderer: the indexed picture band by band
// against the explorer's complete render, supersampling against samples
// computed here from the core, and the sample grid's plane mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/poster.h"
#include "batch/supersample.h"
#include "engine/deep/deep_attach.h"
#include "fractal/deep_state.h"
#include "engine/job.h"
#include "panel/core/param_file.h"
#include "startup_state.h"
#include "test_files.h"

namespace {

// One decoded PNG. The rows lie end to end in px without padding, so pixel (x, y) starts at (y * w
// + x) times 1 byte when indexed and times 3 otherwise. The palette is filled only for indexed
// pictures, so check the flag before using pal.
struct Decoded {
  int w = 0, h = 0;
  bool indexed = false;
  std::vector<unsigned char> px;  // 1 or 3 bytes a pixel
  PngRgb pal[256];
  std::string params;
};

// Reads the header first, because the size and the indexed flag decide the buffer and which row
// reader is called. The checks are EXPECT rather than ASSERT because the function returns a value,
// which gtest's ASSERT macros do not allow; a bad file is reported and decoding still carries on.
Decoded decode(const std::string& path) {
  Decoded d;
  PngReader r;
  std::string why;
  EXPECT_TRUE(r.open_file(path.c_str(), PngLimits{}, &why) && r.read_header(&why)) << why;
  d.w = r.width();
  d.h = r.height();
  d.indexed = r.indexed();
  const int bpp = d.indexed ? 1 : 3;
  d.px.assign(static_cast<std::size_t>(d.w) * d.h * bpp, 0);
  std::vector<unsigned char*> rows(static_cast<std::size_t>(d.h));
  // The reader gets one pointer per row into px, so the pixels land in place without a copy. With
  // 45 columns, row 2 starts at byte 90 when indexed and at byte 270 in RGB.
  for (int y = 0; y < d.h; ++y) rows[y] = d.px.data() + static_cast<std::size_t>(y) * d.w * bpp;
  const bool ok = d.indexed ? r.read_indexed_rows(rows.data(), &why) : r.read_rgb_rows(rows.data(), &why);
  EXPECT_TRUE(ok && r.read_end(&why)) << why;
  if (d.indexed)
    for (int i = 0; i < 256; ++i) d.pal[i] = r.palette()[i];
  d.params = r.params();
  return d;
}

// The explorer's complete render of s: the indices, and s as it leaves it.
std::vector<unsigned char> explorer_indices(FractalState& s) {
  box_coordinates(s);
  std::vector<unsigned char> px(static_cast<std::size_t>(s.maxcol) * s.maxrow, 0);
  std::vector<unsigned char*> lines(static_cast<std::size_t>(s.maxrow));
  for (int y = 0; y < s.maxrow; ++y) lines[y] = px.data() + static_cast<std::size_t>(y) * s.maxcol;
  render_complete(s, Raster{lines.data(), s.maxcol, s.maxrow});
  // Done by hand after the render, because the tests compare the jul_save a poster leaves with
  // this one. A state with jul 1 and jul_save 0 comes out with both at 1.
  s.jul_save = s.jul;
  return px;
}

// The order counts: the default state's mix goes into the palette first, and generate_palette then
// works on that palette with the state's own type and mix.
Palette state_palette(const FractalState& s) {
  Palette pal{};
  set_mix_palette(pal, FractalState{}.mix());
  generate_palette(s.pallete_type, pal, s.mix());
  return pal;
}

// Writes s as a poster and fails the calling test if the writer reports an error. Supersample 0
// gives the indexed picture and 1 or more gives RGB; band_rows 0 leaves the band height to the
// writer. The state is passed by reference and may come back changed, so callers that need the
// starting state copy it before the call.
PosterReport poster(FractalState& s, const std::string& path, int supersample, int band_rows, int threads = 3) {
  box_coordinates(s);
  PosterConfig cfg;
  cfg.supersample = supersample;
  cfg.band_rows = band_rows;
  cfg.threads = threads;
  const PosterReport rep =
      write_png_poster(s, state_palette(s), path.c_str(), cfg, [](const FractalState& t) { return param_file_text(t); });
  EXPECT_TRUE(rep.ok) << rep.why;
  return rep;
}

// sRGB curve written out here, independent of the renderer's tables.
double to_linear(int v) {
  // Byte 10 is 0.0392 and takes the straight part, giving about 0.00304; byte 11 is 0.0431 and
  // takes the power curve.
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
int to_srgb8(double l) {
  const double c = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  // Adding a half before floor rounds to the nearest byte. Light 0.5 encodes to about 187.52, plus
  // 0.5 is 188.02, so the result is 188.
  return static_cast<int>(std::floor(c * 255 + 0.5));
}

// A named change made to a fresh start-up state; the name goes into the failure trace.
struct Case {
  const char* what;
  std::function<void(FractalState&)> apply;
};

// Shared by four tests below, so a setup added here runs through the indexed, one-sample, 2x2 and
// banded comparisons alike.
const Case kSetups[] = {
    {"formula 01 (vector lanes)", [](FractalState&) {}},
    {"formula 05 with filter 3", [](FractalState& s) { s.formula = 5; s.filter = 3; s.maxit = 120; }},
    {"Julia frame carrying c", [](FractalState& s) {
       // Here jul_save already equals jul, unlike in the Phoenix setup below, so the frame starts
       // with its own c rather than as a fresh one.
       s.formula = 1; s.jul = 1; s.jul_save = 1; s.c = ComplexValue{-0.8, 0.156}; }},
    {"Phoenix 15 in a fresh Julia frame", [](FractalState& s) {
       s.formula = 15; s.jul = 1; s.jul_save = 0; s.CRMID_JUL = 0.56667; s.CIMID_JUL = -0.5; }},
    {"inverted plane", [](FractalState& s) { s.bInvert = 1; }},
};

}  // namespace

TEST(Poster, IndexedPngBandByBandIsTheExplorersPicture) {
  TempDir dir;
  for (const Case& setup : kSetups) {
    // 37 rows: no band height below divides it.
    for (int band : {0, 1, 5, 37}) {
      SCOPED_TRACE(std::string(setup.what) + ", band " + std::to_string(band));
      FractalState want = startup_state(45, 37);
      setup.apply(want);
      // Copied after the setup but before either render, so both routes start from the same state
      // and neither sees what the other changed.
      FractalState got = want;
      const std::vector<unsigned char> expected = explorer_indices(want);
      const std::string out = dir.file("p.png");
      // With band 5 the 37 rows make seven full bands and a last one of 2 rows, so a short final
      // band is covered as well.
      const PosterReport rep = poster(got, out, 0, band);
      if (band) {
        EXPECT_EQ(rep.band_rows, band);
      }
      const Decoded d = decode(out);
      ASSERT_TRUE(d.indexed);
      ASSERT_EQ(d.w, 45);
      ASSERT_EQ(d.h, 37);
      EXPECT_EQ(d.px, expected);
      const Palette pal = state_palette(want);
      for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(d.pal[i].r, vga_to_8bit(pal[i].r)) << i;
        EXPECT_EQ(d.pal[i].b, vga_to_8bit(pal[i].b)) << i;
      }
      // The state the whole render leaves, in the file and in s.
      EXPECT_EQ(d.params, param_file_text(want));
      // The poster must also leave the caller's state as the whole render would, not only write
      // the right text into the file.
      EXPECT_EQ(param_file_text(got), param_file_text(want));
      EXPECT_EQ(got.jul_save, want.jul_save);
    }
  }
}

TEST(Poster, SupersampleOneGivesTheIndexedPicturesColoursExactly) {
  TempDir dir;
  for (const Case& setup : kSetups) {
    SCOPED_TRACE(setup.what);
    FractalState s = startup_state(40, 30);
    setup.apply(s);
    // The second poster needs the untouched state, so the copy is made before the first one runs.
    FractalState t = s;
    poster(s, dir.file("i.png"), 0, 0);
    poster(t, dir.file("t.png"), 1, 0);
    const Decoded in = decode(dir.file("i.png")), tc = decode(dir.file("t.png"));
    ASSERT_FALSE(tc.indexed);
    ASSERT_EQ(tc.px.size(), in.px.size() * 3);
    int wrong = 0;
    for (std::size_t i = 0; i < in.px.size(); ++i) {
      const PngRgb c = in.pal[in.px[i]];
      // Index i matches the three bytes from 3 * i on. Mismatches are counted and checked once, so
      // a broken picture gives one failure instead of up to 1200.
      wrong += tc.px[3 * i] != c.r || tc.px[3 * i + 1] != c.g || tc.px[3 * i + 2] != c.b;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(tc.params, in.params);
  }
}

TEST(Poster, TwoByTwoPixelsAverageTheirFourSamplesInLinearLight) {
  TempDir dir;
  for (const Case& setup : kSetups) {
    SCOPED_TRACE(setup.what);
    FractalState s = startup_state(13, 9);
    setup.apply(s);
    box_coordinates(s);
    // Taken after box_coordinates and before the poster, so the samples computed below start from
    // the state the poster was given.
    const FractalState plain = s;
    poster(s, dir.file("s2.png"), 2, 0);
    const Decoded d = decode(dir.file("s2.png"));

    // Every sample on its own, from the core, on the sample grid's job.
    const RenderJob job = make_render_job(supersample_state(plain, 2));
    const RenderJob pixel_job = make_render_job(plain);
    const Palette pal = state_palette(plain);
    int wrong = 0;
    for (int row = 0; row < 9; ++row)
      for (int col = 0; col < 13; ++col) {
        double sum[3] = {0, 0, 0};
        double mean_x = 0, mean_y = 0;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i) {
            Orbit o;
            // A new copy of c for every sample, so that no sample can depend on the one computed
            // before it.
            ComplexValue c = plain.c;
            // Pixel (3, 1) takes sample columns 6 and 7 from sample rows 2 and 3.
            const int v = compute_pixel(job, o, col * 2 + i, row * 2 + j, c);
            sum[0] += to_linear(vga_to_8bit(pal[v].r));
            sum[1] += to_linear(vga_to_8bit(pal[v].g));
            sum[2] += to_linear(vga_to_8bit(pal[v].b));
            // The documented mapping: a quarter step either side of the pixel's point.
            const double x = job.minx + (col * 2 + i) * job.deltax, y = job.miny + (row * 2 + j) * job.deltay;
            EXPECT_NEAR(x, pixel_job.minx + col * pixel_job.deltax + (i - 0.5) * pixel_job.deltax / 2, 1e-12);
            EXPECT_NEAR(y, pixel_job.miny + row * pixel_job.deltay + (j - 0.5) * pixel_job.deltay / 2, 1e-12);
            mean_x += x / 4;
            mean_y += y / 4;
          }
        // The offsets of minus and plus a quarter step cancel, so the four samples together are
        // centred on the pixel's own point and the picture does not shift against the indexed one.
        EXPECT_NEAR(mean_x, pixel_job.minx + col * pixel_job.deltax, 1e-12);
        EXPECT_NEAR(mean_y, pixel_job.miny + row * pixel_job.deltay, 1e-12);
        const unsigned char* got = &d.px[(static_cast<std::size_t>(row) * 13 + col) * 3];
        // The mean is taken in linear light and encoded afterwards. Two black and two white
        // samples average to 0.5 light, which is byte 188; averaging the bytes themselves would
        // give about 128.
        for (int k = 0; k < 3; ++k) wrong += got[k] != to_srgb8(sum[k] / 4);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Poster, SampleGridKeepsTheViewAndOneSampleIsThePixelGrid) {
  FractalState s = startup_state(320, 240);
  const FractalState one = supersample_state(s, 1);
  EXPECT_EQ(param_file_text(one), param_file_text(s));
  EXPECT_EQ(one.maxcol, 320);
  for (int n : {2, 3, 16}) {
    // 320 columns span 319 pixel steps, but 640 samples at half the step span 319.5. The grid's
    // bounds therefore lie a quarter of a pixel step outside the view on each side; keeping the
    // view's bounds would make the step slightly too small.
    const FractalState g = supersample_state(s, n);
    EXPECT_EQ(g.maxcol, 320 * n);
    EXPECT_EQ(g.maxrow, 240 * n);
    // The grid's centre is the view's centre; its step is the pixel step / n.
    EXPECT_NEAR((g.minx + g.maxx) / 2, (s.minx + s.maxx) / 2, 1e-12);
    EXPECT_NEAR((g.miny + g.maxy) / 2, (s.miny + s.maxy) / 2, 1e-12);
    const RenderJob a = make_render_job(s), b = make_render_job(g);
    EXPECT_NEAR(b.deltax * n, a.deltax, 1e-14);
    EXPECT_NEAR(b.deltay * n, a.deltay, 1e-14);
  }
  // A single column: every sample on the column's point.
  FractalState thin = startup_state(1, 5);
  // One column has no interval to divide, so the step must come out as exactly 0 and not as a
  // division by zero.
  const RenderJob t = make_render_job(supersample_state(thin, 4));
  EXPECT_EQ(t.deltax, 0.0);
  EXPECT_EQ(t.minx, thin.minx);
}

TEST(Poster, ConstantRegionStaysExactlyItsColour) {
  TempDir dir;
  // The n * n equal samples are summed and divided again; for 3 and 5 the divisors 9 and 25 have
  // no exact binary inverse, yet rounding must still return the very same byte.
  for (int n : {2, 3, 5, 16}) {
    SCOPED_TRACE(n);
    // Inside the main cardioid every point runs to the limit.
    FractalState s = startup_state(7, 5);
    s.minx = -0.3;
    s.maxx = 0.1;
    s.miny = -0.2;
    s.maxy = 0.2;
    FractalState t = s;
    poster(s, dir.file("i.png"), 0, 0);
    poster(t, dir.file("c.png"), n, 0);
    const Decoded in = decode(dir.file("i.png")), tc = decode(dir.file("c.png"));
    // Checks the premise first: the comparison with a single colour below only means something if
    // the whole indexed picture is one index.
    for (unsigned char v : in.px) ASSERT_EQ(v, in.px[0]);
    const PngRgb c = in.pal[in.px[0]];
    for (std::size_t i = 0; i < in.px.size(); ++i) {
      EXPECT_EQ(tc.px[3 * i], c.r);
      EXPECT_EQ(tc.px[3 * i + 1], c.g);
      EXPECT_EQ(tc.px[3 * i + 2], c.b);
    }
  }
}

TEST(Poster, BandByBandSupersampledPosterEqualsTheWholeRenderByteForByte) {
  TempDir dir;
  for (const Case& setup : kSetups) {
    SCOPED_TRACE(setup.what);
    FractalState s = startup_state(31, 23);  // 23 rows in bands of 4: the last holds 3
    setup.apply(s);
    box_coordinates(s);
    FractalState whole_state = s;
    // Three by three samples, bands of 4 pixel rows and 4 threads. A full band covers 12 sample
    // rows, the last one 9.
    poster(s, dir.file("bands.png"), 3, 4, 4);
    const Decoded bands = decode(dir.file("bands.png"));

    // The whole sample grid rendered at once by the explorer's pass scheme,
    // then averaged.
    FractalState grid = supersample_state(whole_state, 3);
    std::vector<unsigned char> samples(static_cast<std::size_t>(grid.maxcol) * grid.maxrow);
    std::vector<unsigned char*> lines(static_cast<std::size_t>(grid.maxrow));
    for (int y = 0; y < grid.maxrow; ++y) lines[y] = samples.data() + static_cast<std::size_t>(y) * grid.maxcol;
    render_complete(grid, Raster{lines.data(), grid.maxcol, grid.maxrow});
    PngRgb pal8[256];
    const Palette pal = state_palette(whole_state);
    // The linear palette is built from 8-bit colours, so the VGA entries are converted first.
    for (int i = 0; i < 256; ++i) pal8[i] = PngRgb{vga_to_8bit(pal[i].r), vga_to_8bit(pal[i].g), vga_to_8bit(pal[i].b)};
    const LinearPalette lp(pal8);
    std::vector<unsigned char> whole(static_cast<std::size_t>(31) * 23 * 3);
    for (int row = 0; row < 23; ++row) average_samples(lp, lines.data() + row * 3, 3, 31, whole.data() + row * 31 * 3);
    EXPECT_EQ(bands.px, whole);

    // And one band of all rows on one worker gives the same bytes.
    poster(whole_state, dir.file("one.png"), 3, 23, 1);
    EXPECT_EQ(decode(dir.file("one.png")).px, whole);
  }
}

TEST(Poster, LinearPaletteEncodesEveryValueBackAndRoundsAtTheMidpoints) {
  PngRgb pal[256];
  // Red rises and green falls with the index while blue stays fixed, so the channels differ and
  // colour(v)[0] must be the light of v itself.
  for (int i = 0; i < 256; ++i) pal[i] = PngRgb{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 7};
  const LinearPalette lp(pal);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(lp.encode(lp.colour(v)[0]), v);
    EXPECT_EQ(lp.encode(srgb_to_linear(static_cast<unsigned char>(v))), v);
  }
  // Between two values the result changes where the encoded light passes the half.
  for (int v = 0; v < 255; ++v) {
    const double below = to_linear(v) + (to_linear(v + 1) - to_linear(v)) * 0.01;
    EXPECT_EQ(lp.encode(below), to_srgb8(below)) << v;
  }
  // Light outside 0 to 1 is clamped to the end values and must not wrap around when it becomes a
  // byte.
  EXPECT_EQ(lp.encode(-1.0), 0);
  EXPECT_EQ(lp.encode(2.0), 255);
  EXPECT_EQ(lp.encode(0.5), 188);  // 0.5 light is sRGB 187.5..188.5
}

TEST(Poster, ASinkGetsTheSameBytesAsAFile) {
  TempDir dir;
  FractalState a = startup_state(29, 17), b = a;
  poster(a, dir.file("f.png"), 2, 3);
  std::string bytes;
  PosterConfig cfg;
  // The same settings as the file poster above, which used the helper's default of 3 threads;
  // equal bytes are expected only for equal settings.
  cfg.supersample = 2;
  cfg.band_rows = 3;
  cfg.threads = 3;
  box_coordinates(b);
  const PosterReport rep = write_png_poster(
      b, state_palette(b),
      [&bytes](const unsigned char* p, std::size_t n, std::string*) {
        // The data arrives in pieces, so each is appended; only the joined string can equal the
        // file.
        bytes.append(reinterpret_cast<const char*>(p), n);
        return true;
      },
      cfg, [](const FractalState& t) { return param_file_text(t); });
  ASSERT_TRUE(rep.ok) << rep.why;
  const std::string file = read_file(dir.file("f.png"));
  EXPECT_EQ(bytes, file);

  // A sink that refuses stops the poster with its reason.
  FractalState c = startup_state(29, 17);
  box_coordinates(c);
  int calls = 0;
  const PosterReport refused = write_png_poster(
      c, state_palette(c),
      [&calls](const unsigned char*, std::size_t, std::string* why) {
        // The first two calls succeed and the third refuses, so the failure comes in the middle of
        // the output. The poster helper is not used here because it would report the refusal as a
        // test failure.
        if (++calls < 3) return true;
        *why = "the disk is full";
        return false;
      },
      cfg, [](const FractalState& t) { return param_file_text(t); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.why, "the disk is full");
}

TEST(Poster, ProgressCountsSamplesUpToAll) {
  TempDir dir;
  FractalState s = startup_state(50, 40);
  box_coordinates(s);
  PosterConfig cfg;
  cfg.supersample = 3;
  cfg.band_rows = 4;
  cfg.threads = 2;
  std::vector<std::pair<long long, long long>> seen;
  cfg.on_progress = [&seen](long long done, long long total) { seen.emplace_back(done, total); };
  const PosterReport rep =
      write_png_poster(s, state_palette(s), dir.file("p.png").c_str(), cfg, [](const FractalState&) { return ""; });
  ASSERT_TRUE(rep.ok) << rep.why;
  // 2000 pixels with 9 samples each make 18000; progress counts samples, not pixels or rows.
  EXPECT_EQ(rep.samples, 50LL * 40 * 9);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, 50LL * 40 * 9);
    if (i > 0) {
      // Equal neighbours are allowed, but the count may never go back, even with two threads at
      // work.
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_EQ(seen.back().first, 50LL * 40 * 9);
  // Without a text, no chunk.
  EXPECT_TRUE(decode(dir.file("p.png")).params.empty());
}

TEST(Poster, DeepViewSampleGridKeepsItsCentreAndTakesAnNthOfTheStep) {
  // A view at magnification 1e30, past double precision, on 64 x 48.
  const char* args[] = {"kelvo-render", "--center", "-0.7436438870371587047521915061147,0.1318259042053119704931320563851",
                        "--magnification", "1e30", "--size", "64x48", "-o", "a.png"};
  BatchOptions o;
  std::string error;
  ASSERT_TRUE(parse_batch_args(9, args, o, error)) << error;
  FractalState s;
  batch_start_state(s);
  apply_batch_options(s, o);
  // Without this check the test could pass on another route and say nothing about deep views.
  ASSERT_EQ(render_route(s), Route::Perturbation);
  const RenderJob pixels = make_render_job(s);
  ASSERT_TRUE(pixels.deep);
  for (int n : {2, 3}) {
    SCOPED_TRACE(n);
    const RenderJob samples = make_render_job(supersample_state(s, n));
    ASSERT_TRUE(samples.deep);
    // Both deep members were asserted just above, since they are dereferenced here.
    const deep::DeepJob &a = pixels.deep->job, &b = samples.deep->job;
    EXPECT_EQ(b.maxcol, 64 * n);
    EXPECT_EQ(b.maxrow, 48 * n);
    // The grid's centre is the picture's centre: sample block centres are pixel points.
    EXPECT_EQ(mpfr_cmp(a.centre_x.get(), b.centre_x.get()), 0);
    EXPECT_EQ(mpfr_cmp(a.centre_y.get(), b.centre_y.get()), 0);
    // The sample spacing is scaled by n as a FloatExp and only then divided as doubles, so the
    // ratio should be 1 whatever n is.
    const double rx = (b.spacing_x * deep::FloatExp::from_double(n)).to_double() / a.spacing_x.to_double();
    const double ry = (b.spacing_y * deep::FloatExp::from_double(n)).to_double() / a.spacing_y.to_double();
    EXPECT_NEAR(rx, 1.0, 1e-12);
    EXPECT_NEAR(ry, 1.0, 1e-12);
  }
}

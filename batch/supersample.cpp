#include "batch/supersample.h"

#include <cmath>
#include <utility>

#include "engine/deep/deep_attach.h"
#include "fractal/deep_state.h"

FractalState supersample_state(const FractalState& s, int n) {
  FractalState g = s;
  if (n <= 1) return g;
  sync_deep_view(g);
  const bool deep = renders_deep(g);
  // The picture's own steps, as make_render_job takes them.
  const double dx = s.maxcol > 1 ? (s.maxx - s.minx) / (s.maxcol - 1) : 0.0;
  const double dy = s.maxrow > 1 ? (s.maxy - s.miny) / (s.maxrow - 1) : 0.0;
  const double hx = dx * (n - 1) / (2.0 * n), hy = dy * (n - 1) / (2.0 * n);
  g.minx = s.minx - hx;
  g.maxx = s.maxcol > 1 ? s.maxx + hx : g.minx;
  g.miny = s.miny - hy;
  g.maxy = s.maxrow > 1 ? s.maxy + hy : g.miny;
  g.maxcol = s.maxcol * n;
  g.maxrow = s.maxrow * n;
  // The high-precision view grows about its centre by the same margins:
  // its extent over maxcol * n - 1 steps of dx / n. (The route, doubles or
  // perturbation, is the picture's own: it follows the bitmap's size.)
  DeepRect r = g.deep.view;
  if (s.maxcol > 1) {
    r.w = r.w.times(1.0 + (n - 1.0) / (n * (s.maxcol - 1.0)));
  } else {
    r.cx = offset_by(r.cx, r.w, -1, 2, r.cx.prec() + 64);
    r.w = ScaledDouble{};
  }
  if (s.maxrow > 1) {
    r.h = r.h.times(1.0 + (n - 1.0) / (n * (s.maxrow - 1.0)));
  } else {
    r.cy = offset_by(r.cy, r.h, -1, 2, r.cy.prec() + 64);
    r.h = ScaledDouble{};
  }
  put_rect(g, DeepPart::View, std::move(r), deep);
  return g;
}

double srgb_to_linear(unsigned char v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

namespace {

double srgb_value_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

constexpr int kBuckets = 4096;

}  // namespace

LinearPalette::LinearPalette(const PngRgb* palette) {
  for (int i = 0; i < 256; ++i) {
    lin_[i][0] = srgb_to_linear(palette[i].r);
    lin_[i][1] = srgb_to_linear(palette[i].g);
    lin_[i][2] = srgb_to_linear(palette[i].b);
  }
  for (int v = 0; v < 255; ++v) threshold_[v] = srgb_value_to_linear((v + 0.5) / 255.0);
  // start_[b]: how many thresholds lie below b / kBuckets, a lower bound
  // for every light in that bucket.
  int v = 0;
  for (int b = 0; b <= kBuckets; ++b) {
    const double at = static_cast<double>(b) / kBuckets;
    while (v < 255 && threshold_[v] < at) ++v;
    start_[b] = static_cast<unsigned char>(v);
  }
}

unsigned char LinearPalette::encode(double linear) const {
  if (!(linear > 0)) return 0;
  if (linear >= 1) return 255;
  int v = start_[static_cast<int>(linear * kBuckets)];
  while (v < 255 && linear >= threshold_[v]) ++v;
  return static_cast<unsigned char>(v);
}

void average_samples(const LinearPalette& lp, const unsigned char* const* samples, int n, int width,
                     unsigned char* rgb) {
  const double count = static_cast<double>(n) * n;
  for (int x = 0; x < width; ++x) {
    double r = 0, g = 0, b = 0;
    for (int j = 0; j < n; ++j) {
      const unsigned char* p = samples[j] + static_cast<long long>(x) * n;
      for (int i = 0; i < n; ++i) {
        const double* c = lp.colour(p[i]);
        r += c[0];
        g += c[1];
        b += c[2];
      }
    }
    rgb[3 * x] = lp.encode(r / count);
    rgb[3 * x + 1] = lp.encode(g / count);
    rgb[3 * x + 2] = lp.encode(b / count);
  }
}

// Supersampling: the grid of samples behind a picture, and the average of
// the samples' palette colours in linear light.
//
// Plane mapping. A picture of W x H pixels renders pixel (col, row) at the
// grid point minx + col * dx, miny + row * dy (dx = (maxx - minx) / (W - 1),
// dy likewise). With N x N samples per pixel the samples form a grid of
// W*N x H*N points with steps dx / N and dy / N, shifted so that the N x N
// samples of a pixel lie symmetrically around the pixel's own point:
// sample (i, j) of pixel (col, row), i, j = 0 .. N-1, is grid column
// col*N + i and row row*N + j, at
//   minx + col * dx + (i - (N-1)/2) * dx / N,  miny + row * dy + (j - (N-1)/2) * dy / N.
// The sample grid is an ordinary render job (minx' = minx - dx*(N-1)/(2N),
// maxx' = maxx + dx*(N-1)/(2N), maxcol' = W*N; the same for y), so every
// sample is what the core computes for that point. The picture's view is
// unchanged; N = 1 is the picture's own grid, bit for bit. A view past
// double precision grows the same way at full precision (its centre stays,
// its extent becomes (W*N - 1) steps of dx / N), and is rendered by
// perturbation when the picture itself would be.
#pragma once

#include "fractal/fractal_state.h"
#include "panel/picture/png_codec.h"

constexpr int kMaxSupersample = 16;

// The state whose render job is the sample grid of `s` (maxcol x maxrow
// pixels, as box_coordinates left them) at n x n samples per pixel.
FractalState supersample_state(const FractalState& s, int n);

// sRGB (IEC 61966-2-1) transfer curve between 8-bit values and linear light.
double srgb_to_linear(unsigned char v);

// The palette's colours in linear light, and the way back to 8-bit sRGB
// (the nearest 8-bit value of the encoded light, halves rounded up).
class LinearPalette {
 public:
  explicit LinearPalette(const PngRgb* palette);
  const double* colour(int index) const { return lin_[index]; }
  unsigned char encode(double linear) const;

 private:
  double lin_[256][3];
  double threshold_[255];  // light at which value v + 1 starts
  unsigned char start_[4097];
};

// Averages n x n samples per pixel: `samples` points at n rows of
// width * n indices; writes width RGB pixels.
void average_samples(const LinearPalette& lp, const unsigned char* const* samples, int n, int width,
                     unsigned char* rgb);

#include "engine/bounded_blocks.h"

#include <algorithm>
#include <cmath>

namespace {

// Every radius below is rounded up by this factor after each step: it
// covers the roundings of the few operations that make it (each at most
// 2^-53 of a sum of positive terms) many times over.
constexpr double kUp = 1.0 + 0x1p-40;
// A step of z*z + c in doubles (squares, a difference or a doubled product,
// a sum: four roundings, with or without fused multiply-adds) is off from
// the exact step by less than 5.1 * 2^-53 * (|z|^2 + |c|); this is more.
constexpr double kStepError = 0x1p-50;

}  // namespace

bool blocks_provable(const RenderJob& job, bool carried) {
  const OrbitParams& p = job.op;
  return !job.deep && !job.filtered && job.fn != nullptr && job.fn == formula_function(1, false) &&
         job.bInvert == 0 && !(carried || (p.jul != 0 && p.jul_save != 0)) && p.maxit >= 3 && p.bailout > 0;
}

int bounded_colour(const RenderJob& job) { return fold_colour(job.op.maxit + 1, 0); }

bool block_stays_bounded(const RenderJob& job, int col0, int col1, int row0, int row1) {
  if (col1 <= col0 || row1 <= row0) return false;
  // The block's corners as its pixels compute them: minx + col * deltax is
  // monotone in col however it is rounded, so every pixel's point lies in
  // the box they span.
  ComplexValue a, b, ca, cb;
  pixel_start_values(job, col0, row0, job.julia, a, ca);
  pixel_start_values(job, col1 - 1, row1 - 1, job.julia, b, cb);
  const double xlo = std::min(a.re, b.re), xhi = std::max(a.re, b.re);
  const double ylo = std::min(a.im, b.im), yhi = std::max(a.im, b.im);
  if (!std::isfinite(xlo) || !std::isfinite(xhi) || !std::isfinite(ylo) || !std::isfinite(yhi)) return false;
  const double zx = 0.5 * xlo + 0.5 * xhi, zy = 0.5 * ylo + 0.5 * yhi;
  // |z0 - centre| <= |dx| + |dy|.
  const double rho = (std::max(xhi - zx, zx - xlo) + std::max(yhi - zy, zy - ylo)) * kUp;
  const bool plane = job.op.jul == 0;
  // In the plane c = z0 moves with the point; in a Julia frame it is one.
  const double cr = plane ? zx : job.julia.re, ci = plane ? zy : job.julia.im;
  const double cmax = (std::fabs(cr) + std::fabs(ci)) * kUp + (plane ? rho : 0.0);
  const double bail = static_cast<double>(job.op.bailout);
  // Every pixel's computed z_j = Z_j + A_j d + e_j, d its offset from the
  // centre (|d| <= rho), |e_j| <= r: Z the centre's orbit, A its derivative
  // by d (kept whole, so that the orbits' turning keeps the bound tight),
  // r what the square's d^2 term, the pixel's own roundings and those of Z
  // and A add, grown as the step grows it.
  double zr = zx, zi = zy, ar = 1.0, ai = 0.0, r = 0.0;
  const double lin = plane ? 1.0 : 0.0;
  // A kept step k (at 64, 128, 256, ...): its set S_k(d) = Z_k + A_k d +
  // {|e| <= r_k}, r_k widened there. When a later S_j(d) lies inside
  // S_k(d) for every d, each pixel's z_j lies in its S_k, the steps from
  // there stay in S_k+1, ..., S_j, inside S_k again: the orbit goes round
  // sets that have all passed the escape test, for ever.
  int keep_at = 64;
  bool kept = false;
  double kzr = 0, kzi = 0, kar = 0, kai = 0, kr = 0;
  // A pixel's loop tests z_0 .. z_{maxit-3} (n_color counts from 2) and
  // ends at n_color = maxit + 1 when every test passes.
  for (int j = 0; j + 2 < job.op.maxit; ++j) {
    const double m = std::sqrt(zr * zr + zi * zi) * kUp;
    const double spread = std::sqrt(ar * ar + ai * ai) * kUp * rho;
    if (j == keep_at) {
      r = 2.0 * r + 0x1p-40 * (m + spread + cmax);
      kzr = zr, kzi = zi, kar = ar, kai = ai, kr = r;
      kept = true;
      keep_at *= 2;
    } else if (kept) {
      const double dz = std::sqrt((zr - kzr) * (zr - kzr) + (zi - kzi) * (zi - kzi));
      const double da = std::sqrt((ar - kar) * (ar - kar) + (ai - kai) * (ai - kai));
      if ((dz + da * rho + r) * kUp < kr) return true;
    }
    const double out = (m + spread) * kUp + r;
    // The escape test of z_j, with its own roundings, passes for every pixel.
    if (!(out * out * kUp < bail)) return false;
    r = (spread * spread + 2.0 * (m + spread) * r + r * r + kStepError * (out * out + cmax) +
         kStepError * (m * m + cmax) + kStepError * (2.0 * m * spread + rho)) *
        kUp;
    const double nar = 2.0 * (zr * ar - zi * ai) + lin, nai = 2.0 * (zr * ai + zi * ar);
    const double nr = zr * zr - zi * zi + cr;
    const double ni = 2.0 * zr * zi + ci;
    zr = nr;
    zi = ni;
    ar = nar;
    ai = nai;
  }
  return true;
}

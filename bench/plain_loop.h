// The plain tight escape-time loop that the renderers' figures are held
// against: formula 01's counting in its plainest form. n_color starts at 2
// and goes up on every pass while k < maxit and |z|^2 < bail, with z
// starting at c; the steps of a pixel are n_color - 3.
#pragma once

namespace bench {

inline int plain_count(double cr, double ci, int maxit, double bail) {
  double zr = cr, zi = ci;
  int n = 2;
  for (;;) {
    const int k = n;
    n = k + 1;
    if (!(k < maxit)) break;
    if (!(zr * zr + zi * zi < bail)) break;
    const double nr = zr * zr - zi * zi + cr;
    zi = zi * zr + zi * zr + ci;
    zr = nr;
  }
  return n;
}

}  // namespace bench

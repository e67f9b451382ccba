// Reference orbits kept across the renders of one centre, such as the
// frames of a zoom movie: an orbit made for the finest pixel offset and the
// most entries serves every coarser or shorter request of the same point,
// so its MPFR iteration is made once rather than once per frame.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/deep/reference.h"

namespace deep {

class ReferenceCache {
 public:
  // The orbit of `req`: a kept one that covers it (the same map, start and
  // constant, a scale at most req.scale, at least req.max_entries entries,
  // extended values if asked for), cut to req.max_entries; else a new one,
  // which is then kept in place of a kept one it covers.
  ReferenceOrbit orbit(const ReferenceRequest& req);

  // Orbits made (not taken from the cache), for tests and figures.
  int builds() const;

 private:
  struct Kept {
    ReferenceRequest req;
    ReferenceOrbit orbit;
  };
  mutable std::mutex mu_;
  std::vector<Kept> kept_;
  int builds_ = 0;
};

}  // namespace deep

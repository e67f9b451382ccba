// The reference orbits the frames of a movie share: a kept orbit serves
// every coarser or shorter request of the same point, with the values a
// request of its own would have made; other requests make their own.
#include <gtest/gtest.h>

#include "engine/deep/reference_cache.h"

namespace {

using deep::FloatExp;
using deep::Mpfr;

deep::ReferenceRequest seahorse(int entries, FloatExp scale, const char* x = "-0.743643887037158704752191506114774") {
  deep::ReferenceRequest s;
  s.power = 2;
  s.max_entries = entries;
  s.scale = scale;
  s.c_x = Mpfr(200);
  s.c_y = Mpfr(200);
  Mpfr::parse(x, 200, s.c_x);
  Mpfr::parse("0.131825904205311970493132056385139", 200, s.c_y);
  return s;
}

TEST(ReferenceCache, OneOrbitServesCoarserAndShorterRequests) {
  deep::ReferenceCache cache;
  const FloatExp fine(0.5, -100), coarse(0.5, -50);
  const deep::ReferenceOrbit deepest = cache.orbit(seahorse(5000, fine));
  ASSERT_EQ(deepest.size(), 5000);
  struct Case {
    int entries;
    FloatExp scale;
  };
  for (const Case& c : {Case{5000, fine}, Case{5000, coarse}, Case{1200, coarse}, Case{2, fine}}) {
    SCOPED_TRACE(c.entries);
    const deep::ReferenceOrbit served = cache.orbit(seahorse(c.entries, c.scale));
    const deep::ReferenceOrbit own = deep::build_reference(seahorse(c.entries, c.scale));
    ASSERT_EQ(served.size(), own.size());
    ASSERT_EQ(served.packed.size(), own.packed.size());
    EXPECT_EQ(served.escaped, own.escaped);
    for (int i = 0; i < own.size(); ++i) {
      ASSERT_EQ(served.hi[i].re, own.hi[i].re) << i;
      ASSERT_EQ(served.hi[i].im, own.hi[i].im) << i;
      ASSERT_EQ(served.lo[i].re, own.lo[i].re) << i;
      ASSERT_EQ(served.lo[i].im, own.lo[i].im) << i;
    }
  }
  EXPECT_EQ(cache.builds(), 1);
}

TEST(ReferenceCache, FinerLongerOrOtherRequestsMakeTheirOwn) {
  deep::ReferenceCache cache;
  cache.orbit(seahorse(1000, FloatExp(0.5, -60)));
  cache.orbit(seahorse(1000, FloatExp(0.5, -90)));  // finer
  EXPECT_EQ(cache.builds(), 2);
  cache.orbit(seahorse(3000, FloatExp(0.5, -90)));  // longer
  EXPECT_EQ(cache.builds(), 3);
  cache.orbit(seahorse(100, FloatExp(0.5, -60), "-0.7436438870371587"));  // another point
  EXPECT_EQ(cache.builds(), 4);
  // The longest, finest one replaced those it covers and serves them.
  cache.orbit(seahorse(1000, FloatExp(0.5, -60)));
  cache.orbit(seahorse(3000, FloatExp(0.5, -80)));
  EXPECT_EQ(cache.builds(), 4);
}

}  // namespace

// Verified counts against the MPFR oracle (itself checked at twice its
// bits): with the recount, nearly every index equals the oracle's and every
// unequal one is among those reported uncertain; the bound alone (no
// recount) reports every pixel the doubles got wrong, and a bound weakened
// on purpose does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/unit/deep_compare.h"

namespace {

using deep_test::make_job;
using deep_test::oracle_picture;
using deep_test::Picture;

// A seahorse centre with enough digits for 1e-30.
constexpr const char* kSeahorseX = "-0.743643887037158704752191506114774";
constexpr const char* kSeahorseY = "0.131825904205311970493132056385139";

struct Verified {
  Picture picture;
  std::vector<char> uncertain;
  deep::DeepCounts counts;
};

// The picture row by row through compute_deep_pixels (the vector lanes
// where the plan has them), with each pixel's doubt.
Verified verified_picture(const deep::DeepJob& job, deep::DeepOptions opt) {
  opt.verified = true;
  const auto plan = deep::prepare_deep(job, nullptr, opt);
  EXPECT_TRUE(plan->verified);
  Verified v;
  const int w = job.maxcol, h = job.maxrow;
  v.picture = Picture{w, h, std::vector<int>(static_cast<size_t>(w) * h)};
  v.uncertain.assign(static_cast<size_t>(w) * h, 0);
  std::vector<deep::DeepCounts> rows(static_cast<size_t>(h));
  deep_test::for_rows(h, [&](int r) {
    std::vector<int> cols(static_cast<size_t>(w)), rr(static_cast<size_t>(w), r);
    for (int c = 0; c < w; ++c) cols[static_cast<size_t>(c)] = c;
    std::vector<unsigned char> out(static_cast<size_t>(w));
    bool doubt[4096];
    deep::compute_deep_pixels(*plan, cols.data(), rr.data(), w, out.data(), &rows[static_cast<size_t>(r)], nullptr,
                              doubt);
    for (int c = 0; c < w; ++c) {
      v.picture.v[static_cast<size_t>(r) * w + c] = out[static_cast<size_t>(c)];
      v.uncertain[static_cast<size_t>(r) * w + c] = doubt[c];
    }
  });
  for (const deep::DeepCounts& k : rows) {
    v.counts.recomputed += k.recomputed;
    v.counts.uncertain += k.uncertain;
    v.counts.mpfr_recounted += k.mpfr_recounted;
  }
  return v;
}

struct Tally {
  int unequal = 0;
  int unequal_unreported = 0;  // unequal and not reported uncertain
  int uncertain = 0;
};

Tally tally(const Verified& v, const Picture& oracle) {
  Tally t;
  for (size_t i = 0; i < oracle.v.size(); ++i) {
    const bool unequal = v.picture.v[i] != oracle.v[i];
    t.unequal += unequal;
    t.unequal_unreported += unequal && !v.uncertain[i];
    t.uncertain += v.uncertain[i] != 0;
  }
  return t;
}

struct View {
  const char* name;
  const char* x;
  const char* y;
  double width_mant;
  long width_exp10;
  int cols, rows, maxit;
  int formula;  // 01, or 10 to 13 (z^3 to z^6 + c)
  // The plain doubles get some pixels wrong here: the weakened bound must
  // miss one of them.
  bool doubles_fail;
  // Julia frames: the constant (jul = 0: the parameter plane).
  int jul = 0;
  ComplexValue julia{0, 0};
};

// Points on the boundary of the sets of z^3 + c and z^5 + c (bisected on
// the ray at angle 1 from 0 at maxit 2000, 120 steps at 256 bits).
constexpr View kViews[] = {
    {"seahorse 4e-30", kSeahorseX, kSeahorseY, 4, -30, 32, 24, 100000, 1, true},
    {"seahorse 1e-10", kSeahorseX, kSeahorseY, 1, -10, 32, 24, 100000, 1, true},
    {"i at 1e-400", "0", "1", 1, -400, 24, 18, 10000, 1, false},
    {"cubic 1e-20", "0.4050361641064588725183181932621981948111", "0.6308064507439896367412076942949954658959", 1,
     -20, 32, 24, 3000, 10, true},
    {"quintic 1e-20", "0.4287074047434685459083021891069865562603", "0.6676722237642335273072027151336886245166", 1,
     -20, 32, 24, 3000, 12, true},
    // The Douady rabbit's Julia set on the ray at angle 0.5.
    {"rabbit Julia 1e-20", "0.4064021308843926681394418998743232212184", "0.2220184959799657400453034472092747665001",
     1, -20, 32, 24, 3000, 1, false, 1, {-0.123, 0.745}},
};

class VerifiedViews : public ::testing::TestWithParam<View> {};

TEST_P(VerifiedViews, AgreeWithTheOracleOrSayTheyMayNot) {
  const View& view = GetParam();
  deep::DeepJob job = make_job(view.x, view.y, view.width_mant, view.width_exp10, view.cols, view.rows,
                               view.formula, view.maxit);
  job.op.jul = view.jul;
  job.julia = view.julia;
  const long bits = -static_cast<long>(job.spacing_x.e) + 96;
  const Picture oracle = oracle_picture(job, bits);
  const Picture twice = oracle_picture(job, 2 * bits);
  ASSERT_EQ(oracle.v, twice.v) << "the oracle has not converged";
  const int total = job.maxcol * job.maxrow;

  // Recounted where in doubt, with skipping and lanes, and step by step on
  // the scalar walk straight in MPFR.
  for (const bool fast : {true, false}) {
    deep::DeepOptions opt;
    opt.allow_skipping = fast;
    opt.allow_lanes = fast;
    opt.two_double_recount = fast;
    const Verified v = verified_picture(job, opt);
    const Tally t = tally(v, oracle);
    std::printf("[ figure ] %s%s: %d of %d unequal, %lld recounted (%lld of them in MPFR), %lld uncertain at the cap\n",
                view.name, fast ? "" : " step by step, MPFR recount", t.unequal, total, v.counts.recomputed,
                v.counts.mpfr_recounted, v.counts.uncertain);
    EXPECT_LE(t.unequal, total / 1000) << "at least 99.9 % of the indices equal";
    EXPECT_EQ(t.unequal_unreported, 0) << "every unequal pixel is reported uncertain";
    EXPECT_EQ(t.uncertain, v.counts.uncertain);
  }

  // The two-double recount alone: what it leaves wrong, it doubts.
  {
    deep::DeepOptions opt;
    opt.mpfr_recount = false;
    const Verified v = verified_picture(job, opt);
    const Tally t = tally(v, oracle);
    std::printf("[ figure ] %s, two-double recount alone: %d unequal, %d uncertain\n", view.name, t.unequal,
                t.uncertain);
    EXPECT_EQ(t.unequal_unreported, 0);
  }

  // The bound alone: what the doubles got wrong, it doubts.
  deep::DeepOptions alone;
  alone.verify_doublings = -1;
  const Verified b = verified_picture(job, alone);
  const Tally tb = tally(b, oracle);
  std::printf("[ figure ] %s, bound alone: %d unequal, %d in doubt (%.2f %%)\n", view.name, tb.unequal, tb.uncertain,
              100.0 * tb.uncertain / total);
  EXPECT_EQ(tb.unequal_unreported, 0);
  EXPECT_LT(tb.uncertain, total / 2) << "the bound doubts far fewer pixels than it keeps";
  if (view.doubles_fail) {
    EXPECT_GT(tb.unequal, 0) << "the view no longer tests the bound";
    // Roundings counted 2^60 times too small: some wrong pixel passes.
    deep::DeepOptions weak = alone;
    weak.bound_scale = 0x1p-60;
    const Tally tw = tally(verified_picture(job, weak), oracle);
    std::printf("[ figure ] %s, weakened bound: %d unequal, %d of them not in doubt\n", view.name, tw.unequal,
                tw.unequal_unreported);
    EXPECT_GT(tw.unequal_unreported, 0) << "a weakened bound must fail the check";
  }
}

std::string view_name(const ::testing::TestParamInfo<View>& i) {
  std::string n = i.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Deep, VerifiedViews, ::testing::ValuesIn(kViews), view_name);

// The two-double recount on the vector lanes against the scalar one on
// every pixel of a view, in doubt or not: the same count, z, certainty and
// final error bound, bit for bit. Bounds made 2^48 and 2^56 times stronger
// (the latter past those of doubles) leave recounts in doubt as well.
class RecountLanes : public ::testing::TestWithParam<View> {};

TEST_P(RecountLanes, SameAsTheScalarRecount) {
  const View& view = GetParam();
  deep::DeepJob job = make_job(view.x, view.y, view.width_mant, view.width_exp10, view.cols, view.rows,
                               view.formula, view.maxit);
  job.op.jul = view.jul;
  job.julia = view.julia;
  for (const double scale : {1.0, 0x1p48, 0x1p56}) {
    deep::DeepOptions opt;
    opt.verified = true;
    opt.bound_scale = scale;
    const auto plan = deep::prepare_deep(job, nullptr, opt);
    const int total = job.maxcol * job.maxrow;
    std::vector<int> cols, rows;
    for (int r = 0; r < job.maxrow; ++r)
      for (int c = 0; c < job.maxcol; ++c) {
        cols.push_back(c);
        rows.push_back(r);
      }
    std::vector<deep::VerifiedCount> one(static_cast<size_t>(total)), lanes(static_cast<size_t>(total));
    ASSERT_TRUE(deep::two_double_recounts(*plan, cols.data(), rows.data(), total, false, one.data()));
    ASSERT_TRUE(deep::two_double_recounts(*plan, cols.data(), rows.data(), total, true, lanes.data()));
    int unequal = 0, doubtful = 0, long_ones = 0;
    for (size_t i = 0; i < one.size(); ++i) {
      const deep::VerifiedCount &a = one[i], &b = lanes[i];
      const bool same = a.n_color == b.n_color && a.z.re == b.z.re && a.z.im == b.z.im &&
                        a.certain == b.certain && a.bound == b.bound;
      if (!same && unequal++ < 5)
        ADD_FAILURE() << view.name << " pixel " << i << ": n " << a.n_color << " / " << b.n_color << ", z " << a.z.re
                      << " " << a.z.im << " / " << b.z.re << " " << b.z.im << ", certain " << a.certain << " / "
                      << b.certain << ", bound " << a.bound << " / " << b.bound;
      doubtful += !a.certain;
      long_ones += a.n_color > 1000;
    }
    EXPECT_EQ(unequal, 0);
    std::printf("[ figure ] %s, bound x %g: %d of %d recounts in doubt, %d past 1000 passes\n", view.name, scale,
                doubtful, total, long_ones);
    EXPECT_GT(long_ones, 0) << "the view no longer has long orbits";
    if (scale > 0x1p50) {
      EXPECT_GT(doubtful, 0) << "the stronger bound leaves none in doubt";
    }
  }
}

// The views of two-double offsets, with fewer passes.
constexpr View kRecountViews[] = {
    {"seahorse 4e-30", kSeahorseX, kSeahorseY, 4, -30, 24, 16, 20000, 1, true},
    {"cubic 1e-20", "0.4050361641064588725183181932621981948111", "0.6308064507439896367412076942949954658959", 1,
     -20, 24, 16, 3000, 10, true},
    {"quintic 1e-20", "0.4287074047434685459083021891069865562603", "0.6676722237642335273072027151336886245166", 1,
     -20, 24, 16, 3000, 12, true},
    {"rabbit Julia 1e-20", "0.4064021308843926681394418998743232212184", "0.2220184959799657400453034472092747665001",
     1, -20, 24, 16, 3000, 1, false, 1, {-0.123, 0.745}},
};

INSTANTIATE_TEST_SUITE_P(Deep, RecountLanes, ::testing::ValuesIn(kRecountViews), view_name);

}  // namespace

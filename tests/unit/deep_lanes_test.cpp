// The deep renderer's batches on the vector lanes against the same pixels
// one by one on the scalar walk: the same colours and the same counts
// (steps, skips, rebases), for every power, in the parameter plane and in
// Julia frames, with double and extended offsets, with and without
// skipping, and for the filters whose hook reads only the final z; the
// same for the Phoenix map 03 with its pair of offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/deep/deep_lanes.h"
#include "tests/unit/deep_compare.h"
#include "tests/unit/deep_formula_oracle.h"
#include "tests/unit/lane_pick.h"

namespace {

constexpr const char* kSeahorseX = "-0.743643887037158704752191506114774";
constexpr const char* kSeahorseY = "0.131825904205311970493132056385139";

struct LaneCase {
  const char* name;
  const char* x;
  const char* y;
  double width;
  long exp10;
  int formula;
  int maxit;
  int jul;
  int filter;
  bool skipping;
};

const LaneCase kCases[] = {
    {"seahorse 4e-30", kSeahorseX, kSeahorseY, 4, -30, 1, 100000, 0, 0, true},
    {"seahorse 4e-30 no skipping", kSeahorseX, kSeahorseY, 4, -30, 1, 30000, 0, 0, false},
    {"seahorse 1e-20 filter 5", kSeahorseX, kSeahorseY, 1, -20, 1, 12000, 0, 5, true},
    {"seahorse 1e-20 filter 15", kSeahorseX, kSeahorseY, 1, -20, 1, 12000, 0, 15, true},
    {"seahorse 1e-20 filter 16", kSeahorseX, kSeahorseY, 1, -20, 1, 12000, 0, 16, true},
    {"i 1e-400 extended", "0", "1", 1, -400, 1, 5000, 0, 0, true},
    {"i 1e-400 extended no skipping", "0", "1", 1, -400, 1, 5000, 0, 0, false},
    {"cubic 1e-20", "0.4050361641064588725183181932621981948111", "0.6308064507439896367412076942949954658959", 1,
     -20, 10, 3000, 0, 0, true},
    {"quartic 1e-20", "0.6165734867839378152260779529755531002579", "0.5193326836197168260200660036854776163228", 1,
     -20, 11, 3000, 0, 0, true},
    {"quintic 1e-20", "0.4287074047434685459083021891069865562603", "0.6676722237642335273072027151336886245166", 1,
     -20, 12, 3000, 0, 0, true},
    {"sextic 1e-20", "0.4609104177109747291143204600224349846580", "0.7178254449169896385462501200605057266593", 1,
     -20, 13, 3000, 0, 0, true},
    {"rabbit Julia 1e-20", "0.4064021308843926681394418998743232212184", "0.2220184959799657400453034472092747665001",
     1, -20, 1, 5000, 1, 0, true},
    {"rabbit Julia 1e-20 no skipping", "0.4064021308843926681394418998743232212184",
     "0.2220184959799657400453034472092747665001", 1, -20, 1, 5000, 1, 0, false},
};

deep::DeepJob job_of(const LaneCase& c) {
  deep::DeepJob job = deep_test::make_job(c.x, c.y, c.width, c.exp10, 40, 30, c.formula, c.maxit);
  job.op.filter = c.filter;
  job.op.jul = c.jul;
  if (c.jul != 0) job.julia = ComplexValue{-0.123, 0.745};
  return job;
}

// Every pixel of the job, in one batch through compute_deep_pixels.
std::vector<unsigned char> batch(const deep::DeepPlan& plan, deep::DeepCounts& k, int* finished = nullptr) {
  std::vector<int> cols, rows;
  for (int r = 0; r < plan.job.maxrow; ++r)
    for (int c = 0; c < plan.job.maxcol; ++c) {
      cols.push_back(c);
      rows.push_back(r);
    }
  std::vector<unsigned char> out(cols.size(), 7);
  const int done = deep::compute_deep_pixels(plan, cols.data(), rows.data(), static_cast<int>(cols.size()),
                                             out.data(), &k);
  if (finished) *finished = done;
  return out;
}

class DeepLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(DeepLanes, SameAsTheScalarWalk) {
  const LaneCase c = GetParam();
  const deep::DeepJob job = job_of(c);
  deep::DeepOptions scalar_opt, lanes_opt;
  scalar_opt.allow_lanes = false;
  scalar_opt.allow_skipping = lanes_opt.allow_skipping = c.skipping;
  const auto scalar = deep::prepare_deep(job, nullptr, scalar_opt);
  const auto lanes = deep::prepare_deep(job, nullptr, lanes_opt);
  ASSERT_FALSE(scalar->lanes);
  ASSERT_TRUE(lanes->lanes);
  ASSERT_EQ(lanes->skip, c.skipping);

  // The scalar side pixel by pixel, as compute_deep_pixel gives it.
  deep::DeepCounts ks;
  std::vector<unsigned char> want;
  Orbit o;
  for (int r = 0; r < job.maxrow; ++r)
    for (int col = 0; col < job.maxcol; ++col)
      want.push_back(static_cast<unsigned char>(deep::compute_deep_pixel(*scalar, o, col, r, &ks)));

  deep::DeepCounts kl;
  int finished = 0;
  const std::vector<unsigned char> got = batch(*lanes, kl, &finished);
  std::printf("[ figure ] %s: %.1f %% of %lld passes on the lanes (%s), %.1f %% skipped\n", c.name,
              100.0 * static_cast<double>(kl.lane_passes) / static_cast<double>(kl.steps), kl.steps,
              deep::deep_lane_unit(), 100.0 * static_cast<double>(kl.skipped) / static_cast<double>(kl.steps));
  EXPECT_EQ(finished, job.maxcol * job.maxrow);
  EXPECT_EQ(got, want);
  EXPECT_EQ(kl.steps, ks.steps);
  EXPECT_EQ(kl.skipped, ks.skipped);
  EXPECT_EQ(kl.rebases, ks.rebases);
  // The lanes made a good part of the work.
  EXPECT_GT(kl.lane_passes, (kl.steps - kl.skipped) / 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepLanes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LaneCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// The Phoenix map 03 at the edge of its set (pixels that leave after
// hundreds of passes and pixels that stay, rebasing at almost every pass).
// Each view with skipping, and without where no filter is on.
struct PairLaneCase {
  const char* name;
  long exp10;
  int jul;
  int filter;
  int maxit;
};

const PairLaneCase kPairCases[] = {
    {"03 1e-20", -20, 0, 0, 3000},
    {"03 1e-20 filter 5", -20, 0, 5, 3000},
    {"03 1e-20 filter 16", -20, 0, 16, 3000},
    {"03 Julia 1e-20", -20, 1, 0, 3000},
    {"03 1e-400 extended", -400, 0, 0, 2000},
};

class DeepPairLanes : public ::testing::TestWithParam<PairLaneCase> {};

// The edge point for a limit and a depth, bisected once.
void edge_of(int maxit, long bits, deep::Mpfr& x, deep::Mpfr& y) {
  struct Found {
    int maxit;
    long bits;
    deep::Mpfr x, y;
  };
  static std::vector<Found> found;
  for (const Found& f : found)
    if (f.maxit == maxit && f.bits == bits) {
      x = f.x;
      y = f.y;
      return;
    }
  OrbitParams op;
  op.maxit = maxit;
  ASSERT_TRUE(deep_oracle::boundary_point(3, op, bits, x, y));
  found.push_back(Found{maxit, bits, x, y});
}

void check_pair_lanes(const PairLaneCase& c, bool skipping) {
  deep::Mpfr x, y;
  ASSERT_NO_FATAL_FAILURE(edge_of(c.maxit, static_cast<long>(3.33 * -c.exp10) + 40, x, y));
  deep::DeepJob job = deep_test::make_job(x, y, 1.0, c.exp10, 40, 30, 3, c.maxit);
  job.op.filter = c.filter;
  job.op.jul = c.jul;
  // A Julia frame through the same orbit: the plane turns both z and c by
  // a quarter, the Julia entry (jul_save) turns only z, so its constant is
  // the point turned.
  if (c.jul != 0) {
    job.op.jul_save = 1;
    job.julia_exact = true;
    job.julia_x = deep::Mpfr(x.prec());
    job.julia_y = deep::Mpfr(x.prec());
    mpfr_neg(job.julia_x.get(), y.get(), MPFR_RNDN);
    mpfr_set(job.julia_y.get(), x.get(), MPFR_RNDN);
    job.julia = ComplexValue{mpfr_get_d(job.julia_x.get(), MPFR_RNDN), mpfr_get_d(job.julia_y.get(), MPFR_RNDN)};
  }
  SCOPED_TRACE(skipping ? "skipping" : "no skipping");
  deep::DeepOptions scalar_opt, lanes_opt;
  scalar_opt.allow_lanes = false;
  scalar_opt.allow_skipping = lanes_opt.allow_skipping = skipping;
  const auto scalar = deep::prepare_deep(job, nullptr, scalar_opt);
  const auto lanes = deep::prepare_deep(job, nullptr, lanes_opt);
  ASSERT_EQ(lanes->method, deep::DeepMethod::Pair);
  ASSERT_FALSE(scalar->lanes);
  ASSERT_TRUE(lanes->lanes);
  ASSERT_EQ(lanes->skip, skipping);
  ASSERT_EQ(lanes->extended, c.exp10 < -290);

  deep::DeepCounts ks;
  std::vector<unsigned char> want;
  Orbit o;
  for (int r = 0; r < job.maxrow; ++r)
    for (int col = 0; col < job.maxcol; ++col)
      want.push_back(static_cast<unsigned char>(deep::compute_deep_pixel(*scalar, o, col, r, &ks)));

  deep::DeepCounts kl;
  int finished = 0;
  const std::vector<unsigned char> got = batch(*lanes, kl, &finished);
  std::printf("[ figure ] %s%s: %.1f %% of %lld passes on the lanes (%s), %.1f %% skipped, %lld rebases\n", c.name,
              skipping ? "" : " no skipping",
              100.0 * static_cast<double>(kl.lane_passes) / static_cast<double>(kl.steps), kl.steps,
              deep::deep_lane_unit(), 100.0 * static_cast<double>(kl.skipped) / static_cast<double>(kl.steps),
              kl.rebases);
  EXPECT_EQ(finished, job.maxcol * job.maxrow);
  EXPECT_EQ(got, want);
  EXPECT_EQ(kl.steps, ks.steps);
  EXPECT_EQ(kl.skipped, ks.skipped);
  EXPECT_EQ(kl.rebases, ks.rebases);
  EXPECT_GT(kl.lane_passes, (kl.steps - kl.skipped) / 4);
}

// (A filtered walk without skipping calls the filter after every step:
// it keeps the scalar walk.)
TEST_P(DeepPairLanes, SameAsTheScalarWalk) {
  check_pair_lanes(GetParam(), true);
  if (GetParam().filter == 0) check_pair_lanes(GetParam(), false);
}

// Every vector unit of this CPU that Highway was built for (the lanes of
// two, four and eight doubles load their entries each their own way).
TEST(DeepPairLanesUnits, EveryUnitIsTheScalarWalk) {
  const std::vector<int64_t> units = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(units.empty());
  for (int64_t t : units) {
    const LanePick pick(t);
    SCOPED_TRACE(deep::deep_lane_unit());
    check_pair_lanes(kPairCases[0], true);
    check_pair_lanes(kPairCases[3], true);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepPairLanes, ::testing::ValuesIn(kPairCases),
                         [](const ::testing::TestParamInfo<PairLaneCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// A hook that reads every z keeps the scalar walk: no lanes.
TEST(DeepLanesScope, NotForFiltersThatReadEveryStep) {
  for (int formula : {1, 3})
    for (int filter : {1, 3, 8}) {
      deep::DeepJob job = deep_test::make_job(kSeahorseX, kSeahorseY, 1, -20, 8, 6, formula, 2000);
      job.op.filter = filter;
      EXPECT_FALSE(deep::prepare_deep(job)->lanes) << formula << " " << filter;
      job.op.filter = 0;
      EXPECT_TRUE(deep::prepare_deep(job)->lanes) << formula;
    }
}

// A batch whose flag is already set finishes nothing and writes no colour.
TEST(DeepLanesScope, AbortedBatchLeavesEveryPixelOpen) {
  std::atomic<bool> stop{true};
  const deep::DeepJob job = deep_test::make_job(kSeahorseX, kSeahorseY, 4, -30, 12, 8, 1, 100000);
  deep::DeepOptions opt;
  opt.flag_for_build_only = false;
  std::atomic<bool> build{false};
  auto plan = std::make_shared<deep::DeepPlan>(*deep::prepare_deep(job, &build, opt));
  ASSERT_TRUE(plan->lanes);
  plan->abort = &stop;
  deep::DeepCounts k;
  int finished = -1;
  const std::vector<unsigned char> out = batch(*plan, k, &finished);
  EXPECT_EQ(finished, 0);
  for (unsigned char v : out) EXPECT_EQ(v, 255);
}

}  // namespace

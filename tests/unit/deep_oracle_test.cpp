// Deep pictures against the brute-force MPFR oracle, at depths where
// doubles fail: shares of equal pixels, where the differences lie, the z
// the hook sees, filters at depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "filters/filter_traits.h"
#include "tests/unit/deep_compare.h"

namespace {

using deep_test::compare;
using deep_test::deep_picture;
using deep_test::make_job;
using deep_test::oracle_picture;

constexpr const char* kSeahorseX = "-0.743643887037158704752191506114774";
constexpr const char* kSeahorseY = "0.131825904205311970493132056385139";

// Points on the boundary of the sets of z^p + c (bisected on the ray at
// angle 1 from 0 at maxit 2000, 120 steps at 256 bits; for z^4 at angle
// 0.7 and maxit 600), of the
// Douady rabbit's Julia set (c = -0.123 + 0.745i, ray at angle 0.5), and of
// the quadratic set on the ray at angle 2.
struct Point {
  const char* x;
  const char* y;
};
constexpr Point kBoundary[5] = {
    {"0.2926417683359539477326761881734690458764", "0.4557625505630850108072992515682008390334"},
    {"0.4050361641064588725183181932621981948111", "0.6308064507439896367412076942949954658959"},
    {"0.6165734867839378152260779529755531002579", "0.5193326836197168260200660036854776163228"},
    {"0.4287074047434685459083021891069865562603", "0.6676722237642335273072027151336886245166"},
    {"0.4609104177109747291143204600224349846580", "0.7178254449169896385462501200605057266593"}};
constexpr Point kRabbitJulia{"0.4064021308843926681394418998743232212184", "0.2220184959799657400453034472092747665001"};
constexpr ComplexValue kRabbit{-0.123, 0.745};
// The same for z^3 + c with c = 0.4 + 0.3i.
constexpr Point kCubicJulia{"0.8040750679976551590199660816483007286057", "0.4392682116684341571994486429250574136702"};
constexpr ComplexValue kCubicConstant{0.4, 0.3};
constexpr Point kRayTwo{"-0.2954563476108670255318483654426441440206", "0.6455838973833966879548585370162503500075"};

// Oracle precision for a job: the bits below its spacing and a margin; the
// tests check it against 64 bits more.
long oracle_bits(const deep::DeepJob& j, long margin) { return -static_cast<long>(j.spacing_x.e) + margin; }

struct Limits {
  double max_share;  // of pixels that may differ from the oracle
  int max_cluster;   // largest 8-connected group of differing pixels
  long min_colours;  // the picture has structure
};

// `chaotic`: the view is so near the boundary that MPFR itself, carried 40
// bits below the pixel spacing, misses pixels; the renderer (doubles
// relative to the offset) may then miss as many.
void check_job(const std::string& name, const deep::DeepJob& job, Limits lim, bool chaotic = false) {
  const long bits = oracle_bits(job, 96);
  const deep_test::Picture oracle = oracle_picture(job, bits);
  const deep_test::Picture finer = oracle_picture(job, bits + 64);
  const deep_test::Difference self = compare(oracle, finer);
  std::vector<int> colours = finer.v;
  std::sort(colours.begin(), colours.end());
  const long distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
  EXPECT_EQ(self.differing, 0) << "the oracle has not converged";
  EXPECT_GE(distinct, lim.min_colours);
  int allowed = static_cast<int>(lim.max_share * finer.w * finer.h);
  if (chaotic) {
    const deep_test::Difference coarse = compare(oracle_picture(job, bits - 56), finer);
    std::printf("[ figure ] %s: the oracle at %ld bits (40 below the spacing) differs on %d pixels\n", name.c_str(),
                bits - 56, coarse.differing);
    allowed = std::max(allowed, coarse.differing);
  }
  // Step by step, and with steps skipped where the hook reads nothing.
  for (const bool skipping : {false, true}) {
    deep::DeepOptions opt;
    opt.allow_skipping = skipping;
    const auto plan = deep::prepare_deep(job, nullptr, opt);
    ASSERT_FALSE(plan->direct);
    ASSERT_TRUE(plan->main.converged);
    ASSERT_EQ(plan->skip, skipping && !filter_traits(job.op.filter).reads_per_step);
    deep::DeepCounts counts;
    const deep_test::Picture got = deep_picture(*plan, &counts);
    const deep_test::Difference d = compare(got, finer);
    std::printf("[ figure ] %s%s: %d of %d pixels differ from the oracle (%.2f %%), largest cluster %d, %ld colours; "
                "oracle at %ld and %ld bits: %d differ; reference %ld bits, %d attempt(s), %d values%s; "
                "%.1f %% of the steps skipped\n",
                name.c_str(), skipping ? " skipping" : "", d.differing, d.total, 100 * d.share(), d.largest_cluster,
                distinct, bits, bits + 64, self.differing, plan->main.precision, plan->main.attempts,
                plan->main.size(), plan->extended ? ", extended offsets" : "",
                100.0 * static_cast<double>(counts.skipped) / static_cast<double>(std::max(1LL, counts.steps)));
    EXPECT_LE(d.differing, allowed) << (skipping ? "skipping" : "step by step");
    EXPECT_LE(d.largest_cluster, lim.max_cluster) << (skipping ? "skipping" : "step by step");
  }
}

TEST(DeepOracle, Width1e20) {
  check_job("1e-20", make_job(kSeahorseX, kSeahorseY, 1, -20, 64, 48, 1, 12000), {0.01, 3, 20});
}

TEST(DeepOracle, Width4e30) {
  check_job("4e-30", make_job(kSeahorseX, kSeahorseY, 4, -30, 32, 24, 1, 100000), {0.01, 2, 20});
}

// The Misiurewicz point i: structure at every depth.
TEST(DeepOracle, Width1e400ExtendedExponents) {
  const deep::DeepJob job = make_job("0", "1", 1, -400, 32, 24, 1, 5000);
  ASSERT_TRUE(deep::prepare_deep(job)->extended);
  check_job("1e-400", job, {0.01, 2, 20});
}

// z^3 + c at the Misiurewicz point sqrt(w - 1), w = exp(2 pi i / 3): 0 goes
// to c, then to the repelling fixed point c^3 + c = w c.
TEST(DeepOracle, CubicWidth1e400ExtendedExponents) {
  const long prec = deep_test::centre_bits(-400) + 64;
  deep::Mpfr r(prec), x(prec), y(prec);
  mpfr_sqrt_ui(r.get(), 3, MPFR_RNDN);             // |w - 1| = sqrt 3
  mpfr_sub_d(x.get(), r.get(), 1.5, MPFR_RNDN);    // (r + re) / 2, re = -3/2
  mpfr_div_2ui(x.get(), x.get(), 1, MPFR_RNDN);
  mpfr_sqrt(x.get(), x.get(), MPFR_RNDN);
  mpfr_add_d(y.get(), r.get(), 1.5, MPFR_RNDN);
  mpfr_div_2ui(y.get(), y.get(), 1, MPFR_RNDN);
  mpfr_sqrt(y.get(), y.get(), MPFR_RNDN);
  check_job("cubic 1e-400", make_job(x, y, 1, -400, 32, 24, 10, 5000), {0.01, 2, 10});
}

struct PowerCase {
  int formula;
  int power;
  int maxit;
};

class DeepPowers : public ::testing::TestWithParam<PowerCase> {};

TEST_P(DeepPowers, Width1e20) {
  const PowerCase c = GetParam();
  const Point& pt = kBoundary[c.power - 2];
  check_job("formula " + std::to_string(c.formula) + " 1e-20",
            make_job(pt.x, pt.y, 1, -20, 48, 36, c.formula, c.maxit), {0.01, 4, 20}, true);
}

INSTANTIATE_TEST_SUITE_P(Formulas, DeepPowers,
                         ::testing::Values(PowerCase{1, 2, 3000}, PowerCase{10, 3, 3000}, PowerCase{11, 4, 1000},
                                           PowerCase{12, 5, 3000}, PowerCase{13, 6, 3000}));

TEST(DeepOracle, JuliaWidth1e20) {
  for (int formula : {1, 10}) {
    const Point& pt = formula == 1 ? kRabbitJulia : kCubicJulia;
    deep::DeepJob job = make_job(pt.x, pt.y, 1, -20, 48, 36, formula, 3000);
    job.op.jul = 1;
    job.julia = formula == 1 ? kRabbit : kCubicConstant;
    check_job("Julia formula " + std::to_string(formula) + " 1e-20", job, {0.01, 3, 10});
  }
}

// A Julia constant held beyond double precision (a frame made from a deep
// view): the reference and the oracle iterate with it; its rounding to
// double would give another picture.
TEST(DeepOracle, JuliaConstantBeyondDoubles) {
  deep::DeepJob job = make_job(kRabbitJulia.x, kRabbitJulia.y, 1, -20, 48, 36, 1, 3000);
  job.op.jul = 1;
  job.julia = kRabbit;
  job.julia_exact = true;
  job.julia_x = deep::Mpfr(200);
  job.julia_y = deep::Mpfr(200);
  // The double constant, its imaginary part moved by 1e-24.
  mpfr_set_d(job.julia_x.get(), kRabbit.re, MPFR_RNDN);
  mpfr_set_d(job.julia_y.get(), kRabbit.im, MPFR_RNDN);
  mpfr_add_d(job.julia_y.get(), job.julia_y.get(), 1e-24, MPFR_RNDN);
  check_job("Julia with an exact constant 1e-20", job, {0.01, 3, 10});
  deep::DeepJob rounded = job;
  rounded.julia_exact = false;
  const deep_test::Difference d =
      compare(deep_picture(*deep::prepare_deep(job)), deep_picture(*deep::prepare_deep(rounded)));
  std::printf("[ figure ] the constant rounded to double changes %d of %d pixels\n", d.differing, d.total);
  EXPECT_GT(d.differing, 0);
}

// Inversion: the view centre is 1/c for a boundary point c.
TEST(DeepOracle, InvertedWidth1e20) {
  const long prec = deep_test::centre_bits(-20) + 64;
  deep::Mpfr x(prec), y(prec);
  deep::Mpfr::parse(kRayTwo.x, prec, x);
  deep::Mpfr::parse(kRayTwo.y, prec, y);
  deep_test::invert(x, y);
  deep::DeepJob job = make_job(x, y, 1, -20, 48, 36, 1, 3000);
  job.bInvert = 1;
  check_job("inverted 1e-20", job, {0.01, 3, 10});

  deep::Mpfr jx(prec), jy(prec);
  deep::Mpfr::parse(kRabbitJulia.x, prec, jx);
  deep::Mpfr::parse(kRabbitJulia.y, prec, jy);
  deep_test::invert(jx, jy);
  deep::DeepJob julia = make_job(jx, jy, 1, -20, 48, 36, 1, 3000);
  julia.bInvert = 1;
  julia.op.jul = 1;
  julia.julia = kRabbit;
  check_job("inverted Julia 1e-20", julia, {0.01, 3, 20});
}

}  // namespace

namespace {

void record_z(Orbit& o, const OrbitParams&, void* ctx) { static_cast<std::vector<ComplexValue>*>(ctx)->push_back(o.z); }

// The z the hook sees, pixel by pixel, against the oracle's z rounded to
// double. On the pixels whose count matches, the calls see the oracle's
// value bit for bit or within a few units in the last place, except where
// a long orbit near the boundary has drifted (the offsets are doubles, so
// their rounding grows along a chaotic orbit as a double orbit's would).
struct HookStats {
  int pixels = 0, equal_counts = 0, identical_sequences = 0;
  long long calls = 0, identical_calls = 0, close_calls = 0;
  double worst = 0;  // largest |seen - oracle| / max(|oracle|, 1e-3)
};

constexpr double kClose = 1e-13;  // relative: a few units in the last place

HookStats hook_stats(const deep::DeepJob& job) {
  const auto plan = deep::prepare_deep(job);
  std::vector<HookStats> rows(job.maxrow);
  deep_test::for_rows(job.maxrow, [&](int r) {
    deep_oracle::Oracle oracle(job, oracle_bits(job, 160));
    HookStats& st = rows[r];
    for (int c = 0; c < job.maxcol; ++c) {
      st.pixels++;
      const deep_oracle::Pixel want = oracle.pixel(c, r, true);
      std::vector<ComplexValue> seen;
      Orbit o;
      ASSERT_TRUE(deep::run_deep_orbit(*plan, o, c, r, record_z, &seen));
      // The hook is called once per step: n_color - 3 times.
      ASSERT_EQ(static_cast<long>(seen.size()), o.n_color - 3L);
      if (o.n_color != want.n_color) continue;
      st.equal_counts++;
      long long same = 0;
      for (size_t i = 0; i < seen.size(); ++i) {
        const ComplexValue a = seen[i], b = want.hook_z[i];
        if (a == b) {
          ++same;
          continue;
        }
        const double err = std::sqrt(sum_sqrs(a - b)) / std::max(std::sqrt(sum_sqrs(b)), 1e-3);
        st.worst = std::max(st.worst, err);
        st.close_calls += err <= kClose;
      }
      st.calls += static_cast<long long>(seen.size());
      st.identical_calls += same;
      st.close_calls += same;
      st.identical_sequences += same == static_cast<long long>(seen.size());
    }
  });
  HookStats all;
  for (const HookStats& st : rows) {
    all.pixels += st.pixels;
    all.equal_counts += st.equal_counts;
    all.identical_sequences += st.identical_sequences;
    all.calls += st.calls;
    all.identical_calls += st.identical_calls;
    all.close_calls += st.close_calls;
    all.worst = std::max(all.worst, st.worst);
  }
  return all;
}

void check_hook_sequence(const std::string& name, const deep::DeepJob& job, double min_close_calls) {
  const HookStats st = hook_stats(job);
  std::printf("[ figure ] %s: %d of %d pixels with the oracle's count; on them %lld of %lld hook calls see its z "
              "exactly, %lld within 1e-13, %d whole sequences identical, largest drift %.3g\n",
              name.c_str(), st.equal_counts, st.pixels, st.identical_calls, st.calls, st.close_calls,
              st.identical_sequences, st.worst);
  EXPECT_GE(st.equal_counts, st.pixels * 99 / 100);
  EXPECT_GT(st.calls, 100LL * st.pixels);
  EXPECT_GE(static_cast<double>(st.close_calls), min_close_calls * static_cast<double>(st.calls));
}

TEST(DeepHook, SeesTheOraclesZ) {
  check_hook_sequence("formula 01 at 1e-20", make_job(kSeahorseX, kSeahorseY, 1, -20, 16, 12, 1, 12000), 0.99);
  check_hook_sequence("formula 10 at 1e-20", make_job(kBoundary[1].x, kBoundary[1].y, 1, -20, 16, 12, 10, 3000),
                      0.95);
  check_hook_sequence("formula 01 at 1e-400", make_job("0", "1", 1, -400, 16, 12, 1, 5000), 0.999);
}

// Every filter at depth: the colour of each pixel against the oracle's,
// which runs the same hook and completion on its own z.
TEST(DeepFilters, EveryFilterAtDepth) {
  for (int filter = 1; filter < kFilterCount; ++filter) {
    deep::DeepJob job = make_job(kBoundary[0].x, kBoundary[0].y, 1, -20, 24, 18, 1, 2000);
    job.op.filter = filter;
    job.op.dStrands = 0.3;
    const auto plan = deep::prepare_deep(job);
    const deep_test::Picture want = oracle_picture(job, oracle_bits(job, 160));
    const deep_test::Difference d = compare(deep_picture(*plan), want);
    std::vector<int> colours = want.v;
    std::sort(colours.begin(), colours.end());
    const long distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
    std::printf("[ figure ] filter %d at 1e-20: %d of %d pixels differ, %ld colours\n", filter, d.differing, d.total,
                distinct);
    EXPECT_LE(d.share(), 0.01) << "filter " << filter;
    EXPECT_LE(d.largest_cluster, 2) << "filter " << filter;
  }
}

}  // namespace

namespace {

// Inversion of a view around 0: its points are far out in c (|c| ~ 1e20),
// iterated in doubles directly; every pixel as the oracle has it.
TEST(DeepOracle, InvertedAroundThePole) {
  for (const char* cx : {"0", "3e-19"}) {
    deep::DeepJob job = make_job(cx, "0", 1, -20, 16, 12, 1, 1000);
    job.bInvert = 1;
    job.op.filter = 5;
    const auto plan = deep::prepare_deep(job);
    EXPECT_TRUE(plan->direct) << cx;
    const deep_test::Difference d = compare(deep_picture(*plan), oracle_picture(job, oracle_bits(job, 96)));
    EXPECT_EQ(d.differing, 0) << cx;
  }
}

}  // namespace

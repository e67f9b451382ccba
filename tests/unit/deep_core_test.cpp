// The pieces of the deep renderer: the extended-exponent numbers against
// MPFR, the reference orbit's precision check, the abort flag, the
// colouring entry against the double renderer at a shallow depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/job.h"
#include "tests/unit/deep_compare.h"

namespace {

using deep::FloatExp;
using deep::FloatExpComplex;
using deep::Mpfr;

// v as MPFR at 200 bits.
Mpfr mp(FloatExp v) {
  Mpfr m(200);
  deep::set_floatexp(m.get(), v);
  return m;
}

// |got - want| <= 2^-50 |want|.
void expect_close(FloatExp got, const Mpfr& want) {
  Mpfr d(200), w(200);
  mpfr_sub(d.get(), mp(got).get(), want.get(), MPFR_RNDN);
  mpfr_abs(d.get(), d.get(), MPFR_RNDN);
  mpfr_abs(w.get(), want.get(), MPFR_RNDN);
  mpfr_mul_2si(w.get(), w.get(), -50, MPFR_RNDN);
  EXPECT_LE(mpfr_cmp(d.get(), w.get()), 0) << got.m << " * 2^" << got.e;
}

struct ArithCase {
  double am;
  int64_t ae;
  double bm;
  int64_t be;
};

TEST(DeepFloatExp, ArithmeticAgainstMpfr) {
  const ArithCase cases[] = {
      {0.75, -3000, 0.5, -3000},  {-0.6, -5000, 0.9, -4990},   {0.5, 10, -0.75, 12},
      {0.7, -1000000, 0.8, 3},    {0.99, -1022, -0.51, -1074}, {0.5, -40, -0.5000001, -40},
      {-0.875, 2000, 0.625, 1999}, {0.625, 0, 0.625, -60},
  };
  for (const ArithCase& c : cases) {
    const FloatExp a(c.am, c.ae), b(c.bm, c.be);
    Mpfr want(200);
    mpfr_mul(want.get(), mp(a).get(), mp(b).get(), MPFR_RNDN);
    expect_close(a * b, want);
    mpfr_add(want.get(), mp(a).get(), mp(b).get(), MPFR_RNDN);
    expect_close(a + b, want);
    mpfr_sub(want.get(), mp(a).get(), mp(b).get(), MPFR_RNDN);
    expect_close(a - b, want);
    EXPECT_EQ(a < b, mpfr_less_p(mp(a).get(), mp(b).get()) != 0) << c.am << " " << c.ae;
    EXPECT_EQ(b < a, mpfr_less_p(mp(b).get(), mp(a).get()) != 0);
    // Normalised: 0.5 <= |m| < 1.
    const FloatExp p = a * b;
    EXPECT_GE(std::fabs(p.m), 0.5);
    EXPECT_LT(std::fabs(p.m), 1.0);
  }
}

TEST(DeepFloatExp, DoublesInAndOut) {
  EXPECT_EQ(FloatExp::from_double(3.0).to_double(), 3.0);
  EXPECT_EQ(FloatExp::from_double(-0x1p-1074).to_double(), -0x1p-1074);  // the smallest subnormal
  EXPECT_EQ(FloatExp(0.5, -1074).to_double(), 0.0);                      // half of it rounds to 0
  EXPECT_EQ(FloatExp(0.5, 1025).to_double(), HUGE_VAL);
  EXPECT_EQ(FloatExp(0.5, -5000000).to_double(), 0.0);
  EXPECT_EQ(FloatExp::from_double(0).e, 0);
  EXPECT_TRUE(FloatExp() < FloatExp(0.5, -4000));
  EXPECT_TRUE(FloatExp(-0.5, 4000) < FloatExp());
}

TEST(DeepFloatExp, ComplexAgainstDoublesAndScaled) {
  const ComplexValue a{0.3, -1.7}, b{-2.5, 0.125};
  const FloatExpComplex fa = FloatExpComplex::from(a), fb = FloatExpComplex::from(b);
  const ComplexValue prod = (fa * fb).to_complex(), sum = (fa + fb).to_complex();
  EXPECT_NEAR(prod.re, (a * b).re, 1e-15);
  EXPECT_NEAR(prod.im, (a * b).im, 1e-15);
  EXPECT_NEAR(sum.re, (a + b).re, 1e-15);
  EXPECT_NEAR(sum.im, (a + b).im, 1e-15);
  // The same values scaled by 2^-3000 and 2^-2000: the product carries the
  // exponent -5000 and the same mantissas.
  const FloatExpComplex sa(fa.re, fa.im, fa.e - 3000), sb(fb.re, fb.im, fb.e - 2000);
  const FloatExpComplex sp = sa * sb, p = fa * fb;
  EXPECT_EQ(sp.e, p.e - 5000);
  EXPECT_EQ(sp.re, p.re);
  EXPECT_EQ(sp.im, p.im);
  // 1/b times b is 1.
  const ComplexValue one = (deep::reciprocal(sb) * sb).to_complex();
  EXPECT_NEAR(one.re, 1.0, 1e-15);
  EXPECT_NEAR(one.im, 0.0, 1e-15);
  // A part 2^-200 below the other keeps its share of the modulus.
  const FloatExpComplex lop(1.0, 0x1p-200, -7000);
  EXPECT_EQ(lop.im, 0x1p-201);
}

// A reference whose orbit needs more than the first precision: the check
// at 32 bits more catches it, and the precision is raised until two agree.
TEST(DeepReference, RaisesPrecisionUntilTwoAgree) {
  deep::ReferenceRequest s;
  s.power = 2;
  s.max_entries = 12000;
  s.scale = FloatExp(0.5, -66);  // 1e-20
  s.c_x = Mpfr(200);
  s.c_y = Mpfr(200);
  Mpfr::parse("-0.743643887037158704752191506114774", 200, s.c_x);
  Mpfr::parse("0.131825904205311970493132056385139", 200, s.c_y);
  // 24 bits over the spacing: the orbit is wrong, and the check says so.
  deep::ReferenceOrbit low;
  long extra = 0;
  EXPECT_FALSE(deep::try_reference(s, 66 + 24, low, extra));
  EXPECT_GT(extra, 0);
  const deep::ReferenceOrbit ref = deep::build_reference(s);
  ASSERT_TRUE(ref.converged);
  EXPECT_GE(ref.precision, 66 + 88);
  ASSERT_EQ(ref.size(), 12000);
  // Its values against the same orbit at 600 bits.
  Mpfr x(600), y(600), t(600), cx(600), cy(600);
  mpfr_set(cx.get(), s.c_x.get(), MPFR_RNDN);
  mpfr_set(cy.get(), s.c_y.get(), MPFR_RNDN);
  for (int n = 0; n < ref.size(); ++n) {
    ASSERT_EQ(ref.hi[n].re, mpfr_get_d(x.get(), MPFR_RNDN)) << n;
    ASSERT_EQ(ref.hi[n].im, mpfr_get_d(y.get(), MPFR_RNDN)) << n;
    // z <- z^2 + c
    mpfr_mul(t.get(), x.get(), y.get(), MPFR_RNDN);
    mpfr_sqr(x.get(), x.get(), MPFR_RNDN);
    mpfr_fms(x.get(), y.get(), y.get(), x.get(), MPFR_RNDN);
    mpfr_neg(x.get(), x.get(), MPFR_RNDN);
    mpfr_add(x.get(), x.get(), cx.get(), MPFR_RNDN);
    mpfr_mul_2ui(y.get(), t.get(), 1, MPFR_RNDN);
    mpfr_add(y.get(), y.get(), cy.get(), MPFR_RNDN);
  }
}

// z^3 + c at its Misiurewicz point sqrt(exp(2 pi i/3) - 1), pixel 1e-402:
// the orbit runs into a repelling fixed point and loses bits on every turn,
// so the first precision is not enough.
TEST(DeepReference, RepellingOrbitNeedsMoreThanTheFirstPrecision) {
  const long prec = 1500;
  deep::ReferenceRequest s;
  s.power = 3;
  s.max_entries = 5000;
  s.scale = FloatExp(0.5, -1335);
  s.extended = true;
  Mpfr r(prec);
  s.c_x = Mpfr(prec);
  s.c_y = Mpfr(prec);
  mpfr_sqrt_ui(r.get(), 3, MPFR_RNDN);
  mpfr_sub_d(s.c_x.get(), r.get(), 1.5, MPFR_RNDN);
  mpfr_div_2ui(s.c_x.get(), s.c_x.get(), 1, MPFR_RNDN);
  mpfr_sqrt(s.c_x.get(), s.c_x.get(), MPFR_RNDN);
  mpfr_add_d(s.c_y.get(), r.get(), 1.5, MPFR_RNDN);
  mpfr_div_2ui(s.c_y.get(), s.c_y.get(), 1, MPFR_RNDN);
  mpfr_sqrt(s.c_y.get(), s.c_y.get(), MPFR_RNDN);
  const deep::ReferenceOrbit ref = deep::build_reference(s);
  EXPECT_TRUE(ref.converged);
  EXPECT_GT(ref.attempts, 1);
  EXPECT_GT(ref.precision, deep::initial_precision(s.scale) + 32);
  ASSERT_EQ(ref.zx.size(), ref.hi.size());
  ASSERT_EQ(ref.coefx.size(), 2 * ref.hi.size());
}

// At a depth doubles still hold, the deep renderer gives the double
// renderer's picture on all but a few boundary pixels.
TEST(DeepRender, MatchesTheDoubleRendererAtShallowDepth) {
  const deep::DeepJob job = deep_test::make_job("-0.75", "0.1", 1, -3, 64, 48, 1, 500);
  const auto plan = deep::prepare_deep(job);
  RenderJob rj;
  rj.op = job.op;
  rj.fn = formula_function(1, false);
  rj.deltax = rj.deltay = job.spacing_x.to_double();
  rj.minx = -0.75 - rj.deltax * 31.5;
  rj.miny = 0.1 - rj.deltay * 23.5;
  int differ = 0;
  Orbit o, od;
  for (int r = 0; r < 48; ++r)
    for (int c = 0; c < 64; ++c) {
      ComplexValue carried{0, 0};
      differ += deep::compute_deep_pixel(*plan, o, c, r) != compute_pixel(rj, od, c, r, carried);
    }
  EXPECT_LE(differ, 64 * 48 / 100);
}

TEST(DeepRender, AbortStopsThePixel) {
  const deep::DeepJob job = deep_test::make_job("-0.743643887037158704752191506114774",
                                                "0.131825904205311970493132056385139", 4, -30, 8, 6, 1, 100000);
  std::atomic<bool> abort{false};
  const auto plan = deep::prepare_deep(job, &abort);
  ASSERT_FALSE(plan->aborted);
  abort = true;
  Orbit o;
  // Every pixel here iterates tens of thousands of times.
  EXPECT_EQ(deep::compute_deep_pixel(*plan, o, 3, 3), -1);
  std::vector<unsigned char> bytes(8 * 6, 7);
  std::vector<unsigned char*> lines;
  for (int r = 0; r < 6; ++r) lines.push_back(&bytes[static_cast<size_t>(r) * 8]);
  EXPECT_EQ(deep::render_deep_picture(*plan, lines.data(), 2), -1);
  abort = false;
  EXPECT_GT(deep::render_deep_picture(*plan, lines.data(), 2), 8LL * 6 * 20000);
  // Set while the reference is built: the plan draws nothing.
  abort = true;
  const auto stopped = deep::prepare_deep(job, &abort);
  EXPECT_TRUE(stopped->aborted);
  EXPECT_EQ(deep::compute_deep_pixel(*stopped, o, 3, 3), -1);
}

// maxit far beyond what a reference may hold: the reference stops at its
// cap and pixels that outlast it rebase onto its start, counting on.
TEST(DeepRender, ReferenceCappedPixelsCountOn) {
  const deep::DeepJob job = deep_test::make_job("-0.75", "0.0", 1, -20, 3, 3, 1, deep::kMaxReferenceEntries + 5000);
  const auto plan = deep::prepare_deep(job);
  EXPECT_EQ(plan->main.size(), deep::kMaxReferenceEntries);
  Orbit o;
  // -0.75 is on the boundary: the centre pixel never escapes.
  deep::compute_deep_pixel(*plan, o, 1, 1);
  EXPECT_EQ(o.n_color, deep::kMaxReferenceEntries + 5001);
}

// maxit <= 2: no step, n_color 3, as the double formulas.
TEST(DeepRender, NoStepBelowMaxit3) {
  for (int formula : {1, 10, 13}) {
    deep::DeepJob job = deep_test::make_job("0", "1", 1, -400, 4, 4, formula, 2);
    job.op.filter = 1;
    const auto plan = deep::prepare_deep(job);
    Orbit o;
    deep::compute_deep_pixel(*plan, o, 1, 2);
    EXPECT_EQ(o.n_color_x + o.n_color_y, 0);
    job.op.filter = 0;
    const auto plain = deep::prepare_deep(job);
    EXPECT_EQ(deep::compute_deep_pixel(*plain, o, 1, 2), 3);
    EXPECT_EQ(o.n_color, 3);
  }
}

}  // namespace

namespace {

// Skipping against stepping on the same picture: nearly every pixel the
// same, most steps skipped, and the count exact where the limit falls
// inside a skip.
TEST(DeepSkip, SameCountsAsStepping) {
  const deep::DeepJob job = deep_test::make_job("-0.743643887037158704752191506114774",
                                                "0.131825904205311970493132056385139", 4, -30, 48, 27, 1, 100000);
  deep::DeepOptions stepping;
  stepping.allow_skipping = false;
  const auto a = deep::prepare_deep(job, nullptr, stepping);
  const auto b = deep::prepare_deep(job);
  ASSERT_TRUE(b->skip);
  deep::DeepCounts ka, kb;
  const deep_test::Difference d = deep_test::compare(deep_test::deep_picture(*a, &ka), deep_test::deep_picture(*b, &kb));
  std::printf("[ figure ] skipping against stepping at 4e-30: %d of %d pixels differ, %.1f %% of %lld steps skipped\n",
              d.differing, d.total, 100.0 * static_cast<double>(kb.skipped) / static_cast<double>(kb.steps), kb.steps);
  EXPECT_EQ(ka.skipped, 0);
  EXPECT_GT(kb.skipped, kb.steps / 2);
  EXPECT_LE(d.share(), 0.01);
  EXPECT_LE(d.largest_cluster, 2);
}

// The skip stage against stepping and against the oracle, view by view:
// few pixels differ, and each alone or nearly (the chaotic pixels of the
// boundary, which stepping misses as well). A table with a radius far too
// large (eps 2^-20) must fail the same check.
struct SkipView {
  const char* name;
  const char* x;
  const char* y;
  double width_mant;
  long width_exp10;
  int cols, rows, maxit;
  double max_share;  // of pixels differing, from each of the two
  int max_cluster;
};

struct SkipCheck {
  deep_test::Difference to_stepping, to_oracle;
  double skipped_share = 0;
  bool meets(const SkipView& v) const {
    return to_stepping.share() <= v.max_share && to_oracle.share() <= v.max_share &&
           to_stepping.largest_cluster <= v.max_cluster && to_oracle.largest_cluster <= v.max_cluster;
  }
};

SkipCheck check_skipping(const SkipView& v, const deep_test::Picture& oracle, const deep_test::Picture& stepped,
                         double eps, bool quadratic = true) {
  const deep::DeepJob job = deep_test::make_job(v.x, v.y, v.width_mant, v.width_exp10, v.cols, v.rows, 1, v.maxit);
  deep::DeepOptions opt;
  opt.skip_eps = eps;
  opt.skip_quadratic = quadratic;
  const auto plan = deep::prepare_deep(job, nullptr, opt);
  EXPECT_EQ(plan->main_bla.quadratic, quadratic && !plan->extended);
  EXPECT_TRUE(plan->skip);
  deep::DeepCounts k;
  const deep_test::Picture got = deep_test::deep_picture(*plan, &k);
  SkipCheck c;
  c.to_stepping = deep_test::compare(got, stepped);
  c.to_oracle = deep_test::compare(got, oracle);
  c.skipped_share = static_cast<double>(k.skipped) / static_cast<double>(std::max(1LL, k.steps));
  return c;
}

TEST(DeepSkip, AgreesWithSteppingAndTheOracle) {
  const SkipView views[] = {
      {"1e-20", "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 1, -20, 64, 48, 12000,
       0.01, 2},
      {"4e-30", "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 4, -30, 32, 24,
       100000, 0.01, 2},
      {"1e-400", "0", "1", 1, -400, 32, 24, 5000, 0.01, 2},
  };
  for (const SkipView& v : views) {
    const deep::DeepJob job = deep_test::make_job(v.x, v.y, v.width_mant, v.width_exp10, v.cols, v.rows, 1, v.maxit);
    const deep_test::Picture oracle = deep_test::oracle_picture(job, -static_cast<long>(job.spacing_x.e) + 96);
    deep::DeepOptions stepping;
    stepping.allow_skipping = false;
    const deep_test::Picture stepped = deep_test::deep_picture(*deep::prepare_deep(job, nullptr, stepping));
    const deep_test::Difference base = deep_test::compare(stepped, oracle);
    const SkipCheck c = check_skipping(v, oracle, stepped, deep::DeepOptions{}.skip_eps);
    std::printf("[ figure ] %s, eps 2^%d: %.1f %% of the steps skipped; against stepping %d of %d pixels differ "
                "(largest cluster %d), against the oracle %d (cluster %d); stepping against the oracle %d\n",
                v.name, std::ilogb(deep::DeepOptions{}.skip_eps), 100 * c.skipped_share, c.to_stepping.differing,
                c.to_stepping.total, c.to_stepping.largest_cluster, c.to_oracle.differing,
                c.to_oracle.largest_cluster, base.differing);
    EXPECT_TRUE(c.meets(v)) << v.name;
    EXPECT_GT(c.skipped_share, 0.2) << v.name;
    // The linear maps (those of extended offsets) on the same view.
    const SkipCheck linear = check_skipping(v, oracle, stepped, deep::DeepOptions{}.skip_eps, false);
    std::printf("[ figure ] %s, linear maps: %.1f %% of the steps skipped; against stepping %d pixels differ "
                "(cluster %d), against the oracle %d (cluster %d)\n",
                v.name, 100 * linear.skipped_share, linear.to_stepping.differing, linear.to_stepping.largest_cluster,
                linear.to_oracle.differing, linear.to_oracle.largest_cluster);
    EXPECT_TRUE(linear.meets(v)) << v.name << " linear";
    if (v.width_exp10 == -30) {
      const SkipCheck broken = check_skipping(v, oracle, stepped, 0x1p-20);
      std::printf("[ figure ] %s, eps 2^-20: against stepping %d pixels differ (cluster %d), against the oracle %d\n",
                  v.name, broken.to_stepping.differing, broken.to_stepping.largest_cluster,
                  broken.to_oracle.differing);
      EXPECT_FALSE(broken.meets(v)) << "a radius far too large passes";
    }
  }
}

// A complex number in MPFR at 256 bits, for stepping offsets exactly.
struct ExactComplex {
  Mpfr re{256}, im{256};
  void set(ComplexValue v) {
    mpfr_set_d(re.get(), v.re, MPFR_RNDN);
    mpfr_set_d(im.get(), v.im, MPFR_RNDN);
  }
  // this = this * v + w (v in doubles).
  void mul_add(ComplexValue v, const ExactComplex& w) {
    Mpfr a(256), b(256), t(256);
    mpfr_mul_d(a.get(), re.get(), v.re, MPFR_RNDN);
    mpfr_mul_d(t.get(), im.get(), v.im, MPFR_RNDN);
    mpfr_sub(a.get(), a.get(), t.get(), MPFR_RNDN);
    mpfr_mul_d(b.get(), im.get(), v.re, MPFR_RNDN);
    mpfr_mul_d(t.get(), re.get(), v.im, MPFR_RNDN);
    mpfr_add(b.get(), b.get(), t.get(), MPFR_RNDN);
    mpfr_add(re.get(), a.get(), w.re.get(), MPFR_RNDN);
    mpfr_add(im.get(), b.get(), w.im.get(), MPFR_RNDN);
  }
  // this = this * w + u (all exact).
  void mul_add(const ExactComplex& w, const ExactComplex& u) {
    Mpfr a(256), b(256), t(256);
    mpfr_mul(a.get(), re.get(), w.re.get(), MPFR_RNDN);
    mpfr_mul(t.get(), im.get(), w.im.get(), MPFR_RNDN);
    mpfr_sub(a.get(), a.get(), t.get(), MPFR_RNDN);
    mpfr_mul(b.get(), im.get(), w.re.get(), MPFR_RNDN);
    mpfr_mul(t.get(), re.get(), w.im.get(), MPFR_RNDN);
    mpfr_add(b.get(), b.get(), t.get(), MPFR_RNDN);
    mpfr_add(re.get(), a.get(), u.re.get(), MPFR_RNDN);
    mpfr_add(im.get(), b.get(), u.im.get(), MPFR_RNDN);
  }
  double distance(ComplexValue v) const {
    return std::hypot(v.re - mpfr_get_d(re.get(), MPFR_RNDN), v.im - mpfr_get_d(im.get(), MPFR_RNDN));
  }
};

// The quadratic maps against the perturbed steps they stand for, made
// exactly (the reference's coefficients as the walk reads them): at their
// radius the error stays within a small multiple of eps of the map's
// linear size |A| |dz| + |B| |dc|; at eight times the radius it does not.
TEST(DeepSkip, QuadraticMapsHoldToTheirRadius) {
  struct Case {
    const char* x;
    const char* y;
    double width_mant;
    long width_exp10;
    int formula, maxit;
  };
  const Case cases[] = {
      {"-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 4, -30, 1, 100000},
      {"0.4050361641064588725183181932621981948111", "0.6308064507439896367412076942949954658959", 1, -20, 10, 2000},
  };
  const double eps = deep::DeepOptions{}.skip_eps;
  for (const Case& cs : cases) {
    const deep::DeepJob job = deep_test::make_job(cs.x, cs.y, cs.width_mant, cs.width_exp10, 48, 27, cs.formula,
                                                  cs.maxit);
    const auto plan = deep::prepare_deep(job);
    ASSERT_TRUE(plan->skip && plan->main_bla.quadratic);
    const deep::ReferenceOrbit& ref = plan->main;
    const deep::BlaTable& tab = plan->main_bla;
    const int p = ref.power;
    // The largest |dc|: the corner's.
    const double t = std::hypot((job.maxcol - 1) / 2.0 * job.spacing_x.to_double(),
                                (job.maxrow - 1) / 2.0 * job.spacing_y.to_double());
    ASSERT_GT(t, 0);
    double worst_at[2] = {0, 0};
    int maps = 0;
    for (size_t j = 1; j < tab.levels.size(); ++j) {
      const std::vector<deep::BlaStep>& lv = tab.levels[j];
      const int l = 1 << j;
      int tested = 0;
      for (size_t i = 0; i < lv.size() && tested < 10; i += std::max<size_t>(1, lv.size() / 10)) {
        const deep::BlaStep& s = lv[i];
        const double r = std::sqrt(s.r2);
        if (!(r > 0)) continue;
        ++tested;
        ++maps;
        // At the radius, at 0 (dc alone), and at eight times the radius.
        for (int sample = 0; sample < 3; ++sample)
          for (int angle = 0; angle < 3; ++angle) {
            const int far = sample == 2;
            const double rad = sample == 0 ? r : sample == 1 ? 0 : 8 * r;
            const ComplexValue dz0{rad * std::cos(1.3 * angle + 0.2), rad * std::sin(1.3 * angle + 0.2)};
            const ComplexValue dc{t * std::cos(2.1 * angle), t * std::sin(2.1 * angle)};
            ExactComplex dz, c, acc;
            dz.set(dz0);
            c.set(dc);
            for (size_t m = i * l; m < (i + 1) * l; ++m) {
              // dz' = dz (a1 + dz (a2 + ... + dz)) + dc.
              const ComplexValue* a = &ref.coef[m * (p - 1)];
              mpfr_set(acc.re.get(), dz.re.get(), MPFR_RNDN);
              mpfr_set(acc.im.get(), dz.im.get(), MPFR_RNDN);
              ExactComplex coef;
              coef.set(a[p - 2]);
              mpfr_add(acc.re.get(), acc.re.get(), coef.re.get(), MPFR_RNDN);
              mpfr_add(acc.im.get(), acc.im.get(), coef.im.get(), MPFR_RNDN);
              for (int k = p - 3; k >= 0; --k) {
                coef.set(a[k]);
                acc.mul_add(dz, coef);
              }
              acc.mul_add(dz, c);
              mpfr_set(dz.re.get(), acc.re.get(), MPFR_RNDN);
              mpfr_set(dz.im.get(), acc.im.get(), MPFR_RNDN);
            }
            const double size = std::sqrt(sum_sqrs(s.a)) * rad + std::sqrt(sum_sqrs(s.b)) * t;
            const double rel = dz.distance(deep::apply_bla(tab, s, dz0, dc)) / size;
            worst_at[far] = std::max(worst_at[far], rel);
          }
      }
    }
    std::printf("[ figure ] formula %d at %ge%ld: %d quadratic maps; error against exact steps at the radius "
                "2^%.1f, at eight times it 2^%.1f of |A| |dz| + |B| |dc| (eps 2^%d)\n",
                cs.formula, cs.width_mant, cs.width_exp10, maps, std::log2(worst_at[0]), std::log2(worst_at[1]),
                std::ilogb(eps));
    EXPECT_GT(maps, 20);
    EXPECT_LE(worst_at[0], 32 * eps);
    EXPECT_GT(worst_at[1], 32 * eps) << "the test cannot tell a radius too large";
  }
}

TEST(DeepSkip, LimitInsideASkipCountsExactly) {
  // Every pixel here runs past 20000 steps: with maxit below that each ends
  // at the count test, n_color = maxit + 1, wherever the limit falls.
  for (int maxit = 5000; maxit < 5040; maxit += 3) {
    const deep::DeepJob job = deep_test::make_job("-0.743643887037158704752191506114774",
                                                  "0.131825904205311970493132056385139", 4, -30, 6, 4, 1, maxit);
    const auto plan = deep::prepare_deep(job);
    deep::DeepCounts k;
    Orbit o;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 6; ++c) {
        deep::compute_deep_pixel(*plan, o, c, r, &k);
        ASSERT_EQ(o.n_color, maxit + 1) << maxit;
      }
    EXPECT_GT(k.skipped, 0);
  }
}

}  // namespace

namespace {

// The picture on several threads is the picture on one, byte for byte
// (every pixel is computed alone from the shared read-only plan), verified
// counts too (a bound made 2^12 times stronger has pixels recounted).
TEST(DeepThreads, SamePictureOnEveryThreadCount) {
  struct Case {
    int filter;
    bool verified;
  };
  for (const Case c : {Case{0, false}, Case{3, false}, Case{0, true}}) {
    deep::DeepJob job = deep_test::make_job("-0.743643887037158704752191506114774",
                                            "0.131825904205311970493132056385139", 1, -20, 40, 30, 1, 12000);
    job.op.filter = c.filter;
    deep::DeepOptions opt;
    opt.verified = c.verified;
    opt.bound_scale = c.verified ? 0x1p12 : 1;
    const auto plan = deep::prepare_deep(job, nullptr, opt);
    std::vector<unsigned char> one(40 * 30), many(40 * 30, 9);
    std::vector<unsigned char*> l1, l2;
    for (int r = 0; r < 30; ++r) {
      l1.push_back(&one[static_cast<size_t>(r) * 40]);
      l2.push_back(&many[static_cast<size_t>(r) * 40]);
    }
    deep::DeepCounts k1, k4;
    const long long s1 = deep::render_deep_picture(*plan, l1.data(), 1, &k1);
    const long long s4 = deep::render_deep_picture(*plan, l2.data(), 4, &k4);
    EXPECT_EQ(s1, s4);
    EXPECT_EQ(one, many) << "filter " << c.filter << (c.verified ? ", verified" : "");
    EXPECT_EQ(k1.recomputed, k4.recomputed);
    EXPECT_EQ(k1.uncertain, k4.uncertain);
    EXPECT_EQ(k1.recount_steps, k4.recount_steps);
    if (c.verified) {
      EXPECT_GT(k1.recomputed, 0) << "no pixel recounted";
    }
  }
}

}  // namespace

namespace {

// Plans of the Phoenix map 03 made on several threads at once (each makes
// its reference's coarser check orbit on a thread of its own) draw the
// picture of a plan made alone, byte for byte.
TEST(DeepThreads, PairPlansMadeTogetherDrawThePictureOfOneMadeAlone) {
  const char* x = "-0.8484518461132090819027985357138202117495516854302878306304824344";
  const char* y = "0.030833333333333268200249221990816295146942138671875";
  const deep::DeepJob job = deep_test::make_job(x, y, 1.5, -30, 40, 30, 3, 2000);
  auto picture = [&] {
    const auto plan = deep::prepare_deep(job);
    EXPECT_EQ(plan->method, deep::DeepMethod::Pair);
    std::vector<unsigned char> px(40 * 30, 7);
    std::vector<unsigned char*> lines;
    for (int r = 0; r < 30; ++r) lines.push_back(&px[static_cast<size_t>(r) * 40]);
    deep::render_deep_picture(*plan, lines.data(), 1);
    return px;
  };
  const std::vector<unsigned char> alone = picture();
  EXPECT_NE(std::count(alone.begin(), alone.end(), alone[0]), static_cast<long>(alone.size()));
  std::vector<std::vector<unsigned char>> made(3);
  std::vector<std::thread> pool;
  for (auto& m : made) pool.emplace_back([&m, &picture] { m = picture(); });
  for (auto& t : pool) t.join();
  for (const auto& m : made) EXPECT_EQ(m, alone);
}

}  // namespace

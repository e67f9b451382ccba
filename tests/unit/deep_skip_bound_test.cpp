// The verified walks' bounds on a skip map (BlaModuli) against the same map
// made exactly: its coefficients composed in MPFR from the exact reference
// orbit (hi + lo), step after step, and the exact steps it stands for. The
// bounds must hold, and stay within a stated factor of the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/deep/bla.h"
#include "tests/unit/deep_compare.h"

namespace {

using deep::Mpfr;

constexpr mpfr_prec_t kBits = 320;

struct Cx {
  Mpfr re{kBits}, im{kBits};
  Cx() = default;
  explicit Cx(ComplexValue v) {
    mpfr_set_d(re.get(), v.re, MPFR_RNDN);
    mpfr_set_d(im.get(), v.im, MPFR_RNDN);
  }
};

Cx add(const Cx& a, const Cx& b) {
  Cx r;
  mpfr_add(r.re.get(), a.re.get(), b.re.get(), MPFR_RNDN);
  mpfr_add(r.im.get(), a.im.get(), b.im.get(), MPFR_RNDN);
  return r;
}

Cx mul(const Cx& a, const Cx& b) {
  Cx r;
  Mpfr t(kBits);
  mpfr_mul(r.re.get(), a.re.get(), b.re.get(), MPFR_RNDN);
  mpfr_mul(t.get(), a.im.get(), b.im.get(), MPFR_RNDN);
  mpfr_sub(r.re.get(), r.re.get(), t.get(), MPFR_RNDN);
  mpfr_mul(r.im.get(), a.re.get(), b.im.get(), MPFR_RNDN);
  mpfr_mul(t.get(), a.im.get(), b.re.get(), MPFR_RNDN);
  mpfr_add(r.im.get(), r.im.get(), t.get(), MPFR_RNDN);
  return r;
}

Cx scaled(const Cx& a, double k) {
  Cx r;
  mpfr_mul_d(r.re.get(), a.re.get(), k, MPFR_RNDN);
  mpfr_mul_d(r.im.get(), a.im.get(), k, MPFR_RNDN);
  return r;
}

// |a - v|.
double distance(const Cx& a, ComplexValue v) {
  Mpfr x(kBits), y(kBits);
  mpfr_sub_d(x.get(), a.re.get(), v.re, MPFR_RNDN);
  mpfr_sub_d(y.get(), a.im.get(), v.im, MPFR_RNDN);
  mpfr_hypot(x.get(), x.get(), y.get(), MPFR_RNDN);
  return mpfr_get_d(x.get(), MPFR_RNDU);
}

double modulus(const Cx& a) {
  Mpfr x(kBits);
  mpfr_hypot(x.get(), a.re.get(), a.im.get(), MPFR_RNDN);
  return mpfr_get_d(x.get(), MPFR_RNDN);
}

// A map dz -> A dz + B dc + C dz^2 + D dz dc + E dc^2, exactly.
struct ExactMap {
  Cx a, b, c, d, e;
};

// y after x with the terms above second order dropped (build_bla's merge).
ExactMap merge(const ExactMap& x, const ExactMap& y) {
  ExactMap s;
  s.a = mul(y.a, x.a);
  s.b = add(mul(y.a, x.b), y.b);
  s.c = add(mul(y.a, x.c), mul(y.c, mul(x.a, x.a)));
  s.d = add(add(mul(y.a, x.d), scaled(mul(mul(y.c, x.a), x.b), 2)), mul(y.d, x.a));
  s.e = add(add(add(mul(y.a, x.e), mul(y.c, mul(x.b, x.b))), mul(y.d, x.b)), y.e);
  return s;
}

double binomial(int p, int k) {
  double v = 1;
  for (int i = 1; i <= k; ++i) v = v * (p - k + i) / i;
  return v;
}

// Z^k exactly.
Cx power(const Cx& z, int k) {
  Cx w(ComplexValue{1, 0});
  for (int i = 0; i < k; ++i) w = mul(w, z);
  return w;
}

// The one-step map at entry m of the exact orbit, truncated as the table's.
ExactMap one_step(const Cx& z, int p, bool quadratic) {
  ExactMap s;
  s.a = scaled(power(z, p - 1), p);
  s.b = Cx(ComplexValue{1, 0});
  s.c = Cx(ComplexValue{0, 0});
  s.d = s.c;
  s.e = s.c;
  if (quadratic) s.c = scaled(power(z, p - 2), binomial(p, 2));
  return s;
}

Cx exact_z(const deep::ReferenceOrbit& ref, size_t m) {
  return add(Cx(ref.hi[m]), Cx(ref.lo[m]));
}

// The exact steps dz' = (Z + dz)^p - Z^p + dc from entry `from`, l times.
Cx exact_steps(const deep::ReferenceOrbit& ref, size_t from, int l, const Cx& dz0, const Cx& dc) {
  const int p = ref.power;
  Cx dz = dz0;
  for (size_t m = from; m < from + static_cast<size_t>(l); ++m) {
    const Cx z = exact_z(ref, m);
    Cx acc = dc;
    Cx dzk = dz;
    for (int k = 1; k <= p; ++k) {
      acc = add(acc, mul(scaled(power(z, p - k), binomial(p, k)), dzk));
      dzk = mul(dzk, dz);
    }
    dz = acc;
  }
  return dz;
}

Cx apply(const ExactMap& s, const Cx& dz, const Cx& dc) {
  Cx r = add(mul(s.a, dz), mul(s.b, dc));
  r = add(r, mul(mul(s.c, dz), dz));
  r = add(r, mul(mul(s.d, dz), dc));
  return add(r, mul(mul(s.e, dc), dc));
}

struct Case {
  const char* name;
  const char* x;
  const char* y;
  double width_mant;
  long width_exp10;
  int formula, maxit;
  bool quadratic;
};

const Case kCases[] = {
    {"seahorse 4e-30", "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 4, -30, 1,
     100000, true},
    {"seahorse 4e-30 linear", "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139", 4, -30,
     1, 100000, false},
    {"cubic 1e-20", "0.4050361641064588725183181932621981948111", "0.6308064507439896367412076942949954658959", 1, -20,
     10, 3000, true},
    {"quintic 1e-20", "0.4287074047434685459083021891069865562603", "0.6676722237642335273072027151336886245166", 1,
     -20, 12, 3000, true},
};

class SkipBounds : public ::testing::TestWithParam<Case> {};

// The maps of level j that hold somewhere (a radius above 0).
std::vector<size_t> maps_that_hold(const deep::BlaTable& tab, int j) {
  std::vector<size_t> valid;
  const std::vector<deep::BlaModuli>& mods = tab.moduli[static_cast<size_t>(j)];
  for (size_t i = 0; i < tab.levels[static_cast<size_t>(j)].size(); ++i)
    if (mods[i].r2 > 0) valid.push_back(i);
  return valid;
}

// The case's 32 x 24 view, planned with verified counts and its skips.
std::shared_ptr<const deep::DeepPlan> verified_plan(const Case& cs) {
  const deep::DeepJob job =
      deep_test::make_job(cs.x, cs.y, cs.width_mant, cs.width_exp10, 32, 24, cs.formula, cs.maxit);
  deep::DeepOptions opt;
  opt.verified = true;
  opt.skip_quadratic = cs.quadratic;
  return deep::prepare_deep(job, nullptr, opt);
}

// Each map's coefficient errors within ea .. ee, its dropped terms within
// ta |dz| + tb |dc| at the edge of the bounds' radius. Not absurdly loose:
// the bounds add every rounding with its modulus, the errors add them with
// their signs, so an l-step map's bound may exceed its error by about
// sqrt(l) (a random walk against the sum of its steps' sizes), times a
// constant for the moduli of the merges' terms; the test allows 16 sqrt(l).
TEST_P(SkipBounds, HoldAgainstTheExactMaps) {
  const Case& cs = GetParam();
  const auto plan = verified_plan(cs);
  ASSERT_TRUE(plan->verified && plan->skip);
  const deep::BlaTable& tab = plan->main_bla;
  ASSERT_EQ(tab.quadratic, cs.quadratic && !plan->extended);
  ASSERT_EQ(tab.moduli.size(), tab.levels.size());
  const deep::ReferenceOrbit& ref = plan->main;
  const int p = ref.power;
  const double tc = tab.dc_max;
  const int top = static_cast<int>(tab.levels.size()) - 1;
  ASSERT_GE(top, 8);
  int maps = 0, loose = 0;  // loose: lengths whose bound on A is over 16 sqrt(l) times the error
  double longest_error = 0, longest_a = 0;  // the longest map's |A| error, and |A|
  int longest = 0;
  for (int j : {1, 3, 6, 9, 11, 13, 15, 17}) {
    if (j > top) break;
    const std::vector<deep::BlaStep>& lv = tab.levels[static_cast<size_t>(j)];
    const int l = 1 << j;
    // Three maps that hold somewhere, spread over the orbit.
    const std::vector<size_t> valid = maps_that_hold(tab, j);
    if (valid.empty()) continue;
    double bound_a = 0, error_a = 0;  // the largest, against |A|
    for (int pick = 0; pick < 3; ++pick) {
      const size_t i = valid[valid.size() * static_cast<size_t>(pick) / 3];
      const deep::BlaStep& s = lv[i];
      const deep::BlaModuli& m = tab.moduli[static_cast<size_t>(j)][i];
      ++maps;
      const size_t from = i * static_cast<size_t>(l);
      ExactMap x = one_step(exact_z(ref, from), p, cs.quadratic);
      for (size_t k = from + 1; k < from + static_cast<size_t>(l); ++k)
        x = merge(x, one_step(exact_z(ref, k), p, cs.quadratic));
      struct Coef {
        const char* name;
        const Cx& exact;
        ComplexValue stored;
        double bound;
      };
      const Coef coefs[] = {{"A", x.a, s.a, m.ea}, {"B", x.b, s.b, m.eb}, {"C", x.c, s.c, m.ec},
                            {"D", x.d, s.d, m.ed}, {"E", x.e, s.e, m.ee}};
      for (const Coef& c : coefs) {
        const double err = distance(c.exact, c.stored);
        EXPECT_LE(err, c.bound) << cs.name << ": coefficient " << c.name << " of the map of " << l
                                << " steps at " << from;
      }
      const double size_a = modulus(x.a);
      bound_a = std::max(bound_a, m.ea / size_a);
      error_a = std::max({error_a, distance(x.a, s.a) / size_a, 0.5 * 0x1p-53});
      if (l > longest) {
        longest = l;
        longest_error = distance(x.a, s.a);
        longest_a = size_a;
      }
      // The dropped terms at the radius, for a few directions of dz, dc.
      const double r = std::sqrt(m.r2);
      double trunc_dropped = 0;
      for (int angle = 0; angle < 3; ++angle) {
        const Cx dz(ComplexValue{r * std::cos(1.3 * angle + 0.2), r * std::sin(1.3 * angle + 0.2)});
        const Cx dc(ComplexValue{tc * std::cos(2.1 * angle), tc * std::sin(2.1 * angle)});
        const Cx f = exact_steps(ref, from, l, dz, dc);
        const Cx q = apply(x, dz, dc);
        Cx diff = q;
        mpfr_sub(diff.re.get(), f.re.get(), q.re.get(), MPFR_RNDN);
        mpfr_sub(diff.im.get(), f.im.get(), q.im.get(), MPFR_RNDN);
        const double dropped = modulus(diff);
        const double bound = m.ta * r + m.tb * tc;
        EXPECT_LE(dropped, bound) << cs.name << ": terms dropped by the map of " << l << " steps at " << from;
        // Each merge drops at most eps of its kept terms (build_bla): a
        // bound far above l eps of them would be absurd.
        EXPECT_LE(bound, 4 * l * tab.eps * (modulus(x.a) * r + modulus(x.b) * tc))
            << cs.name << ": the dropped terms' bound of the map of " << l << " steps at " << from;
        trunc_dropped = std::max(trunc_dropped, dropped);
      }
      std::printf("[ figure ] %s, %d steps at %zu: A off by 2^%.1f of |A| (bound 2^%.1f), dropped terms %.3g, "
                  "their bound %.3g (ta r %.3g, tb |dc| %.3g; |A| r %.3g, |B| |dc| %.3g)\n",
                  cs.name, l, from, std::log2(distance(x.a, s.a) / size_a), std::log2(m.ea / size_a),
                  trunc_dropped, m.ta * r + m.tb * tc, m.ta * r, m.tb * tc, size_a * r, modulus(x.b) * tc);
    }
    // The bound on A (a product of the steps' coefficients, whose
    // roundings cannot cancel in size) against the largest error.
    if (bound_a > 16 * std::sqrt(l) * error_a) ++loose;
  }
  EXPECT_GE(maps, 6);
  EXPECT_EQ(loose, 0) << "bounds on A over 16 sqrt(l) times its errors";
  // A map's errors grow with its length: the longest one's is far beyond
  // what the roundings of one merge (a few units of |A|) could make.
  std::printf("[ figure ] %s: the map of %d steps has |A| off by 2^%.1f of |A|\n", cs.name, longest,
              std::log2(longest_error / longest_a));
  EXPECT_GT(longest_error, 8 * 0x1p-53 * longest_a) << "the test cannot tell a bound that does not grow";
}

// The dropped terms' bound at offsets inside the radius, u (t1 + u (t2 +
// u t3)) + tb |dc| for |dz| <= s, u = s inv_r: it must hold, and follow
// the terms down as the offset shrinks (where the offsets sit far inside
// the radius, the bound at the radius would doubt pixels for nothing).
TEST_P(SkipBounds, DroppedTermsHoldInsideTheRadius) {
  const Case& cs = GetParam();
  const auto plan = verified_plan(cs);
  ASSERT_TRUE(plan->verified && plan->skip);
  const deep::BlaTable& tab = plan->main_bla;
  const deep::ReferenceOrbit& ref = plan->main;
  const int p = ref.power;
  const double tc = tab.dc_max;
  const int top = static_cast<int>(tab.levels.size()) - 1;
  const int shrink[] = {0, 3, 8, 16, 30};  // s = r 2^-k
  int checked = 0;
  for (int j : {1, 2, 4, 7, 10, 12, 14, 16}) {
    if (j > top) break;
    const int l = 1 << j;
    const std::vector<size_t> valid = maps_that_hold(tab, j);
    if (valid.empty()) continue;
    for (int pick = 0; pick < 2; ++pick) {
      const size_t i = valid[valid.size() * static_cast<size_t>(2 * pick + 1) / 4];
      const deep::BlaModuli& m = tab.moduli[static_cast<size_t>(j)][i];
      const size_t from = i * static_cast<size_t>(l);
      ExactMap x = one_step(exact_z(ref, from), p, cs.quadratic);
      for (size_t k = from + 1; k < from + static_cast<size_t>(l); ++k)
        x = merge(x, one_step(exact_z(ref, k), p, cs.quadratic));
      const double r = std::sqrt(m.r2);
      ASSERT_GE(m.inv_r * r, 1.0) << "inv_r below 1 / r";
      std::printf("[ figure ] %s, %d steps at %zu: bound / dropped at r 2^-k:", cs.name, l, from);
      for (int k : shrink) {
        const double s = std::ldexp(r, -k);
        const double u = s * m.inv_r;
        const double bound = u * (m.t1 + u * (m.t2 + u * m.t3)) + m.tb * tc;
        double worst = 0;
        for (int angle = 0; angle < 3; ++angle) {
          const Cx dz(ComplexValue{s * std::cos(1.3 * angle + 0.2), s * std::sin(1.3 * angle + 0.2)});
          const Cx dc(ComplexValue{tc * std::cos(2.1 * angle), tc * std::sin(2.1 * angle)});
          const Cx f = exact_steps(ref, from, l, dz, dc);
          const Cx q = apply(x, dz, dc);
          Cx diff;
          mpfr_sub(diff.re.get(), f.re.get(), q.re.get(), MPFR_RNDN);
          mpfr_sub(diff.im.get(), f.im.get(), q.im.get(), MPFR_RNDN);
          const double dropped = modulus(diff);
          EXPECT_LE(dropped, bound) << cs.name << ": terms dropped by the map of " << l << " steps at " << from
                                    << " at r 2^-" << k;
          worst = std::max(worst, dropped);
          ++checked;
        }
        // Not absurdly loose at any offset (as the bounds against the
        // errors above).
        EXPECT_LE(bound, 16 * std::sqrt(l) * worst) << cs.name << ": the bound of the map of " << l
                                                    << " steps at " << from << " at r 2^-" << k;
        std::printf(" k=%d %.3g", k, bound / worst);
      }
      std::printf("\n");
    }
  }
  EXPECT_GE(checked, 60);
}

std::string case_name(const ::testing::TestParamInfo<Case>& i) {
  std::string n = i.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Deep, SkipBounds, ::testing::ValuesIn(kCases), case_name);

}  // namespace

namespace {

// The bounds of a long orbit's maps (made in blocks on several threads)
// are the same, bit for bit, on any number of threads.
TEST(DeepThreads, SkipBoundsSameOnEveryThreadCount) {
  for (const bool quadratic : {true, false}) {
    const deep::DeepJob job = deep_test::make_job("-0.743643887037158704752191506114774",
                                                  "0.131825904205311970493132056385139", 4, -30, 32, 24, 1, 100000);
    deep::DeepOptions opt;
    opt.skip_quadratic = quadratic;
    const auto plan = deep::prepare_deep(job, nullptr, opt);
    ASSERT_TRUE(plan->skip);
    ASSERT_GE(plan->main.size(), 1 << 16) << "too short an orbit for the blocks";
    deep::BlaTable one = plan->main_bla;
    deep::add_moduli(one, plan->main, 1);
    size_t bounded = 0;
    for (const auto& lv : one.moduli)
      for (const deep::BlaModuli& m : lv) bounded += m.r2 > 0;
    EXPECT_GT(bounded, 1000u) << (quadratic ? "quadratic" : "linear");
    for (const int threads : {2, 3, 7}) {
      deep::BlaTable many = plan->main_bla;
      deep::add_moduli(many, plan->main, threads);
      ASSERT_EQ(many.moduli.size(), one.moduli.size());
      for (size_t j = 0; j < one.moduli.size(); ++j) {
        ASSERT_EQ(many.moduli[j].size(), one.moduli[j].size());
        if (one.moduli[j].empty()) continue;  // level 0
        EXPECT_EQ(0, std::memcmp(many.moduli[j].data(), one.moduli[j].data(),
                                 one.moduli[j].size() * sizeof(deep::BlaModuli)))
            << (quadratic ? "quadratic" : "linear") << ", level " << j << " on " << threads << " threads";
      }
    }
  }
}

}  // namespace

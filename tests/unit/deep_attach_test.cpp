// The deep renderer as the state reaches it: views past double precision
// get deep jobs on their formula's route (perturbation for 01 and 10 to 13,
// two-double numbers for the others while they reach); the pixels of
// such a job lie where the double renderer puts them; Julia constants and
// inversion are taken as compute_pixel takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>
#include <vector>

#include "engine/deep/deep_attach.h"
#include "formulas/formulas.h"
#include "fractal/deep_state.h"
#include "explorer/core/navigation.h"
#include "engine/job.h"
#include "deep_view_state.h"

namespace {

// The state of a view of `mag` around (x, y) on a w x h bitmap, as the
// explorer sets it from the centre and the magnification.
FractalState view_state(const char* x, const char* y, const char* mag, int w, int h) {
  return at_deep_view(screen_state(w, h), x, y, mag);
}

std::vector<int> picture(const RenderJob& job, int w, int h, ComplexValue c) {
  std::vector<int> v;
  Orbit o;
  for (int r = 0; r < h; ++r)
    for (int col = 0; col < w; ++col) v.push_back(compute_pixel(job, o, col, r, c));
  return v;
}

void first_z(Orbit& o, const OrbitParams&, void* ctx) {
  auto* seen = static_cast<std::vector<ComplexValue>*>(ctx);
  if (seen->empty()) seen->push_back(o.z);
}

struct Mode {
  const char* name;
  int formula, jul, jul_save, bInvert;
  const char* x;
  const char* y;
  const char* mag = "1e12";
};

// Just past the threshold doubles still draw the picture well (hundreds of
// steps of a double per pixel, short orbits): the deep picture is theirs
// but for the odd boundary pixel, in every mode. A pixel put elsewhere (a
// flipped axis, an offset of half a pixel) would change most of them.
TEST(DeepAttach, PixelsLieWhereTheDoubleRendererPutsThem) {
  // Boundary points of z^2 + c (bisected on the ray at angle 1 at maxit
  // 250), of z^3 + c and z^6 + c (angle 2, maxit 300) and of the rabbit's
  // Julia set; the inverted ones are their reciprocals.
  const Mode modes[] = {
      {"plane", 1, 0, 0, 0, "0.2938569018765571555750972289915480253228", "0.4576550089257077078156151298321527785440"},
      {"plane", 10, 0, 0, 0, "-0.3111980747459030829007831953857055737810", "0.6799801986900360167404759489388962121166"},
      {"plane", 13, 0, 0, 0, "-0.4169060683676032336129174399273540507107", "0.9109563786188452282932045874073968357466"},
      {"carried Julia", 1, 1, 1, 0, "0.4064021308843926681394418998743232212184", "0.2220184959799657400453034472092747665001"},
      // |w|^2 = 3.4 here: the view 3.4 times wider for the same picture.
      {"inverted plane", 1, 0, 0, 1, "0.993431087928167169735121670759756073170449350575783701600802",
       "-1.54717725025165080304897618153257032416130023988560217167601", "3e11"},
      {"inverted carried Julia", 1, 1, 1, 1, "1.89504703446830893593832806207598251299621553505591367983775",
       "-1.03526891330112863392046528221510360243268268140639787362552"},
  };
  for (const Mode& m : modes) {
    FractalState s = view_state(m.x, m.y, m.mag, 64, 48);
    s.formula = m.formula;
    s.maxit = 400;
    s.jul = m.jul;
    s.jul_save = m.jul_save;
    s.bInvert = m.bInvert;
    s.c = ComplexValue{-0.123, 0.745};
    ASSERT_EQ(render_route(s), Route::Perturbation) << m.name;
    const RenderJob deep_job = make_render_job(s);
    ASSERT_TRUE(deep_job.deep);
    RenderJob double_job = deep_job;
    double_job.deep.reset();
    double_job.fn = formula_function(m.formula, false);
    const std::vector<int> a = picture(deep_job, 64, 48, s.c), b = picture(double_job, 64, 48, s.c);
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    std::vector<int> colours = b;
    std::sort(colours.begin(), colours.end());
    const long distinct = std::unique(colours.begin(), colours.end()) - colours.begin();
    std::printf("[ figure ] %s, formula %d at %s: %d of %zu pixels differ from doubles, %ld colours\n", m.name,
                m.formula, m.mag, differ, a.size(), distinct);
    EXPECT_GE(distinct, 10) << m.name << " " << m.formula;
    // Doubles lose a few of the long orbits near the boundary (more for the
    // higher powers); a misplaced grid would change most pixels.
    EXPECT_LE(differ, static_cast<int>(a.size()) / 10) << m.name << " " << m.formula;

    // Where each pixel starts: z and c as the double renderer sets them up,
    // to a few units in the last place.
    const auto plan = deep::prepare_deep(deep_job.deep->job);
    double worst = 0;
    for (int r = 0; r < 48; ++r)
      for (int col = 0; col < 64; ++col) {
        Orbit od, o;
        ComplexValue carried = s.c;
        start_pixel(double_job, od, col, r, carried);
        std::vector<ComplexValue> seen;
        ASSERT_TRUE(deep::run_deep_orbit(*plan, o, col, r, first_z, &seen));
        ASSERT_FALSE(seen.empty());
        const ComplexValue z0 = m.formula == 1 ? seen[0] : o.z;
        if (m.formula != 1) continue;
        for (const auto& [got, want] : {std::pair{z0, od.z}, std::pair{o.c, od.c}}) {
          const double scale = std::max(std::fabs(want.re), std::fabs(want.im));
          worst = std::max(worst, std::max(std::fabs(got.re - want.re), std::fabs(got.im - want.im)) / scale);
        }
      }
    EXPECT_LE(worst, 1e-15) << m.name;
  }
}

TEST(DeepAttach, EachFormulaTakesItsRoutePastTheThreshold) {
  FractalState s = view_state("-0.75", "0.1", "1e16", 32, 24);
  for (int f = 0; f < kFormulaCount; ++f) {
    s.formula = f;
    const RenderJob job = make_render_job(s);
    ASSERT_TRUE(job.deep) << f;
    EXPECT_FALSE(job.fn) << f;
    const bool perturbed = f == 1 || (f >= 10 && f <= 13);
    EXPECT_EQ(job.deep->route, perturbed ? Route::Perturbation : Route::TwoDouble) << f;
  }
  // Past the two-double numbers' reach: perturbation, or for 00 (which has
  // no orbit) every pixel in MPFR; asked for MPFR, every formula there.
  FractalState deeper = view_state("-0.75", "0.1", "1e40", 32, 24);
  for (int f = 0; f < kFormulaCount; ++f) {
    deeper.formula = f;
    const RenderJob job = make_render_job(deeper);
    ASSERT_TRUE(job.deep) << f;
    EXPECT_EQ(job.deep->route, f == 0 ? Route::Mpfr : Route::Perturbation) << f;
    deeper.deep_mpfr = true;
    EXPECT_EQ(make_render_job(deeper).deep->route, Route::Mpfr) << f;
    deeper.deep_mpfr = false;
  }
  FractalState shallow = view_state("-0.75", "0.1", "1e6", 32, 24);
  EXPECT_FALSE(make_render_job(shallow).deep);
  EXPECT_TRUE(make_render_job(shallow).fn);
}

TEST(DeepAttach, JuliaConstantAsComputePixelTakesIt) {
  FractalState s = view_state("0.1", "0.2", "1e16", 32, 24);
  s.jul = 1;
  s.CRMID_JUL = -0.123;
  s.CIMID_JUL = 0.745;
  s.c = ComplexValue{0.25, -0.5};
  const OrbitParams op;
  // jul_save 0: (CRMID_JUL, CIMID_JUL), exactly, and 1/it under inversion.
  s.jul_save = 0;
  deep::DeepJob j = make_deep_job(s, op);
  EXPECT_EQ(j.julia, (ComplexValue{-0.123, 0.745}));
  ASSERT_TRUE(j.julia_exact);
  EXPECT_EQ(mpfr_get_d(j.julia_x.get(), MPFR_RNDN), -0.123);
  EXPECT_EQ(mpfr_get_d(j.julia_y.get(), MPFR_RNDN), 0.745);
  s.bInvert = 1;
  j = make_deep_job(s, op);
  EXPECT_EQ(j.julia, reciprocal(ComplexValue{-0.123, 0.745}));
  EXPECT_NEAR(mpfr_get_d(j.julia_x.get(), MPFR_RNDN), j.julia.re, 1e-16);
  EXPECT_NEAR(mpfr_get_d(j.julia_y.get(), MPFR_RNDN), j.julia.im, 1e-16);
  // jul_save set: the carried c, not inverted again.
  s.jul_save = 1;
  j = make_deep_job(s, op);
  EXPECT_EQ(j.julia, (ComplexValue{0.25, -0.5}));
  EXPECT_FALSE(j.julia_exact);
}

// The grid: the centre of the view and its plane step per column and row,
// a single column on minx.
TEST(DeepAttach, GridOfTheView) {
  FractalState s = view_state("-0.75", "0.1", "1e20", 33, 25);
  const deep::DeepJob j = make_deep_job(s, OrbitParams{});
  EXPECT_EQ(j.maxcol, 33);
  EXPECT_EQ(j.maxrow, 25);
  EXPECT_EQ(mpfr_cmp(j.centre_x.get(), s.deep.view.cx.get()), 0);
  EXPECT_EQ(mpfr_cmp(j.centre_y.get(), s.deep.view.cy.get()), 0);
  const double w = s.deep.view.w.to_double(), h = s.deep.view.h.to_double();
  EXPECT_GT(w, 0);
  EXPECT_NEAR(j.spacing_x.to_double() * 32, w, 1e-9 * w);
  EXPECT_NEAR(j.spacing_y.to_double() * 24, h, 1e-9 * h);
  s.WIDTH_BM = 1;
  box_coordinates(s);
  const deep::DeepJob one = make_deep_job(s, OrbitParams{});
  EXPECT_EQ(one.spacing_x.m, 0);
  // minx = centre - w/2.
  EXPECT_NEAR(mpfr_get_d(one.centre_x.get(), MPFR_RNDN), -0.75 - w / 2, 1e-30);
  EXPECT_LT(mpfr_cmp(one.centre_x.get(), s.deep.view.cx.get()), 0);
}

}  // namespace

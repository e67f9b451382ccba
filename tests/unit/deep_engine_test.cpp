// Deep views through the render engine: the passes on every core give the
// sequential scheme's picture, the row bands compute_pixel's, and the
// render's abort flag stops deep pixels and the reference orbits alike.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/batch_render.h"
#include "engine/deep/deep_attach.h"
#include "engine/engine.h"
#include "engine/worker_pool.h"
#include "fractal/deep_state.h"
#include "explorer/core/navigation.h"
#include "engine/job.h"
#include "deep_view_state.h"
#include "picture_buffer.h"

namespace {

FractalState deep_view(const char* mag, int w, int h, int maxit) {
  FractalState s = at_deep_view(screen_state(w, h), "-0.743643887037158704752191506114774",
                                "0.131825904205311970493132056385139", mag);
  s.maxit = maxit;
  return s;
}

struct NoStop : RenderHost {};

TEST(DeepEngine, PassesOnEveryCoreGiveTheSequentialPicture) {
  for (int filter : {0, 1}) {
    FractalState s = deep_view("1e25", 40, 30, 20000);
    s.filter = filter;
    ASSERT_EQ(render_route(s), Route::Perturbation);
    FractalState a = s, b = s;
    Picture seq(40, 30, 7), par(40, 30, 7);
    const RenderJob ja = prepare_render(a);
    Orbit o;
    NoHost nh;
    run_passes(a, ja, o, seq.raster(), nh);
    WorkerPool pool(4);
    const RenderJob jb = prepare_render(b);
    NoStop host;
    const EngineReport rep = render_passes(pool, b, jb, par.raster(), host);
    EXPECT_FALSE(rep.stopped);
    EXPECT_FALSE(rep.lanes);
    EXPECT_EQ(seq.px, par.px) << "filter " << filter;
    EXPECT_EQ(a.c, b.c);
    std::vector<unsigned char> colours = par.px;
    std::sort(colours.begin(), colours.end());
    EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 20);
  }
}

TEST(DeepEngine, RowsAreComputePixels) {
  FractalState s = deep_view("1e25", 24, 18, 20000);
  box_coordinates(s);
  ASSERT_EQ(render_route(s), Route::Perturbation);
  const RenderJob job = make_render_job(s);
  WorkerPool pool(3);
  Picture rows(24, 18, 7);
  const RowsReport rep = render_rows(pool, job, s.c, 0, 18, rows.lines.data());
  EXPECT_FALSE(rep.stopped);
  Orbit o;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 24; ++x) {
      ComplexValue c = s.c;
      ASSERT_EQ(rows.lines[y][x], compute_pixel(job, o, x, y, c)) << x << "," << y;
    }
}

// A flag already set: the first pixel's reference build stops on it, no
// pixel is written; the same job with a fresh flag then draws everything.
TEST(DeepEngine, AbortStopsTheReferenceAndThePixels) {
  FractalState s = deep_view("2.5e29", 16, 12, 100000);
  box_coordinates(s);
  ASSERT_EQ(render_route(s), Route::Perturbation);
  const RenderJob job = make_render_job(s);
  WorkerPool pool(2);
  std::atomic<bool> stop{true};
  RowsOptions opt;
  opt.abort = &stop;
  Picture rows(16, 12, 7);
  EXPECT_TRUE(render_rows(pool, job, s.c, 0, 12, rows.lines.data(), {}, opt).stopped);
  for (unsigned char v : rows.px) EXPECT_EQ(v, 7);

  // Stopped while the pixels run (tens of thousands of steps each).
  const RenderJob fresh = make_render_job(s);
  std::atomic<bool> later{false};
  opt.abort = &later;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    later = true;
  });
  Picture part(16, 12, 7);
  const RowsReport rep = render_rows(pool, fresh, s.c, 0, 12, part.lines.data(), {}, opt);
  stopper.join();
  if (rep.stopped) {
    // Whatever was written is what compute_pixel gives.
    Orbit o;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        if (part.lines[y][x] == 7) continue;
        ComplexValue c = s.c;
        const RenderJob again = make_render_job(s);
        EXPECT_EQ(part.lines[y][x], compute_pixel(again, o, x, y, c));
      }
  }
}

// Verified counts through the engine: the batch render and the explorer's
// passes draw the same picture and count the same pixels again; it differs
// from the plain picture only where pixels were counted again.
TEST(DeepEngine, VerifiedCountsThroughTheEngine) {
  FractalState s = deep_view("1e30", 48, 36, 100000);
  ASSERT_EQ(render_route(s), Route::Perturbation);
  FractalState plain = s, ver = s, passes = s;
  ver.deep_verified = passes.deep_verified = true;
  Picture a(48, 36, 7), b(48, 36, 7);
  BatchConfig cfg;
  cfg.threads = 4;
  const BatchReport pr = render_batch(plain, a.raster(), cfg);
  const BatchReport vr = render_batch(ver, b.raster(), cfg);
  EXPECT_FALSE(pr.verified);
  ASSERT_TRUE(vr.verified);
  EXPECT_GT(vr.recomputed, 0);
  EXPECT_EQ(vr.uncertain, 0);
  long long differing = 0;
  for (size_t i = 0; i < a.px.size(); ++i) differing += a.px[i] != b.px[i];
  EXPECT_LE(differing, vr.recomputed);
  // The passes as the explorer runs them, and with every late piece
  // computed a second time (whose counts must not add up twice).
  for (bool eager : {false, true}) {
    SCOPED_TRACE(eager ? "second computations" : "passes");
    FractalState p = passes;
    WorkerPool pool(4);
    const RenderJob job = prepare_render(p);
    NoStop host;
    EngineConfig ec;
    ec.eager_second = eager;
    Picture c(48, 36, 7);
    render_passes(pool, p, job, c.raster(), host, ec);
    EXPECT_EQ(b.px, c.px);
    EXPECT_EQ(job.deep->recomputed.load(), vr.recomputed);
  }
}

}  // namespace

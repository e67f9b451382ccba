// Worker threads the system refuses: the helper starts what it can, and
// the batch render and the PNG poster draw the same picture with fewer
// workers, or on the calling thread alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_options.h"
#include "engine/batch_render.h"
#include "batch/poster.h"
#include "engine/start_threads.h"
#include "test_files.h"

TEST(ThreadStart, StartsWhatTheSystemAllows) {
  for (int refuse_from : {0, 1, 3, 8, 100}) {
    std::atomic<int> ran{0};
    std::atomic<int> mask{0};
    std::vector<std::thread> pool;
    const int started = start_threads(
        pool, 8,
        [&](int k) {
          ran.fetch_add(1);
          mask.fetch_or(1 << k);
        },
        refuse_from);
    for (auto& t : pool) t.join();
    const int want = refuse_from < 8 ? refuse_from : 8;
    EXPECT_EQ(started, want);
    EXPECT_EQ(static_cast<int>(pool.size()), want);
    EXPECT_EQ(ran.load(), want);
    EXPECT_EQ(mask.load(), (1 << want) - 1);  // each number once
  }
}

TEST(BatchThreads, RefusedWorkersGiveTheSamePicture) {
  auto render = [](int refuse_from, BatchReport* rep) {
    FractalState s;
    batch_start_state(s);
    s.WIDTH_BM = 96;
    s.HEIGTH_BM = 72;
    s.filter = 5;  // the scalar path
    box_coordinates(s);
    std::vector<unsigned char> px(96 * 72, 77);
    std::vector<unsigned char*> lines(72);
    for (int y = 0; y < 72; ++y) lines[y] = px.data() + y * 96;
    BatchConfig cfg;
    cfg.threads = 6;
    cfg.refuse_threads_from = refuse_from;
    std::atomic<int> progress_calls{0};
    cfg.on_progress = [&](double) { progress_calls.fetch_add(1); };
    *rep = render_batch(s, Raster{lines.data(), 96, 72}, cfg);
    return px;
  };
  BatchReport all;
  const std::vector<unsigned char> want = render(1 << 30, &all);
  EXPECT_EQ(all.threads_started, 6);
  for (int refuse_from : {0, 1, 4}) {
    SCOPED_TRACE(refuse_from);
    BatchReport rep;
    EXPECT_EQ(render(refuse_from, &rep), want);
    EXPECT_EQ(rep.threads_wanted, 6);
    EXPECT_EQ(rep.threads_started, refuse_from);
  }
}

TEST(BatchThreads, PosterWithRefusedWorkersWritesTheSamePng) {
  auto poster = [](int refuse_from, PosterReport* rep) {
    FractalState s;
    batch_start_state(s);
    s.WIDTH_BM = 64;
    s.HEIGTH_BM = 48;
    box_coordinates(s);
    Palette pal{};
    set_mix_palette(pal, s.mix());
    const TempDir dir("kelvo-poster");
    const std::string path = dir.file("poster.png");
    PosterConfig cfg;
    cfg.threads = 4;
    cfg.band_rows = 4;
    cfg.supersample = 2;
    cfg.refuse_threads_from = refuse_from;
    *rep = write_png_poster(s, pal, path.c_str(), cfg, [](const FractalState&) { return std::string(); });
    return read_file(path);
  };
  PosterReport all;
  const std::string want = poster(1 << 30, &all);
  ASSERT_TRUE(all.ok) << all.why;
  EXPECT_EQ(all.workers, 4);
  for (int refuse_from : {0, 1}) {
    SCOPED_TRACE(refuse_from);
    PosterReport rep;
    EXPECT_EQ(poster(refuse_from, &rep), want);
    EXPECT_TRUE(rep.ok) << rep.why;
    EXPECT_EQ(rep.workers, refuse_from);
    EXPECT_EQ(rep.workers_wanted, 4);
  }
}

// The threads of this process now.
int threads_now() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

TEST(BatchThreads, PosterOnTheCallerStartsNoThreadAndWritesTheBytesOfItsCut) {
  struct Case {
    int supersample, threads;
    bool on_caller;
  };
  const Case cases[] = {{0, 4, false}, {0, 1, true}, {2, 4, false}, {2, 1, true}};
  std::string want[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supersample) + (c.on_caller ? " on the caller" : " on a pool"));
    FractalState s;
    batch_start_state(s);
    s.WIDTH_BM = 64;
    s.HEIGTH_BM = 48;
    box_coordinates(s);
    Palette pal{};
    set_mix_palette(pal, s.mix());
    PosterConfig cfg;
    cfg.supersample = c.supersample;
    cfg.threads = c.threads;
    cfg.cut_threads = 4;
    cfg.band_rows = 4;
    cfg.on_caller = c.on_caller;
    const int before = threads_now();
    int most = 0;
    cfg.on_progress = [&](long long, long long) { most = std::max(most, threads_now()); };
    std::string bytes;
    const PosterReport rep = write_png_poster(
        s, pal,
        [&bytes](const unsigned char* p, std::size_t n, std::string*) {
          bytes.append(reinterpret_cast<const char*>(p), n);
          return true;
        },
        cfg, [](const FractalState&) { return std::string(); });
    ASSERT_TRUE(rep.ok) << rep.why;
    ASSERT_GT(most, 0);
    if (c.on_caller) {
      EXPECT_EQ(most, before);
      EXPECT_EQ(rep.workers, 0);
      EXPECT_EQ(bytes, want[c.supersample ? 1 : 0]);
    } else {
      // A pool of four and the writer.
      EXPECT_GE(most, before + 5);
      want[c.supersample ? 1 : 0] = bytes;
    }
  }
}

// A picture test's fixture: Allegro started, a folder of the test's own,
// and the bitmaps it keeps, destroyed after the test.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_files.h"

class PictureFolderTest : public ::testing::Test {
 protected:
  explicit PictureFolderTest(const char* prefix) : tmp(prefix) {}
  void SetUp() override {
    ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
    ASSERT_FALSE(tmp.path().empty());
    dir = tmp.path();
  }
  void TearDown() override {
    for (BITMAP* b : bitmaps) destroy_bitmap(b);
    EXPECT_TRUE(tmp.remove());
  }
  BITMAP* keep(BITMAP* b) {
    if (b) bitmaps.push_back(b);
    return b;
  }
  std::string path(const char* name) const { return dir + "/" + name; }

  TempDir tmp;
  std::string dir;
  std::vector<BITMAP*> bitmaps;
};

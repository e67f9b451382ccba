// An 8-bit raster for render tests, surrounded by guard bytes that a render
// must leave alone.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/job.h"

// Hands a render row pointers into the middle of one larger buffer, so a write up to kGuard bytes
// past an edge lands in guard bytes, which damaged_guards() counts afterwards.
class GuardedRaster {
 public:
  static constexpr int kGuard = 5;
  static constexpr unsigned char kGuardByte = 0xA5;

  GuardedRaster(int w, int h, unsigned char fill = 0)
      : w_(w), h_(h), stride_(w + 2 * kGuard), bytes_(static_cast<size_t>(stride_) * (h + 2 * kGuard), kGuardByte) {
    for (int y = 0; y < h; ++y) {
      // For w = 4 and h = 2 the stride is 14 and the buffer 168 bytes; row 0 starts at 5 * 14 + 5
      // = 75.
      lines_.push_back(&bytes_[static_cast<size_t>(y + kGuard) * stride_ + kGuard]);
      for (int x = 0; x < w; ++x) lines_.back()[x] = fill;
    }
  }

  Raster raster() { return Raster{lines_.data(), w_, h_}; }
  unsigned char at(int x, int y) const { return lines_[y][x]; }
  int w() const { return w_; }
  int h() const { return h_; }

  std::vector<unsigned char> pixels() const {
    std::vector<unsigned char> out;
    for (int y = 0; y < h_; ++y) out.insert(out.end(), lines_[y], lines_[y] + w_);
    return out;
  }

  // Number of guard bytes that no longer hold the guard value.
  int damaged_guards() const {
    int n = 0;
    for (int y = 0; y < h_ + 2 * kGuard; ++y)
      for (int x = 0; x < stride_; ++x) {
        const bool inside = y >= kGuard && y < h_ + kGuard && x >= kGuard && x < w_ + kGuard;
        if (!inside && bytes_[static_cast<size_t>(y) * stride_ + x] != kGuardByte) ++n;
      }
    return n;
  }

 private:
  // stride_ must stay declared before bytes_: members initialise in declaration order, and bytes_
  // is sized from it.
  int w_, h_, stride_;
  std::vector<unsigned char> bytes_;
  // Points into bytes_, which must therefore not be resized after construction.
  std::vector<unsigned char*> lines_;
};

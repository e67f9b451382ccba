/*
 * Checks the rules that turn the raw up or down state of a key into single actions, with times
 * passed in as numbers so that no test waits. KeyRepeat acts on the press, again after 400 ms and
 * then every 60 ms while the key stays down. PressLatches acts once per press and needs to see the
 * input up before it acts again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "explorer/core/key_timing.h"

TEST(KeyRepeat, OnePressActsOnceAndAHeldKeyRepeatsAtAHumanRate) {
  struct Step {
    bool down;
    long long t;
    bool acts;
  } steps[] = {
      {false, 0, false},   {true, 10, true},    {true, 11, false},  {true, 200, false},
      {true, 409, false},  {true, 410, true},   {true, 411, false}, {true, 469, false},
      {true, 470, true},   {true, 530, true},   {false, 540, false}, {true, 541, true},
      {true, 600, false},  {false, 601, false}, {false, 2000, false},
      // A loop stalled for a second repeats once, then at the interval again.
      {true, 3000, true},  {true, 4500, true},  {true, 4501, false}, {true, 4560, true},
  };
  // One object takes all the steps in order, so each result depends on the rows before it: the
  // press at 10 leads to 410, then 470 and 530.
  KeyRepeat r;
  for (const Step& s : steps) EXPECT_EQ(r.acts(s.down, s.t), s.acts) << "t=" << s.t;
}

TEST(KeyRepeat, ABusyLoopHoldingForOneSecondActsAboutElevenTimes) {
  KeyRepeat r;
  int n = 0;
  for (long long t = 0; t < 1000; ++t)
    for (int pass = 0; pass < 5; ++pass) n += r.acts(true, t);
  // The press, then 400, 460, ..., 940 ms.
  EXPECT_EQ(n, 1 + 10);
}

TEST(PressLatches, ActOncePerPress) {
  PressLatches<4> l;
  EXPECT_TRUE(l.take(1, true));
  EXPECT_FALSE(l.take(1, true));
  EXPECT_FALSE(l.take(1, true));
  EXPECT_TRUE(l.take(2, true));  // inputs are independent
  EXPECT_FALSE(l.take(1, false));
  EXPECT_TRUE(l.take(1, true));
  EXPECT_FALSE(l.take(0, false));
}

TEST(PressLatches, AReleaseSeenElsewhereRearms) {
  PressLatches<4> l;
  bool down[4] = {true, true, false, false};
  EXPECT_TRUE(l.take(0, true));
  EXPECT_TRUE(l.take(1, true));
  down[0] = false;
  // Input 0 is up by now and is rearmed; input 1 is still down and stays spent.
  l.release_up([&](std::size_t i) { return down[i]; });
  EXPECT_FALSE(l.spent(0));
  EXPECT_TRUE(l.spent(1));
  EXPECT_TRUE(l.take(0, true));
  EXPECT_FALSE(l.take(1, true));
}

TEST(PressLatches, SpendHeldIgnoresKeysHeldOverABlockingCommand) {
  PressLatches<4> l;
  bool down[4] = {false, true, false, true};
  l.spend_held([&](std::size_t i) { return down[i]; });
  EXPECT_FALSE(l.take(1, true));
  EXPECT_FALSE(l.take(3, true));
  EXPECT_TRUE(l.take(2, true));
  EXPECT_FALSE(l.take(1, false));
  EXPECT_TRUE(l.take(1, true));
}

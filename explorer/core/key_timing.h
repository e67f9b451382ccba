// When a held key or button acts again. The command loop polls the held
// state thousands of times a second; these turn that into one action per
// press, or one per press plus a repeat at a human rate.
#pragma once

#include <array>
#include <cstddef>

// A key that repeats while held: it acts on the press, again after
// `delay_ms`, then every `interval_ms`.
class KeyRepeat {
 public:
  static constexpr long long kDelayMs = 400;
  static constexpr long long kIntervalMs = 60;

  // The key's state at time now_ms; true when it acts now.
  bool acts(bool down, long long now_ms) {
    if (!down) {
      held_ = false;
      return false;
    }
    if (!held_) {
      held_ = true;
      due_ms_ = now_ms + kDelayMs;
      return true;
    }
    if (now_ms < due_ms_) return false;
    // From now, not from the missed due time: a stalled loop gives no burst.
    due_ms_ = now_ms + kIntervalMs;
    return true;
  }

 private:
  bool held_ = false;
  long long due_ms_ = 0;
};

// Inputs that act once per press: after acting, an input is spent until it
// has been seen up. Indices are the caller's (scan codes, a button).
template <std::size_t N>
class PressLatches {
 public:
  // Forgets the inputs that are up now; down(i) gives the held state.
  template <class Down>
  void release_up(Down down) {
    for (std::size_t i = 0; i < N; ++i)
      if (spent_[i] && !down(i)) spent_[i] = false;
  }

  // Marks every input that is down now as spent.
  template <class Down>
  void spend_held(Down down) {
    for (std::size_t i = 0; i < N; ++i)
      if (down(i)) spent_[i] = true;
  }

  // True once per press: the input is down and has not acted on this press.
  bool take(std::size_t i, bool down) {
    if (!down) {
      spent_[i] = false;
      return false;
    }
    if (spent_[i]) return false;
    spent_[i] = true;
    return true;
  }

  bool spent(std::size_t i) const { return spent_[i]; }

 private:
  std::array<bool, N> spent_{};
};

// Starting worker threads when the system may refuse some of them (a
// process limit, too little address space for their stacks): start what
// can be started and let the caller carry on with those.
#pragma once

#include <climits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Starts up to n threads running body(k), k = 0, 1, ..., appended to pool,
// and returns how many started (0 when the system refused the first). The
// first refusal ends the attempt. Threads numbered refuse_from and up are
// refused as the system would refuse them (to test the callers).
template <class Body>
int start_threads(std::vector<std::thread>& pool, int n, Body body, int refuse_from = INT_MAX) {
  int started = 0;
  for (int k = 0; k < n; ++k) {
    if (k >= refuse_from) break;
    try {
      pool.emplace_back([body, k]() mutable { body(k); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
    ++started;
  }
  return started;
}

/*
 * Runs one callable at a time on a fixed set of threads. start() stores the task and raises
 * generation_ under mu_, each participating loop() calls it outside the lock through run_task(),
 * and the last one to finish signals done_, where wait(), wait_for(), wait_idle() and the next
 * start() sleep. task_ changes only while running_ is 0 or after the workers are joined, so a
 * worker may use it through a plain pointer. The periodic tick has a thread, mutex and condition
 * of its own.
 */
#include "engine/worker_pool.h"

#include "engine/start_threads.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

WorkerPool::WorkerPool(int threads, int refuse_from) {
  wanted_ = threads < 1 ? 1 : threads;
  threads_.reserve(static_cast<size_t>(wanted_));
  // The workers wait for their first task under mu_, so they may start
  // before the constructor ends.
  start_threads(threads_, wanted_, [this](int k) { loop(k); }, refuse_from);
}

WorkerPool::~WorkerPool() {
  {
    // The flag is set under the mutex the ticker tests it under; otherwise the notify could fall
    // between its test and its wait, and join() could hang.
    std::lock_guard<std::mutex> lock(tick_mu_);
    tick_quit_ = true;
  }
  tick_cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  // The last task may hold what lives in the scratch blocks (a render's
  // records): it goes first.
  task_ = nullptr;
}

void WorkerPool::loop(int index) {
  long long seen = 0;
  for (;;) {
    std::function<void(int)>* task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // seen is the last generation this thread took part in. With active_ = 2, worker 5 sleeps
      // through a generation and keeps its old number, yet still joins a later one, since the test
      // is for a different number, not the next.
      wake_.wait(lock, [&] { return quit_ || (generation_ != seen && index < active_); });
      if (quit_) return;
      seen = generation_;
      task = &task_;
    }
    run_task(*task, index);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) done_.notify_all();
    }
  }
}

void WorkerPool::run_task(const std::function<void(int)>& task, int index) {
  try {
    if (index == fail_worker_.load(std::memory_order_relaxed)) throw std::bad_alloc();
    task(index);
  } catch (const std::bad_alloc&) {
    out_of_memory_.store(true, std::memory_order_relaxed);
  }
}

void WorkerPool::start(std::function<void(int)> task, int workers) {
  if (threads_.empty()) {
    out_of_memory_.store(false, std::memory_order_relaxed);
    run_task(task, 0);
    return;
  }
  const int n = static_cast<int>(threads_.size());
  // Declared outside the locked block, so the previous task and what it captured are destroyed
  // after mu_ is released, not while workers wait for it.
  std::function<void(int)> old;
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return running_ == 0; });
    old = std::move(task_);
    task_ = std::move(task);
    // With 8 threads, -1 and 20 both give 8, and 3 gives workers 0 to 2. running_ must start equal
    // to active_, as each participant takes off exactly one.
    active_ = workers < 0 || workers > n ? n : workers;
    running_ = active_;
    out_of_memory_.store(false, std::memory_order_relaxed);
    ++generation_;
  }
  // The others wake only to sleep again at once.
  wake_.notify_all();
}

bool WorkerPool::wait_for(std::chrono::microseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return done_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

void WorkerPool::wait_idle() {
  std::function<void(int)> old;
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return running_ == 0; });
    old = std::move(task_);
    task_ = nullptr;
  }
}

void WorkerPool::wait() {
  const auto awake_until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
  std::unique_lock<std::mutex> lock(mu_);
  while (running_ != 0 && std::chrono::steady_clock::now() < awake_until) {
    // Workers need mu_ to lower running_, so the spin lets go of it between looks.
    lock.unlock();
    cpu_relax();
    lock.lock();
  }
  done_.wait(lock, [&] { return running_ == 0; });
}

bool WorkerPool::set_ticker(std::function<void()> tick, std::chrono::microseconds interval) {
  std::lock_guard<std::mutex> lock(tick_mu_);
  if (!ticker_.joinable()) {
    try {
      ticker_ = std::thread([this] { tick_loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  tick_ = std::move(tick);
  tick_every_ = interval;
  tick_cv_.notify_all();
  return true;
}

void WorkerPool::clear_ticker() {
  std::lock_guard<std::mutex> lock(tick_mu_);
  tick_ = nullptr;
}

// tick_() runs with tick_mu_ held, so a callback must not call set_ticker() or clear_ticker(): the
// mutex is not recursive.
void WorkerPool::tick_loop() {
  std::unique_lock<std::mutex> lock(tick_mu_);
  while (!tick_quit_) {
    if (!tick_) {
      tick_cv_.wait(lock);
      continue;
    }
    tick_cv_.wait_for(lock, tick_every_);
    // Under the lock: clear_ticker() cannot return while a call runs.
    if (tick_ && !tick_quit_) tick_();
  }
}

unsigned char* WorkerPool::scratch(size_t bytes, int slot) {
  std::unique_ptr<unsigned char[]>& block = scratch_[slot];
  if (bytes > scratch_size_[slot]) {
    block.reset();  // the old block goes before the new one comes
    block.reset(new unsigned char[bytes]);
    scratch_size_[slot] = bytes;
  }
  return block.get();
}

int default_thread_count() {
  // The processors this process may run on (taskset, a Slurm task's
  // cpuset, a container), not all the machine has: more threads than
  // those only take turns.
  unsigned n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n < static_cast<unsigned>(kMaxThreads) ? n : kMaxThreads);
}

int parse_thread_count(const char* text) {
  if (text == nullptr || *text == '\0') return default_thread_count();
  char* end = nullptr;
  // strtol leaves errno alone on success, so an old error has to be cleared first. "8" gives 8;
  // "8x", "0" and "1025" give 0.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1 || v > kMaxThreads) return 0;
  return static_cast<int>(v);
}

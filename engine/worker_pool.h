// A pool of worker threads made once and reused for every render: the
// caller hands all workers one task, then waits for it in short slices so
// that it can poll its input in between.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A pause in a short busy wait.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class WorkerPool {
 public:
  // `threads` workers (at least 1); if the system refuses to start some,
  // the pool works with those it got, and with none runs tasks on the
  // calling thread.
  // `refuse_from`: for tests, workers from this number on fail to start.
  explicit WorkerPool(int threads, int refuse_from = INT_MAX);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Workers that take part in a task (1 when tasks run on the caller).
  int size() const { return threads_.empty() ? 1 : static_cast<int>(threads_.size()); }
  // True when a task of the last start() ran out of memory (std::bad_alloc)
  // on a worker: that worker left the task, the others go on unless the
  // task looks here; the caller stops the work.
  bool out_of_memory() const { return out_of_memory_.load(std::memory_order_relaxed); }
  // For tests: from the next start() on, the task on worker `worker` throws
  // std::bad_alloc at its start, as when its memory runs out (-1: none).
  void fail_worker_for_tests(int worker) { fail_worker_ = worker; }

  // Threads asked for, and those that started (0: tasks run on the caller).
  int wanted() const { return wanted_; }
  int threads() const { return static_cast<int>(threads_.size()); }

  // Starts task(worker) on every worker, worker = 0 .. size() - 1, or on
  // the first `workers` of them only (the others are not woken), once the
  // last task has ended everywhere. Returns at once; without threads it
  // runs the task here before returning.
  void start(std::function<void(int)> task, int workers = -1);
  // Waits until the last task has ended on every worker (a caller that
  // returned before all had, after a stop), then lets go of the task
  // (and what it holds).
  void wait_idle();
  // Waits up to `timeout` for the task to end on every worker; true when
  // it has (the workers' writes are then visible to the caller).
  bool wait_for(std::chrono::microseconds timeout);
  // Waits for the task to end; awake for the first moments (a task that
  // is ending), then asleep.
  void wait();

  // Calls tick() about every `interval` on a thread of the pool's own
  // until clear_ticker() (which returns once no call is running); false
  // when that thread cannot start.
  bool set_ticker(std::function<void()> tick, std::chrono::microseconds interval);
  void clear_ticker();

  // At least `bytes` of memory kept from one call to the next, for the
  // caller's own use between its tasks (the engine's staging of a render),
  // one block per slot (0 .. kScratchSlots - 1). Not initialised, aligned
  // as operator new aligns; the largest size asked for so far stays
  // allocated.
  static constexpr int kScratchSlots = 2;
  unsigned char* scratch(size_t bytes, int slot = 0);

 private:
  void loop(int index);
  // The task on one worker; a std::bad_alloc is noted, not thrown on.
  void run_task(const std::function<void(int)>& task, int index);

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::function<void(int)> task_;
  long long generation_ = 0;
  int running_ = 0;
  int active_ = 0;  // workers that take part in the current task
  bool quit_ = false;
  int wanted_ = 0;
  std::atomic<bool> out_of_memory_{false};
  int fail_worker_ = -1;
  void tick_loop();
  std::thread ticker_;
  std::mutex tick_mu_;
  std::condition_variable tick_cv_;
  std::function<void()> tick_;
  std::chrono::microseconds tick_every_{1000};
  bool tick_quit_ = false;

  std::unique_ptr<unsigned char[]> scratch_[kScratchSlots];
  size_t scratch_size_[kScratchSlots] = {};
};

// One thread per core (at least 1).
int default_thread_count();

// Threads from a setting's text such as the KELVO_THREADS variable: a whole
// number from 1 to kMaxThreads. nullptr or an empty text give the default;
// any other text gives 0 (the caller reports it and uses the default).
constexpr int kMaxThreads = 1024;
int parse_thread_count(const char* text);

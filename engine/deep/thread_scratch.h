// Memory a render's worker thread keeps from one call to the next (a
// buffer that grows to the largest size asked for). A thread_local object
// with a destructor would need glibc to register that destructor on first
// use, and glibc aborts the process when that registration finds no
// memory; here the
// block hangs on a pthread key instead, whose destructor frees it when
// the thread ends, and a thread that cannot get it sees std::bad_alloc,
// which a render reports as a lack of memory.
#pragma once

#include <pthread.h>

#include <new>

template <class T>
class ThreadScratch {
 public:
  ThreadScratch() {
    if (pthread_key_create(&key_, [](void* p) { delete static_cast<T*>(p); }) != 0) throw std::bad_alloc();
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
  // Lives as long as the program: threads may still end after main.

  T& get() {
    if (void* p = pthread_getspecific(key_)) return *static_cast<T*>(p);
    T* made = new T();
    if (pthread_setspecific(key_, made) != 0) {
      delete made;
      throw std::bad_alloc();
    }
    return *made;
  }

 private:
  pthread_key_t key_{};
};

// One per type and tag, made on first use (its key is never deleted).
template <class T, class Tag = void>
T& thread_scratch() {
  static ThreadScratch<T>* const scratch = new ThreadScratch<T>();
  return scratch->get();
}

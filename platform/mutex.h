// Mutex, RecursiveMutex and MutexLock: std::mutex and std::recursive_mutex
// with the thread-safety attributes (platform/thread_annotations.h) that
// libstdc++ leaves off, so that fields can name the mutex that guards them
// and clang checks every access.
#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

namespace strova {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  // Tells the analysis the mutex is held where the code's structure
  // guarantees it; checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex m_mutex;
};

// The same for a mutex that its holder may take again.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex m_mutex;
};

// Holds a Mutex or a RecursiveMutex from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : m_pMutex(mutex) { mutex->lock(); }
  explicit MutexLock(RecursiveMutex* mutex) ACQUIRE(mutex) : m_pRecursive(mutex) { mutex->lock(); }
  ~MutexLock() RELEASE() {
    if (m_pMutex != nullptr) m_pMutex->unlock();
    if (m_pRecursive != nullptr) m_pRecursive->unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* m_pMutex = nullptr;
  RecursiveMutex* m_pRecursive = nullptr;
};

}  // namespace strova

// CSingletonT<T>: the process-wide instance of T, created on the first
// GetInstance and kept until the process exits. Creation is guarded by a
// three-state flag (0 none, 1 being created, 2 ready) changed by
// compare-and-exchange, so the first callers from several threads create
// exactly one object without a lock; a caller that finds it being created
// sleeps 1 ms and looks again.
#pragma once

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace strova {

template <typename T>
class CSingletonT {
 public:
  // Returns the instance, or null when it could not be allocated (a later call
  // tries again). Safe from any thread.
  static T* GetInstance() {
    // Once made, a plain read: callers on every thread, many times a
    // second, would otherwise fight over the flag's cache line.
    if (s_state.load(std::memory_order_acquire) == 2) return s_instance.load();
    for (;;) {
      int state = 0;
      if (s_state.compare_exchange_strong(state, 1)) {
        T* instance = new (std::nothrow) T();
        s_instance.store(instance);
        s_state.store(instance != nullptr ? 2 : 0);
        return instance;
      }
      if (state == 2) return s_instance.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  static inline std::atomic<int> s_state{0};
  static inline std::atomic<T*> s_instance{nullptr};
};

}  // namespace strova

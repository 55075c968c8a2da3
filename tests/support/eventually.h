// Eventually: waits, bounded, until a condition holds that the threads under
// test reach on their own. The bound is generous, for sanitizer builds on a
// loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace strova {

inline bool Eventually(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace strova

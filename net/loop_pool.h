// LoopPool: the event loops that the sessions of several data servers share,
// handed out round robin across all of them. A counter per server would put
// the first session of every server on the same loop, and parallel
// transfers, which PASV spreads over the servers, would then share one
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/event_loop.h"

namespace strova {

class LoopPool {
 public:
  LoopPool() = default;
  // Stops every loop and joins its thread.
  ~LoopPool() = default;
  LoopPool(const LoopPool&) = delete;
  LoopPool& operator=(const LoopPool&) = delete;

  // Starts up to `count` loops (at least one) named `name` unless loops run
  // already; a loop whose thread cannot start is left out. Not thread-safe
  // against Next or Clear.
  void Start(int count, const std::string& name);
  // The next loop in turn; null when none runs. Any thread.
  EventLoop* Next();
  size_t size() const { return m_Loops.size(); }
  bool empty() const { return m_Loops.empty(); }
  // Stops and drops every loop. Callers make sure that nothing uses them.
  void Clear();

 private:
  std::vector<std::unique_ptr<EventLoop>> m_Loops;
  std::atomic<size_t> m_nNext{0};
};

}  // namespace strova

/*
 * Keeps a vector of running event loops and deals them out by one shared counter.
 */
#include "net/loop_pool.h"

#include <algorithm>

namespace strova {

void LoopPool::Start(int count, const std::string& name) {
  if (!m_Loops.empty()) return;
  for (int i = 0; i < std::max(1, count); ++i) {
    auto loop = std::make_unique<EventLoop>(name);
    if (loop->Start()) m_Loops.push_back(std::move(loop));
  }
}

EventLoop* LoopPool::Next() {
  if (m_Loops.empty()) return nullptr;
  // With 3 loops the counts 0 to 4 pick 0, 1, 2, 0, 1.
  return m_Loops[m_nNext.fetch_add(1, std::memory_order_relaxed) % m_Loops.size()].get();
}

void LoopPool::Clear() { m_Loops.clear(); }

}  // namespace strova

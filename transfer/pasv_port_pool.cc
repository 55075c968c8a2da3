#include "transfer/pasv_port_pool.h"

namespace strova {

int PasvPortPool::InitPasvPorts(int32_t highest, int32_t lowest) {
  if (highest < lowest || lowest < 1 || highest > 65535) return 0;
  std::lock_guard<std::mutex> lock(m_csPool);
  std::vector<Entry> ports;
  ports.reserve(static_cast<size_t>(highest - lowest + 1));
  // The pool always holds one contiguous range, so an old entry is found by
  // its distance from the old lowest port.
  const int32_t old_lowest = m_Ports.empty() ? 0 : m_Ports.front().port;
  for (int32_t port = lowest; port <= highest; ++port) {
    const int64_t old_index = static_cast<int64_t>(port) - old_lowest;
    bool in_use = !m_Ports.empty() && old_index >= 0 &&
                  old_index < static_cast<int64_t>(m_Ports.size()) && m_Ports[old_index].in_use;
    ports.push_back(Entry{port, in_use});
  }
  m_Ports = std::move(ports);
  return 1;
}

int32_t PasvPortPool::AcquirePasvPort(int32_t after) {
  std::lock_guard<std::mutex> lock(m_csPool);
  for (Entry& entry : m_Ports) {
    if (!entry.in_use && entry.port > after) {
      entry.in_use = true;
      return entry.port;
    }
  }
  return -1;
}

void PasvPortPool::ReleasePasvPort(int32_t port) {
  std::lock_guard<std::mutex> lock(m_csPool);
  for (Entry& entry : m_Ports) {
    if (entry.port == port) entry.in_use = false;
  }
}

PasvPortPool& GetPasvPortPool() {
  // Never destroyed: a channel that the process-wide command server deletes
  // while it is destroyed at exit still gives its port back here.
  static PasvPortPool* const pool = new PasvPortPool();
  return *pool;
}

}  // namespace strova

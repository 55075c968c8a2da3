#include "net/array_index_q.h"

namespace strova {

ArrayIndexQ::ArrayIndexQ(int32_t capacity,
                         const std::function<std::unique_ptr<CClientConnection>()>& make_record)
    : m_inUse(static_cast<size_t>(capacity < 0 ? 0 : capacity)), m_nCapacity(capacity < 0 ? 0 : capacity) {
  m_records.reserve(m_nCapacity);
  for (int32_t i = 0; i < m_nCapacity; ++i) m_records.push_back(make_record());
}

int32_t ArrayIndexQ::GetIndex() {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_nUsed >= m_nCapacity) return INVALID_INDEX_VALUE;
  for (int32_t n = 0; n < m_nCapacity; ++n) {
    m_nCursor %= m_nCapacity;
    const int32_t index = m_nCursor++;
    if (m_inUse[index].load()) continue;
    m_inUse[index].store(true);
    ++m_nUsed;
    return index;
  }
  return INVALID_INDEX_VALUE;
}

bool ArrayIndexQ::ReleaseIndex(int32_t index) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (index < 0 || index >= m_nCapacity || !m_inUse[index].load()) return false;
  m_inUse[index].store(false);
  if (m_nUsed > 0) --m_nUsed;
  return true;
}

CClientConnection* ArrayIndexQ::GetData(int32_t index) {
  if (index < 0 || index >= m_nCapacity || !m_inUse[index].load()) return nullptr;
  return m_records[index].get();
}

// Needs no lock, because the record table does not change after construction.
CClientConnection* ArrayIndexQ::Record(int32_t index) {
  if (index < 0 || index >= m_nCapacity) return nullptr;
  return m_records[index].get();
}

}  // namespace strova

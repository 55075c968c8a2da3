/*
 * Hands out slot numbers from a table that the constructor builds whole, so later calls change
 * only the in-use marks, the count and the cursor, under one lock.
 */
#include "net/array_index_q.h"

namespace strova {

ArrayIndexQ::ArrayIndexQ(int32_t capacity,
                         const std::function<std::unique_ptr<CClientConnection>()>& make_record)
    : m_nCapacity(capacity < 0 ? 0 : capacity) {
  m_slots.reserve(m_nCapacity);
  m_records.reserve(m_nCapacity);
  for (int32_t i = 0; i < m_nCapacity; ++i) {
    m_slots.push_back(Slot{i, 0});
    m_records.push_back(make_record());
  }
}

int32_t ArrayIndexQ::GetIndex() {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_nUsed >= m_nCapacity) return INVALID_INDEX_VALUE;
  for (int32_t n = 0; n < m_nCapacity; ++n) {
    // The full test above also returns for a capacity of 0, so this never divides by zero. With 4
    // slots, taking and releasing slot 0 leaves the cursor at 1, and the next call returns 1.
    m_nCursor %= m_nCapacity;
    Slot& slot = m_slots[m_nCursor];
    ++m_nCursor;
    if (slot.in_use) continue;
    slot.in_use = 1;
    ++m_nUsed;
    return slot.index;
  }
  return INVALID_INDEX_VALUE;
}

bool ArrayIndexQ::ReleaseIndex(int32_t index) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (index < 0 || index >= m_nCapacity || !m_slots[index].in_use) return false;
  m_slots[index].in_use = 0;
  if (m_nUsed > 0) --m_nUsed;
  return true;
}

CClientConnection* ArrayIndexQ::GetData(int32_t index) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (index < 0 || index >= m_nCapacity || !m_slots[index].in_use) return nullptr;
  return m_records[index].get();
}

// Needs no lock, because the record table does not change after construction.
CClientConnection* ArrayIndexQ::Record(int32_t index) {
  if (index < 0 || index >= m_nCapacity) return nullptr;
  return m_records[index].get();
}

}  // namespace strova

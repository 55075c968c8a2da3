// ArrayIndexQ: the fixed table of client slots. Each slot owns one record,
// created with the table and reused by every connection that takes the slot.
// Free slots are searched round robin from a cursor, so a freed slot is not
// handed out again at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/client_connection.h"

namespace strova {

constexpr int32_t INVALID_INDEX_VALUE = -1;

class ArrayIndexQ {
 public:
  // Creates capacity slots, each with the record make_record returns.
  ArrayIndexQ(int32_t capacity, const std::function<std::unique_ptr<CClientConnection>()>& make_record);
  ArrayIndexQ(const ArrayIndexQ&) = delete;
  ArrayIndexQ& operator=(const ArrayIndexQ&) = delete;

  // Takes the next free slot from the cursor on; INVALID_INDEX_VALUE when full.
  int32_t GetIndex();
  // Frees a slot in use. False for an index out of range or a free slot.
  bool ReleaseIndex(int32_t index);
  // The record of a slot in use, else nullptr. Takes no lock: every command
  // and every scan of the table looks its slots up here.
  CClientConnection* GetData(int32_t index);
  // The record of any slot, in use or not (nullptr out of range).
  CClientConnection* Record(int32_t index);

  int32_t capacity() const { return m_nCapacity; }
  // Read without the lock, as a quick test before GetIndex.
  int32_t used() const { return m_nUsed.load(std::memory_order_relaxed); }

 private:
  // Guards the cursor and the changes of the slots' flags.
  std::mutex m_cs;
  // Whether each slot is in use; read without the lock.
  std::vector<std::atomic<bool>> m_inUse;
  std::vector<std::unique_ptr<CClientConnection>> m_records;
  const int32_t m_nCapacity;
  std::atomic<int32_t> m_nUsed{0};
  int32_t m_nCursor = 0;
};

}  // namespace strova

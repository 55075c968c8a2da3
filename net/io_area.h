// IoArea: the data areas of a slot's I/O buffers in one anonymous memory
// mapping. Allocated once per slot; a page becomes resident only when a
// connection first uses it, so a large slot table costs little until used.
#pragma once

#include <cstddef>

namespace strova {

class IoArea {
 public:
  // Maps `bytes` of zero-filled memory; aborts the process when the system has
  // no address space left (the slot table cannot exist without it).
  explicit IoArea(size_t bytes);
  ~IoArea();
  IoArea(const IoArea&) = delete;
  IoArea& operator=(const IoArea&) = delete;

  char* data() const { return m_pData; }
  size_t size() const { return m_nSize; }

 private:
  char* m_pData;
  size_t m_nSize;
};

}  // namespace strova

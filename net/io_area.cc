/*
 * Owns one private anonymous mapping from construction to destruction.
 */
#include "net/io_area.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>

#include "log/log_texts.h"
#include "log/service_log.h"

namespace strova {

IoArea::IoArea(size_t bytes) : m_nSize(bytes) {
  // A size of 0 fails with EINVAL, so it aborts too.
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    WriteServiceLog(kLogIoAreaMapFailed, "IoArea::IoArea", errno);
    abort();
  }
  m_pData = static_cast<char*>(area);
}

// m_pData is always mapped here, since a failed constructor aborts.
IoArea::~IoArea() { munmap(m_pData, m_nSize); }

}  // namespace strova

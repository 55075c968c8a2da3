// File modes in tests: a path's permission bits, and a umask for a scope.
#pragma once

#include <sys/stat.h>

#include <string>

namespace strova {

// The permission bits of path (0 when it cannot be read).
inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The process's umask for the life of the object; programs started meanwhile
// inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_saved(umask(mask)) {}
  ~ScopedUmask() { umask(m_saved); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  const mode_t m_saved;
};

}  // namespace strova

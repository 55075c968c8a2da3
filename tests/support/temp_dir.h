// A fresh directory for one test, below the test temp dir, removed with its
// content. Tests run in parallel processes, so every test gets its own.
#pragma once

#include <string>

namespace strova {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Without a trailing '/'.
  const std::string& path() const { return m_strPath; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return m_strPath + "/" + name; }

 private:
  std::string m_strPath;
};

}  // namespace strova

// TestTree: a fresh directory for one test, removed with everything below it (links are
// removed, never followed) when the test ends.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace strova {

class TestTree {
 public:
  TestTree() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/strova_store_XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (made != nullptr) m_strPath = made;
  }
  ~TestTree() {
    std::error_code ec;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
  }
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  const std::string& path() const { return m_strPath; }

  // Helpers that build a tree below the directory; paths are relative to it.
  void MakeDir(const std::string& rel) const {
    std::filesystem::create_directories(m_strPath + "/" + rel);
  }
  void WriteFile(const std::string& rel, const std::string& data) const {
    std::ofstream(m_strPath + "/" + rel, std::ios::binary) << data;
  }
  std::string ReadFile(const std::string& rel) const {
    std::ifstream in(m_strPath + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat((m_strPath + "/" + rel).c_str(), &st) == 0;
  }
  void Symlink(const std::string& target, const std::string& rel) const {
    (void)symlink(target.c_str(), (m_strPath + "/" + rel).c_str());
  }

 private:
  std::string m_strPath;
};

}  // namespace strova

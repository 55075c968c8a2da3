/*
 * Keeps registry and ini settings in memory, in the order they were first set, and turns them into
 * files inside a fresh temporary directory. Registry values reach the disk only through
 * WriteRegistry, while each SetIni call rewrites its whole ini file at once. Both replace an
 * existing value in place, so repeated calls neither duplicate nor reorder entries.
 */
#include "tests/e2e/test_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace strova::e2e {

std::string RegQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // For example C:\tmp becomes "C:\\tmp", quotes included. Other characters, line breaks among
    // them, pass unchanged.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

TestInstance::TestInstance() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/strova2d-e2e-XXXXXX";
  // mkdtemp overwrites the X's in place, so pattern holds the real directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  // TMPDIR may be relative; an absolute path stays valid in a process with another working
  // directory.
  m_strDir = std::filesystem::absolute(pattern).string();
}

TestInstance::~TestInstance() {
  if (getenv("STROVA2D_KEEP_INSTANCE") != nullptr) {
    fprintf(stderr, "instance kept: %s\n", m_strDir.c_str());
    return;
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_strDir, ec);
}

std::string TestInstance::Path(const std::string& name) const { return m_strDir + "/" + name; }

void TestInstance::SetRaw(const std::string& key, const std::string& name,
                          const std::string& data) {
  for (auto& [path, values] : m_registry) {
    if (path != key) continue;
    for (auto& [value_name, value_data] : values) {
      // Names and keys are compared exactly, so spellings that differ in case become separate
      // entries.
      if (value_name == name) {
        value_data = data;
        return;
      }
    }
    values.emplace_back(name, data);
    return;
  }
  m_registry.push_back({key, {{name, data}}});
}

void TestInstance::SetString(const std::string& key, const std::string& name,
                             const std::string& value) {
  SetRaw(key, name, RegQuote(value));
}

void TestInstance::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  char data[32];
  // Eight hex digits without quotes: 21 becomes dword:00000015.
  snprintf(data, sizeof data, "dword:%08x", value);
  SetRaw(key, name, data);
}

std::string TestInstance::RegistryText() const {
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const auto& [path, values] : m_registry) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\" + path + "]\r\n";
    for (const auto& [name, data] : values) text += RegQuote(name) + "=" + data + "\r\n";
  }
  return text;
}

bool TestInstance::WriteRegistry() const {
  std::string path = Path("registry.reg");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text = RegistryText();
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first so that it runs even after a failed or short write, and its own failure
  // counts too.
  return close(fd) == 0 && ok;
}

bool TestInstance::SetIni(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& value) {
  IniFile& ini = m_iniFiles[file];
  IniSection* target = nullptr;
  for (auto& [name, keys] : ini) {
    if (name == section) target = &keys;
  }
  if (target == nullptr) {
    ini.push_back({section, {}});
    // The pointer is taken after push_back, which may move the sections.
    target = &ini.back().second;
  }
  bool replaced = false;
  for (auto& [name, data] : *target) {
    if (name == key) {
      data = value;
      replaced = true;
    }
  }
  if (!replaced) target->emplace_back(key, value);

  // The text comes from memory alone, so anything put into this file by other means, such as
  // WriteFile, is lost.
  std::string text;
  for (const auto& [name, keys] : ini) {
    text += "[" + name + "]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
  }
  return WriteFile(file, text);
}

bool TestInstance::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error is seen by the check below.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace strova::e2e

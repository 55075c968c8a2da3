// A temporary instance directory for one end-to-end test: the registry file
// (registry.reg, UTF-8 .reg text), ServerInfo.ini and QCTestInfo.ini that the
// service reads at start. The directory and everything in it are removed when
// the object goes away, unless STROVA2D_KEEP_INSTANCE is set in the
// environment (then its path is printed for inspection).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace strova::e2e {

// The registry key of the service, below HKEY_LOCAL_MACHINE.
inline constexpr char kServiceKey[] = "SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";

class TestInstance {
 public:
  // Creates a fresh directory below $TMPDIR (or /tmp). Aborts the test
  // program when no directory can be made.
  TestInstance();
  ~TestInstance();
  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;

  // The directory, absolute, without a trailing '/'.
  const std::string& dir() const { return m_strDir; }
  // dir() + "/" + name.
  std::string Path(const std::string& name) const;

  // Registry values, kept in memory until WriteRegistry. `key` is a path below
  // HKEY_LOCAL_MACHINE such as kServiceKey. A later value of the same name
  // replaces an earlier one.
  void SetString(const std::string& key, const std::string& name, const std::string& value);
  void SetDword(const std::string& key, const std::string& name, uint32_t value);
  // Writes registry.reg with every value set so far (mode 0600).
  bool WriteRegistry() const;
  // The .reg text WriteRegistry writes.
  std::string RegistryText() const;

  // Sets key=value in [section] of the ini file `file` (ServerInfo.ini or
  // QCTestInfo.ini) and rewrites that file.
  bool SetIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value);

  // Writes `bytes` to dir()/name, replacing the file.
  bool WriteFile(const std::string& name, const std::string& bytes) const;

 private:
  // One ini file: sections in order, each with its keys in order.
  using IniSection = std::vector<std::pair<std::string, std::string>>;
  using IniFile = std::vector<std::pair<std::string, IniSection>>;
  // One registry key: values in order as their .reg right-hand side.
  using RegKey = std::vector<std::pair<std::string, std::string>>;

  void SetRaw(const std::string& key, const std::string& name, const std::string& data);

  std::string m_strDir;
  std::vector<std::pair<std::string, RegKey>> m_registry;
  std::map<std::string, IniFile> m_iniFiles;
};

// Quotes a text for a .reg file: "..." with \\ and \" escapes.
std::string RegQuote(const std::string& text);

}  // namespace strova::e2e

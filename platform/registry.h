// CRegistry: one key of the settings registry, opened by path, with string and
// 32-bit number reads and writes. Records the status, type and size of its last
// operation so that callers can report them. Backed by the registry file of the
// instance (platform/registry_file.h); every Open sees the file as it is now.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry_file.h"

namespace strova {

// The service's own key, where its settings live: named here once for every
// floor and program that reads or writes them.
#define STROVA_SERVICE_KEY "SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D"
inline constexpr char kServiceKeyPath[] = STROVA_SERVICE_KEY;
// The same with its root, as the registry file and the admin tool name keys.
inline constexpr char kServiceKeyFullPath[] = "HKEY_LOCAL_MACHINE\\" STROVA_SERVICE_KEY;
#undef STROVA_SERVICE_KEY

// The registry roots the service uses.
enum class RegistryRoot { kLocalMachine, kClassesRoot };

// The result codes kept in the last status (kRegistrySuccess, kRegistryFileNotFound,
// ...) and the value types (kRegSz, kRegDword, ...) come with the registry file.

class CRegistry {
 public:
  explicit CRegistry(RegistryRoot root = RegistryRoot::kLocalMachine);
  ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // Opens root\path (read and write). True when the key exists; sets the last
  // status and clears the last type and size.
  bool Open(const std::string& path);

  // Reads a value of any type as text: its UTF-16 data up to the first
  // terminator or the end of the data, converted to UTF-8. False (output
  // unchanged) when the key is not open or the value is missing.
  bool ReadString(const std::string& name, std::string* out);

  // Reads a value of at most 4 bytes as a number. False (output unchanged) when
  // missing or longer than 4 bytes.
  bool ReadNumber(const std::string& name, uint32_t* out);

  // Writes a string value (REG_SZ with terminator). True when written.
  bool WriteString(const std::string& name, const std::string& value);

  // Writes a REG_DWORD value; returns the result code (0 on success).
  int32_t WriteNumber(const std::string& name, uint32_t value);

  void Close();

  int32_t last_status() const { return m_lLastStatus; }
  uint32_t last_type() const { return m_dwLastType; }
  uint32_t last_size() const { return m_dwLastSize; }
  const std::string& key_path() const { return m_strKeyPath; }
  // After an Open that failed for the file's sake (not for a missing key):
  // the file or folder and the reason. Empty otherwise.
  const std::string& last_error() const { return m_strLastError; }

 private:
  // Reads the value from the file as it is now; sets status, type and size.
  bool ReadValue(const std::string& name, uint32_t* type, std::string* data);
  // Writes the value under the file's lock; returns the result code.
  int32_t WriteValue(const std::string& name, uint32_t type, std::string data);

  RegistryRoot m_root;
  bool m_bOpen = false;
  int32_t m_lLastStatus = 0;
  uint32_t m_dwLastType = 0;
  uint32_t m_dwLastSize = 0;
  std::string m_strKeyPath;
  std::string m_strLastError;
};

}  // namespace strova

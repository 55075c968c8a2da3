// The text form of the registry file: the format that Windows' registry editor
// exports (.reg), parsed into keys and typed raw values, and written back.
// Pure functions over bytes; no file access here (see platform/registry_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace strova {

// Registry value types, with the numbers Windows gives them.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// One value: its name ("" is the default value), type and raw bytes as Windows
// stores them (strings as UTF-16LE with their terminator).
struct RegistryValue {
  std::string name;
  uint32_t type = kRegNone;
  std::string data;
  std::vector<std::string> comments;  // ';' lines written before the value
  bool operator==(const RegistryValue&) const = default;
};

// One key with its full path ("HKEY_LOCAL_MACHINE\SOFTWARE\...") and values in
// file order.
struct RegistryKey {
  std::string path;
  std::vector<RegistryValue> values;
  std::vector<std::string> comments;  // ';' lines written before the key
  bool operator==(const RegistryKey&) const = default;
};

// How a registry file is written, kept so that a rewrite looks like the original.
enum class RegistryEncoding { kUtf8, kUtf8Bom, kUtf16Le };
enum class RegistryHeader { kVersion5, kRegedit4 };

// The content of a registry file: every key in file order. Key paths and value
// names compare without regard to ASCII case. A key exists when it is listed or
// when a listed key lies below it; the roots always exist.
class RegistryData {
 public:
  RegistryEncoding encoding = RegistryEncoding::kUtf8;
  RegistryHeader header = RegistryHeader::kVersion5;
  bool crlf = false;  // lines end with CR LF
  std::vector<RegistryKey> keys;
  std::vector<std::string> trailing_comments;  // ';' lines after the last entry

  bool operator==(const RegistryData&) const = default;

  bool KeyExists(std::string_view path) const;
  // The listed key of that path, or nullptr.
  const RegistryKey* FindKey(std::string_view path) const;
  // The value, or nullptr when the key or the value is missing.
  const RegistryValue* FindValue(std::string_view path, std::string_view name) const;
  // The names of the keys directly below `path` (listed or implied), in file order.
  std::vector<std::string> SubKeyNames(std::string_view path) const;

  // Lists the key if it is not listed yet (placed after its nearest listed
  // ancestor's subtree). Returns the listed key.
  RegistryKey* CreateKey(std::string_view path);
  // Sets a value, creating the key when needed. An existing value keeps its place,
  // its name's spelling and its comments. Returns the value.
  RegistryValue* SetValue(std::string_view path, std::string_view name, uint32_t type, std::string data);
  // False when the key or the value did not exist.
  bool DeleteValue(std::string_view path, std::string_view name);
  // Removes the key and every key below it. False when none existed.
  bool DeleteKey(std::string_view path);

 private:
  RegistryKey* FindMutableKey(std::string_view path);
};

// True when `path` equals `ancestor` or lies below it (ASCII case ignored).
bool IsRegistryPathWithin(std::string_view path, std::string_view ancestor);

// Parses the bytes of a registry file. An empty input (or only a byte-order
// mark) is an empty registry. Deletion lines are applied as they are read.
// Comment lines are kept with the key or value that follows them; comments at
// the end of a line and blank lines are not kept. In a REGEDIT4 file the
// hex(1), hex(2) and hex(7) byte lists hold 8-bit text (UTF-8 here, the code
// page of Windows there), which is stored as UTF-16LE like every string.
// Returns false with a message naming the line on anything it does not
// understand, so that a file is never rewritten with parts of it dropped.
bool ParseRegistryText(std::string_view bytes, RegistryData* out, std::string* error);

// Writes the registry in its encoding, header and line ending: comments, keys in order,
// strings as "name"="text" where the stored bytes are exactly such a text,
// 4-byte numbers as dword:, everything else as hex: or hex(N): lines wrapped at
// 80 columns.
std::string FormatRegistryText(const RegistryData& data);

// Helpers for the raw forms of typed values.
std::string RegistryStringData(std::string_view utf8);  // UTF-16LE with terminator
std::string RegistryDwordData(uint32_t value);          // 4 bytes, little-endian
// The UTF-16 text of raw data up to the first terminator or the end, as UTF-8.
std::string RegistryDataText(std::string_view data);

}  // namespace strova

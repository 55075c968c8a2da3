/*
 * Scans an ini file line by line, tracking whether the current section matches, and returns at the
 * first matching key. Lines are trimmed before they are judged, so indentation and CRLF endings do
 * not matter.
 */
#include "platform/ini_file.h"

#include <cstdint>
#include <fstream>

#include "platform/text.h"

namespace strova {
namespace {

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Stops at the first non-digit: "12abc" gives 12, "-5x" gives -5 and "abc" gives 0. Unsigned
// arithmetic makes overflow wrap instead of being undefined.
int LeadingInteger(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  uint32_t value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(v[i] - '0');  // wraps as the Windows reader does
  }
  return static_cast<int>(negative ? 0u - value : value);
}

}  // namespace

int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return default_value;
  std::string line;
  bool in_section = false;
  bool first_line = true;
  while (std::getline(in, line)) {
    std::string_view l = line;
    // A UTF-8 byte order mark would otherwise hide the "[" of a first-line section.
    if (first_line && l.substr(0, 3) == "\xEF\xBB\xBF") l.remove_prefix(3);
    first_line = false;
    l = Trim(l);
    if (l.empty() || l[0] == ';') continue;
    if (l[0] == '[') {
      size_t close = l.find(']');
      // Without a closing bracket the rest of the line is the name.
      std::string_view name = Trim(l.substr(1, close == std::string_view::npos ? l.npos : close - 1));
      in_section = EqualsNoCaseAscii(name, section);
      continue;
    }
    if (!in_section) continue;
    size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    if (EqualsNoCaseAscii(Trim(l.substr(0, eq)), key)) return LeadingInteger(Trim(l.substr(eq + 1)));
  }
  return default_value;
}

}  // namespace strova

/*
 * Reads and writes whole files byte for byte and builds UTF-16LE file contents, without reporting
 * I/O errors.
 */
#include "tests/platform/registry_test_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/text.h"

namespace strova {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Utf16File(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : ToUtf16(utf8)) {
    // Low byte first: U+D55C becomes 5C D5.
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

}  // namespace strova

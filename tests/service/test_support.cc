/*
 * Polls conditions and turns log files and UTF-8 text into forms a test can compare. ReadLogText
 * decodes what ReadFileBytes returns, and Utf16LeBytes makes the same byte layout in the other
 * direction, without a byte-order mark.
 */
#include "tests/service/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text.h"

namespace strova {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Past the deadline the condition is asked once more, so a change made during the last sleep
    // still counts.
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Utf16LeBytes(const std::string& text) {
  std::u16string units = ToUtf16(text);
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

std::string ReadLogText(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return {};
  std::u16string units;
  // An odd last byte is dropped. The unsigned casts below keep a byte such as 0xE9 from
  // sign-extending into the other half.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return ToUtf8(units);
}

}  // namespace strova

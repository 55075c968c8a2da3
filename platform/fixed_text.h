// FixedText: text built in a caller's fixed buffer with no allocation and no
// stdio, for signal handlers. Text that does not fit is cut off; the buffer
// always holds a terminated string.
#pragma once

#include <cstddef>
#include <cstdint>

namespace strova {

class FixedText {
 public:
  // `size` counts the terminator and must be at least 1.
  FixedText(char* buffer, size_t size);

  FixedText& Add(const char* text);
  FixedText& Add(const char* text, size_t length);
  FixedText& Add(char c);
  // In decimal, with leading zeros up to `min_digits`.
  FixedText& Decimal(int64_t value, int min_digits = 1);
  // "0x" and lower-case hex digits.
  FixedText& Hex(uint64_t value);

  const char* c_str() const { return m_pBuffer; }
  size_t size() const { return m_nLength; }
  void Clear();

 private:
  char* m_pBuffer;
  size_t m_nCapacity;  // characters, not counting the terminator
  size_t m_nLength = 0;
};

// Writes all `length` bytes to `fd`, again after EINTR and short writes.
// False when the descriptor refuses them. Async-signal-safe.
bool WriteAll(int fd, const char* data, size_t length);

}  // namespace strova

/*
 * Appends strings and numbers to a fixed buffer and writes bytes to a descriptor. Both number
 * formats collect digits lowest first and pass them in reverse to Add, which enforces the capacity
 * and restores the terminator.
 */
#include "platform/fixed_text.h"

#include <unistd.h>

#include <cerrno>

namespace strova {

// One byte is kept for the terminator: a buffer of 16 holds 15 characters.
FixedText::FixedText(char* buffer, size_t size) : m_pBuffer(buffer), m_nCapacity(size - 1) {
  m_pBuffer[0] = '\0';
}

FixedText& FixedText::Add(const char* text) {
  while (*text != '\0' && m_nLength < m_nCapacity) m_pBuffer[m_nLength++] = *text++;
  m_pBuffer[m_nLength] = '\0';
  return *this;
}

FixedText& FixedText::Add(const char* text, size_t length) {
  for (size_t i = 0; i < length && m_nLength < m_nCapacity; ++i) m_pBuffer[m_nLength++] = text[i];
  m_pBuffer[m_nLength] = '\0';
  return *this;
}

FixedText& FixedText::Add(char c) { return Add(&c, 1); }

FixedText& FixedText::Decimal(int64_t value, int min_digits) {
  char digits[24];
  int n = 0;
  // Negated digit by digit, so that the most negative value needs no special case.
  const bool negative = value < 0;
  // Runs at least once, so 0 prints as "0". The sign follows the padding: -5 with three digits
  // gives "-005".
  do {
    const int64_t digit = value % 10;
    digits[n++] = static_cast<char>('0' + (negative ? -digit : digit));
    value /= 10;
  } while (value != 0);
  while (n < min_digits && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
  if (negative) Add('-');
  while (n > 0) Add(digits[--n]);
  return *this;
}

FixedText& FixedText::Hex(uint64_t value) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  Add("0x");
  while (n > 0) Add(digits[--n]);
  return *this;
}

void FixedText::Clear() {
  m_nLength = 0;
  m_pBuffer[0] = '\0';
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as refusal; retrying it could loop forever.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace strova

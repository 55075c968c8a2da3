/*
 * Draws four bytes from a replaceable random source and writes them as signed decimal text.
 */
#include "admin/cipher_key_value.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace strova {

bool SystemRandom(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may be interrupted or fill fewer bytes than asked, so the loop goes on with the
    // rest.
    ssize_t n = getrandom(bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool DrawCipherKeyValue(const RandomSource& source, std::string* out) {
  unsigned char bytes[4];
  if (!source(bytes, sizeof bytes)) return false;
  // The shifts fix the byte order on any machine; FF FF FF FF gives "-1".
  uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  *out = std::to_string(static_cast<int32_t>(bits));
  return true;
}

}  // namespace strova

// The CipherKeyValue that `strova2-admin init` writes: the service forms the
// cipher key from it as the "%16d" text of a signed 32-bit value, so the value
// is drawn over that whole range, from a cryptographic source.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace strova {

// Fills `size` bytes at `buffer` with random bytes; false when it cannot.
using RandomSource = std::function<bool(void* buffer, size_t size)>;

// The kernel's cryptographic source (getrandom).
bool SystemRandom(void* buffer, size_t size);

// Four bytes of `source`, least significant first, as a signed 32-bit value
// in decimal. False when the source fails.
bool DrawCipherKeyValue(const RandomSource& source, std::string* out);

}  // namespace strova

// Conversions between the service's UTF-8 text and the UTF-16 form used at the
// edges that need it (ODBC, the log files, lengths counted in UTF-16 units).
#pragma once

#include <string>
#include <string_view>

namespace strova {

// Converts UTF-8 to UTF-16. Returns false, leaving *out empty, when the input is
// not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
bool Utf8ToUtf16(std::string_view in, std::u16string* out);

// Converts UTF-16 to UTF-8. Returns false, leaving *out empty, on an unpaired
// surrogate.
bool Utf16ToUtf8(std::u16string_view in, std::string* out);

// True when `in` is well-formed UTF-8 (the rules of Utf8ToUtf16), without converting.
bool IsValidUtf8(std::string_view in);

// Lossy forms for text that is only shown or logged: invalid input becomes U+FFFD.
std::u16string ToUtf16(std::string_view in);
std::string ToUtf8(std::u16string_view in);

// The longest prefix of a valid UTF-8 text that fits in max_bytes and ends at a
// character boundary.
size_t Utf8PrefixLength(std::string_view in, size_t max_bytes);

// Case-insensitive comparison of ASCII letters only, as the registry and ini
// readers compare key and value names.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

}  // namespace strova

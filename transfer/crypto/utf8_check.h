// Validation of UTF-8 text at the cipher's edges: a decoded command line must be
// well-formed text before anyone parses it.
#pragma once

#include <string_view>

namespace strova {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated or overlong sequences, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace strova

// Reads integers from ini files with the rules of Windows' private-profile
// integer reader, for ServerInfo.ini and QCTestInfo.ini.
#pragma once

#include <string>
#include <string_view>

namespace strova {

// Returns the integer value of `key` in `section` of the ini file at `path`.
// Sections and keys compare without regard to case; the first matching key of
// the first matching section counts. The value's leading decimal digits, after
// blanks and an optional sign, are the result (no digits: 0). Returns
// `default_value` when the file, the section or the key is missing. Reads the
// file afresh on every call; safe from any thread.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int default_value,
                         const std::string& path);

}  // namespace strova

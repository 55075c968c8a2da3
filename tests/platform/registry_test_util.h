// Helpers shared by the registry tests: a temporary directory per test and
// whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace strova {

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// UTF-16LE bytes with byte-order mark of a UTF-8 text.
std::string Utf16File(const std::string& utf8);

}  // namespace strova

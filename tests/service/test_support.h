// Small helpers shared by the service tests: a temporary directory per test,
// waiting for a condition, and reading the UTF-16LE log files.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace strova {

// Polls `done` until it is true or `limit` has passed; returns its last value.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// The whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// UTF-8 text as UTF-16LE bytes.
std::string Utf16LeBytes(const std::string& text);

// A log file's text after its byte-order mark, as UTF-8.
std::string ReadLogText(const std::string& path);

}  // namespace strova

// Reads what a test's strova2d wrote to its hourly service log files
// (Log_Brel_Strova2DServer/Brel_Strova2D_Log_YYYYMMDDHH.txt, UTF-16LE with
// byte-order mark) so that tests can look for the service's own lines.
#pragma once

#include <string>
#include <vector>

namespace strova::e2e {

// The log folder of an instance.
std::string ServiceLogDir(const std::string& instance_dir);

// Paths of the service log files, oldest first.
std::vector<std::string> ServiceLogFiles(const std::string& instance_dir);

// Every log file's lines, oldest file first, converted to UTF-8 (the
// byte-order marks dropped). Empty when there is no file yet.
std::string ReadServiceLog(const std::string& instance_dir);

// Number of non-overlapping occurrences of `needle` in `text`.
size_t CountOccurrences(const std::string& text, const std::string& needle);

}  // namespace strova::e2e

/*
 * Finds an instance's log files by name, decodes them from UTF-16LE and joins them into one UTF-8
 * string that tests search or count in. Nothing is cached: each read lists the folder and opens
 * the files again, so a caller can poll while the service is still writing.
 */
#include "tests/e2e/service_log_reader.h"

#include <algorithm>
#include <filesystem>

#include "platform/text.h"
#include "tests/e2e/service_process.h"

namespace strova::e2e {

std::string ServiceLogDir(const std::string& instance_dir) {
  return instance_dir + "/Log_Brel_Strova2DServer";
}

std::vector<std::string> ServiceLogFiles(const std::string& instance_dir) {
  std::vector<std::string> files;
  std::error_code ec;
  // The error code keeps a missing folder from throwing; the loop then runs zero times.
  for (const auto& entry : std::filesystem::directory_iterator(ServiceLogDir(instance_dir), ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("Brel_Strova2D_Log_") && name.ends_with(".txt")) {
      files.push_back(entry.path().string());
    }
  }
  // YYYYMMDDHH in the name sorts by time.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadServiceLog(const std::string& instance_dir) {
  std::string text;
  for (const std::string& path : ServiceLogFiles(instance_dir)) {
    std::string bytes = ReadWholeFile(path);
    size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                           static_cast<unsigned char>(bytes[1]) == 0xFE
                       ? 2
                       : 0;
    std::u16string units;
    // A line being written may be cut in the middle of a code unit.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
      // Low byte first: C4 00 gives U+00C4. The unsigned casts stop bytes from 0x80 up from
      // sign-extending over the high half.
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    text += ToUtf8(units);
  }
  return text;
}

size_t CountOccurrences(const std::string& text, const std::string& needle) {
  if (needle.empty()) return 0;
  size_t count = 0;
  // Resuming behind each match counts "aa" in "aaaa" as 2, not 3.
  for (size_t pos = text.find(needle); pos != std::string::npos;
       pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace strova::e2e

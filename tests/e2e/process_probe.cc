/*
 * Counts a process's open descriptors and reads its resident memory from what Linux shows under
 * /proc for that pid, afresh on each call with nothing kept between calls.
 */
#include "tests/e2e/process_probe.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

namespace strova::e2e {

int OpenDescriptors(pid_t pid) { return OpenDescriptors(pid, std::string()); }

int OpenDescriptors(pid_t pid, const std::string& left_out) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fd_dir.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  char target[4096];
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (!left_out.empty()) {
      // readlink adds no terminator, so n alone bounds the text. A descriptor whose link cannot be
      // read is still counted.
      const ssize_t n = readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with(left_out)) continue;
    }
    ++count;
  }
  closedir(dir);
  return count;
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the leading blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace strova::e2e

// The cost of holding a transfer's file: holds taken and let go per second,
// with this process's table alone (no home directory) and with the lock on
// a byte of the home directory's lock file that other instances see, for a
// download (shared) and an upload (exclusive).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "store/home_directory.h"
#include "store/transfer_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes and lets go of holds of `path` for about `seconds`; holds per second.
double Rate(const std::string& path, bool exclusive, double seconds) {
  strova::TransferFileHold hold;
  long count = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    for (int i = 0; i < 100; ++i) {
      if (!hold.Take(path, exclusive)) {
        std::fprintf(stderr, "the hold of %s was refused\n", path.c_str());
        exit(1);
      }
      hold.Release();
    }
    count += 100;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/strova_hold_bench_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string file = tmpl + "/Team/report.txt";

  std::printf("transfer_hold_bench: holds taken and let go per second\n");
  std::printf("  this process only, download: %10.0f\n", Rate(file, false, 1.0));
  std::printf("  this process only, upload:   %10.0f\n", Rate(file, true, 1.0));
  strova::SetHomeFileSystem(strova::NewPosixFileSystem(tmpl));
  std::printf("  with the lock file, download: %9.0f\n", Rate(file, false, 1.0));
  std::printf("  with the lock file, upload:   %9.0f\n", Rate(file, true, 1.0));

  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}

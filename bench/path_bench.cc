// Path resolution through the directory manager. First the peak resident
// memory before and after one directory check of 15,000 missing names (a
// 30 KB argument); then the speed of a five-level path whose last directory
// holds 100,000 entries, resolved with the exact case of the names on disk
// and in another case, in resolutions per second.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "store/directory_manager.h"
#include "store/home_directory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Resolves `path` repeatedly for about `seconds`; returns resolutions per second.
double Rate(strova::CDirectoryManager* manager, const std::string& path, double seconds,
            const std::string& expected) {
  std::string physical;
  long count = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    for (int i = 0; i < 100; ++i) {
      if (manager->GetRealPath(path, &physical) != 1 || physical != expected) {
        std::fprintf(stderr, "unexpected resolution of %s: %s\n", path.c_str(), physical.c_str());
        exit(1);
      }
    }
    count += 100;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return count / elapsed;
}

// The peak resident memory of this process so far, in MiB.
double PeakResidentMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = argc > 1 ? atoi(argv[1]) : 100000;
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/strova_path_bench_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string home = tmpl + "/";
  const std::string big = home + "Level1/Level2/Level3/Level4/Level5";
  std::filesystem::create_directories(big);

  strova::SetHomeFileSystem(strova::NewPosixFileSystem(home));
  strova::CDirectoryManager manager;
  std::string missing;
  for (int i = 0; i < 15000; ++i) missing += "/x";
  double peak_before = PeakResidentMiB();
  std::string physical;
  manager.CheckDirPath(0, missing, true, &physical, false, nullptr);
  std::printf("path_bench: peak resident memory %.1f MiB, after one check of 15,000 missing "
              "names %.1f MiB\n",
              peak_before, PeakResidentMiB());

  auto made = Clock::now();
  for (int i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/Entry%06d.dat", i);
    int fd = open((big + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    close(fd);
  }
  double create_s = std::chrono::duration<double>(Clock::now() - made).count();

  const std::string exact = "/Level1/Level2/Level3/Level4/Level5/Entry050000.dat";
  const std::string other = "/level1/LEVEL2/level3/LEVEL4/level5/ENTRY050000.DAT";
  const std::string expected = home + exact;

  std::printf("path_bench: %d entries in the last of five levels (created in %.2f s)\n", entries,
              create_s);
  // Just after the entries were made the directory is too fresh to keep its
  // names: every other-case lookup reads the whole directory.
  std::printf("  other case, directory just changed: %10.0f resolutions/s\n",
              Rate(&manager, other, 0.5, expected));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::printf("  exact case:                         %10.0f resolutions/s\n",
              Rate(&manager, exact, 1.0, expected));
  std::printf("  other case, names kept:             %10.0f resolutions/s\n",
              Rate(&manager, other, 1.0, expected));

  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}

// Measures the registry file: a key open and a number read while the file is
// unchanged (one stat once the file has settled, a read and byte comparison
// before), the same after every change (parsed afresh), and a written number
// (locked, fsync'd whole-file rewrite). Times per call, wall and this thread's CPU.
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_file.h"

namespace {


double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Opens the key and reads a number `reads` times; prints wall and CPU time per call.
bool MeasureReads(const char* label, int reads) {
  const double cpu_start = ThreadCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reads; ++i) {
    strova::CRegistry reg;
    uint32_t v = 0;
    if (!reg.Open(strova::kServiceKeyPath) || !reg.ReadNumber("Setting 7", &v) || v != 7) return false;
  }
  const double wall_s = Seconds(start);
  std::printf("open + read (%s): %8.2f us each, %8.2f us CPU (%d)\n", label, wall_s * 1e6 / reads,
              (ThreadCpuSeconds() - cpu_start) * 1e6 / reads, reads);
  return true;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "registry_bench_XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return 1;
  const std::string dir = name.data();
  strova::InitRegistryFile(dir + "/registry.reg");

  // A service key with the usual settings and 40 more values, as a deployment has.
  int32_t rc = strova::ProcessRegistryFile().Update([](strova::RegistryData* data) {
    std::string key = std::string("HKEY_LOCAL_MACHINE\\") + strova::kServiceKeyPath;
    data->SetValue(key, "CipherKeyValue", strova::kRegSz, strova::RegistryStringData("12345"));
    data->SetValue(key, "Home Directory", strova::kRegSz, strova::RegistryStringData("/srv/strova/files"));
    for (int i = 0; i < 40; ++i) {
      data->SetValue(key, "Setting " + std::to_string(i), strova::kRegDword, strova::RegistryDwordData(i));
    }
    return strova::kRegistrySuccess;
  });
  if (rc != strova::kRegistrySuccess) return 1;

  constexpr int kReads = 20000;
  // Within the settle time each read reads the file and compares its bytes.
  if (!MeasureReads("file unchanged, just written", kReads)) return 1;
  std::this_thread::sleep_for(strova::RegistryFile::kDefaultSettleTime + std::chrono::milliseconds(100));
  if (!MeasureReads("file unchanged, settled", kReads)) return 1;

  constexpr int kWrites = 200;
  auto start = std::chrono::steady_clock::now();
  strova::CRegistry writer;
  if (!writer.Open(strova::kServiceKeyPath)) return 1;
  for (int i = 0; i < kWrites; ++i) {
    if (writer.WriteNumber("Serverport", static_cast<uint32_t>(i)) != strova::kRegistrySuccess) return 1;
  }
  double write_s = Seconds(start);

  // Reads that each follow a change made by another writer parse the file again.
  strova::RegistryFile other(dir + "/registry.reg");
  double fresh_s = 0;
  for (int i = 0; i < kWrites; ++i) {
    other.Update([i](strova::RegistryData* data) {
      data->SetValue(std::string("HKEY_LOCAL_MACHINE\\") + strova::kServiceKeyPath, "UserCount", strova::kRegDword,
                     strova::RegistryDwordData(static_cast<uint32_t>(i)));
      return strova::kRegistrySuccess;
    });
    start = std::chrono::steady_clock::now();
    strova::CRegistry reg;
    uint32_t v = 0;
    if (!reg.Open(strova::kServiceKeyPath) || !reg.ReadNumber("UserCount", &v)) return 1;
    fresh_s += Seconds(start);
  }

  std::printf("open + read (file changed):   %8.2f us each (%d)\n", fresh_s * 1e6 / kWrites, kWrites);
  std::printf("write number (lock, rewrite, fsync, rename): %8.2f us each (%d)\n", write_s * 1e6 / kWrites,
              kWrites);
  std::printf("file: %s, %ju bytes\n", dir.c_str(),
              static_cast<uintmax_t>(std::filesystem::file_size(dir + "/registry.reg")));
  std::filesystem::remove_all(dir);
  return 0;
}

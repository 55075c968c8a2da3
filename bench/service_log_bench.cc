// Measures the service log: stamped lines per second written to the hourly
// file from 1, 4 and 16 threads, with the plain and the spinning lock
// (UseSpinLock 0 and 1), and the same while no file is open (lines dropped
// into a debug sink that does nothing, so only formatting and locking count).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/service_log_writer.h"

namespace {

constexpr int kLinesPerThread = 20000;

double LinesPerSecond(strova::CServiceLog* log, int threads) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([log, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        log->Write("[INFO] (%s) client %d sent %d bytes", "CBench::Worker", t, i);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return threads * kLinesPerThread / seconds;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "service_log_bench_XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return 1;
  const std::string dir = std::string(name.data()) + "/";

  std::printf("%-10s %-8s %8s %16s\n", "target", "lock", "threads", "lines/s");
  for (bool to_file : {true, false}) {
    for (int spin : {0, 1}) {
      for (int threads : {1, 4, 16}) {
        strova::CServiceLog::Options options;
        options.module_directory = dir;
        options.use_spin_lock = spin;
        options.debug_output = [](std::string_view) {};
        strova::CServiceLog log(std::move(options));
        if (to_file && !log.Start("Bench")) return 1;
        double rate = LinesPerSecond(&log, threads);
        std::printf("%-10s %-8s %8d %16.0f\n", to_file ? "file" : "none", spin ? "spin" : "plain",
                    threads, rate);
        log.Close();
        std::filesystem::remove_all(dir + "Log_BenchServer");
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}

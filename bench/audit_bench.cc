// Measures the audit trail: lines per second appended to the audit file from
// 1, 4 and 16 threads at once (each line formatted, escaped and written with
// one write(2), no lock between the threads), and the time one line costs a
// thread, to set beside a command's own time (login_bench, command_bench).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "log/audit_log.h"

namespace {

constexpr int kLinesPerThread = 50000;

double LinesPerSecond(strova::AuditLog* audit, int threads) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([audit, t] {
      strova::AuditRecord record;
      record.member = "member" + std::to_string(t);
      record.peer = "192.168.10.27";
      record.command = "STOR";
      record.bytes = 1048576;
      record.result = "ok";
      record.code = 226;
      for (int i = 0; i < kLinesPerThread; ++i) {
        record.path = "/team/docs/report " + std::to_string(i) + ".pdf";
        audit->Write(record);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return threads * kLinesPerThread / seconds;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "audit_bench_XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return 1;
  const std::string path = std::string(name.data()) + "/audit.jsonl";

  std::printf("%8s %14s %18s\n", "threads", "lines/s", "us/line/thread");
  for (int threads : {1, 4, 16}) {
    strova::AuditLog audit;
    std::string error;
    if (!audit.Open(path, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const double rate = LinesPerSecond(&audit, threads);
    std::printf("%8d %14.0f %18.2f\n", threads, rate, threads * 1e6 / rate);
    audit.Close();
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(name.data());
  return 0;
}

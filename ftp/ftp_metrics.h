// What the command server counts for the metrics endpoint: logins, commands
// with their latency, and transfers by direction, data path and result with
// their bytes. Indexes, never member ids or paths, tell the series apart.
// The service reads them (service/metrics_collector).
#pragma once

#include <array>
#include <cstddef>

#include "platform/metric_cells.h"

namespace strova {

// Why a PASS was refused.
enum class LoginRefusal { kUnknownId, kWrongPassword, kNoRight, kLimit, kUnavailable, kDatabase, kCount };
// The label value of each reason: "unknown_id", ...
const char* LoginRefusalName(LoginRefusal reason);

enum class TransferDirection { kDownload, kUpload, kCount };
enum class TransferPath { kClassic, kDataServer, kCount };
enum class TransferResult { kComplete, kCut, kRefused, kCount };
const char* TransferDirectionName(TransferDirection direction);
const char* TransferPathName(TransferPath path);
const char* TransferResultName(TransferResult result);

inline constexpr size_t kDirections = static_cast<size_t>(TransferDirection::kCount);
inline constexpr size_t kPaths = static_cast<size_t>(TransferPath::kCount);
inline constexpr size_t kResults = static_cast<size_t>(TransferResult::kCount);
// Index 0 counts lines that name no command of the table; id i is index i.
inline constexpr size_t kMeteredCommands = 35;

struct FtpMetrics {
  MetricCounter logins_succeeded;
  std::array<MetricCounter, static_cast<size_t>(LoginRefusal::kCount)> login_refusals;
  std::array<LatencyHistogram, kMeteredCommands> commands;
  std::array<std::array<std::array<MetricCounter, kResults>, kPaths>, kDirections> transfers;
  std::array<std::array<MetricCounter, kPaths>, kDirections> transfer_bytes;
  MetricGauge transfers_running;

  void CountRefusal(LoginRefusal reason) { login_refusals[static_cast<size_t>(reason)].Add(); }
  // A transfer that ended (or was refused) after moving `bytes`.
  void CountTransfer(TransferDirection direction, TransferPath path, TransferResult result, uint64_t bytes) {
    transfers[static_cast<size_t>(direction)][static_cast<size_t>(path)][static_cast<size_t>(result)].Add();
    if (bytes != 0) transfer_bytes[static_cast<size_t>(direction)][static_cast<size_t>(path)].Add(bytes);
  }
};

// The process's one set.
FtpMetrics& GetFtpMetrics();

}  // namespace strova

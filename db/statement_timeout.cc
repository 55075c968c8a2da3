#include "db/statement_timeout.h"

#include <algorithm>
#include <atomic>

namespace strova {
namespace {

std::atomic<long> g_nTimeoutSeconds{kDefaultStatementTimeout.count()};

}  // namespace

void SetStatementTimeout(std::chrono::seconds timeout) {
  g_nTimeoutSeconds.store(std::max<long>(1, timeout.count()), std::memory_order_relaxed);
}

std::chrono::seconds StatementTimeout() {
  return std::chrono::seconds(g_nTimeoutSeconds.load(std::memory_order_relaxed));
}

}  // namespace strova

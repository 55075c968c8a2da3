/*
 * Builds the shared counters on the first call; C++ makes that initialisation thread-safe.
 */
#include "net/net_metrics.h"

namespace strova {

NetMetrics& GetNetMetrics() {
  static NetMetrics metrics;
  return metrics;
}

}  // namespace strova

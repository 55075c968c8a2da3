/*
 * Builds the shared database counters once, on the first call.
 */
#include "db/db_metrics.h"

namespace strova {

DBMetrics& GetDBMetrics() {
  static DBMetrics metrics;
  return metrics;
}

}  // namespace strova

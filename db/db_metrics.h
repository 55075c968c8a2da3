// What the database layer counts for the metrics endpoint: statements with
// their latency (as the caller waited, time-outs included) and failures,
// group map loads with their duration. The service reads them
// (service/metrics_collector).
#pragma once

#include "platform/metric_cells.h"

namespace strova {

struct DBMetrics {
  LatencyHistogram statements;  // every statement run, failed or not
  MetricCounter statement_errors;
  MetricCounter group_map_loads_succeeded;
  MetricCounter group_map_loads_failed;
  LatencyHistogram group_map_load_duration;
};

// The process's one set.
DBMetrics& GetDBMetrics();

}  // namespace strova

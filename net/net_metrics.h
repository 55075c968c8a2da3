// What the command engine counts for the metrics endpoint: connections taken
// and refused at accept. The service reads them (service/metrics_collector).
#pragma once

#include "platform/metric_cells.h"

namespace strova {

struct NetMetrics {
  MetricCounter connections_accepted;  // given a slot
  // Reset at accept: the limits before login were held (per address or in all).
  MetricCounter refused_limit;
  // Reset at accept: every slot was taken.
  MetricCounter refused_slots;
};

// The process's one set.
NetMetrics& GetNetMetrics();

}  // namespace strova

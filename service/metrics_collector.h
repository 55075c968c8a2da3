// The service's metrics in Prometheus's text format: the counters every floor
// keeps (NetMetrics, FtpMetrics, DBMetrics) and the command server's slot
// table, read at each scrape. No series carries a member id or a path.
#pragma once

#include <string>

namespace strova {

class CCommandServer;

// The text of one scrape of `server`, which must be started.
std::string MetricsText(CCommandServer& server);

}  // namespace strova

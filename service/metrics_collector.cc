/*
 * Builds the text of the service's Prometheus metrics from counters that other modules keep.
 * MetricsText calls one collector per area; each makes its families, fills them with one metric
 * per label set, and moves them into a shared vector, which the serializer turns into text at the
 * end. Nothing is stored here between calls, so each call reads the counters afresh. A family is
 * moved away when it is pushed, so its metrics must be added before that.
 */
#include "service/metrics_collector.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <vector>

#include "db/db_metrics.h"
#include "ftp/command_server.h"
#include "ftp/command_table.h"
#include "ftp/ftp_metrics.h"
#include "net/array_index_q.h"
#include "net/net_metrics.h"

namespace strova {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// The family starts without metrics. Its type must fit the helper used to fill it, because
// AddCounter, AddGauge and AddHistogram each set a different member of the metric.
MetricFamily Family(const char* name, const char* help, MetricType type) {
  MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = type;
  return family;
}

void AddCounter(MetricFamily* family, Labels labels, uint64_t value) {
  ClientMetric metric;
  metric.label = std::move(labels);
  // Prometheus values are doubles, which hold whole numbers exactly up to 2^53.
  metric.counter.value = static_cast<double>(value);
  family->metric.push_back(std::move(metric));
}

// Takes a signed value, unlike AddCounter, since a gauge may go down as well as up.
void AddGauge(MetricFamily* family, Labels labels, int64_t value) {
  ClientMetric metric;
  metric.label = std::move(labels);
  metric.gauge.value = static_cast<double>(value);
  family->metric.push_back(std::move(metric));
}

// Prometheus buckets are cumulative, while the histogram counts each range on its own, so a
// running sum is built. With two bounds and counts 3, 2 and 1, the buckets become 3 and 5 and the
// count becomes 6.
void AddHistogram(MetricFamily* family, Labels labels, const LatencyHistogram& histogram) {
  ClientMetric metric;
  metric.label = std::move(labels);
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
    cumulative += histogram.bucket(i);
    metric.histogram.bucket.push_back({cumulative, kLatencyBounds[i]});
  }
  // The bucket after the last bound holds the observations above it. It goes into the count only,
  // as it has no bound of its own to list.
  cumulative += histogram.bucket(kLatencyBounds.size());
  // The serializer writes the +Inf bucket from the count.
  metric.histogram.sample_count = cumulative;
  metric.histogram.sample_sum = histogram.sum_seconds();
  family->metric.push_back(std::move(metric));
}

// Adds up the separate buckets. The loop runs to size() inclusive, because the bucket past the
// last bound counts too; leaving it out would lose the slowest observations.
uint64_t CountOf(const LatencyHistogram& histogram) {
  uint64_t count = 0;
  for (size_t i = 0; i <= kLatencyBounds.size(); ++i) count += histogram.bucket(i);
  return count;
}

void CollectConnections(CCommandServer& server, std::vector<MetricFamily>* out) {
  const NetMetrics& net = GetNetMetrics();
  ArrayIndexQ* slots = server.client_index_q();
  // A server without a slot queue reports 0 for used slots here and 0 for the capacity below, so
  // the families still appear.
  const int32_t used = slots != nullptr ? slots->used() : 0;
  // The two numbers come from separate calls and may disagree for a moment. The cap keeps the
  // logged_in gauge from going negative: 5 before login with 4 slots used gives 4 and 0.
  const int32_t before_login = std::min(server.ConnectionsBeforeLogin(), used);

  MetricFamily now = Family("strova2d_connections", "Command connections now, by state.", MetricType::Gauge);
  AddGauge(&now, {{"state", "before_login"}}, before_login);
  AddGauge(&now, {{"state", "logged_in"}}, used - before_login);
  out->push_back(std::move(now));

  MetricFamily accepted = Family("strova2d_connections_accepted_total", "Command connections given a slot.",
                                 MetricType::Counter);
  // Empty labels make the one unlabelled series of the family.
  AddCounter(&accepted, {}, net.connections_accepted.value());
  out->push_back(std::move(accepted));

  MetricFamily refused = Family("strova2d_connections_refused_total",
                                "Command connections reset at accept: the limits before login were held "
                                "(limit), or every slot was taken (slots).",
                                MetricType::Counter);
  AddCounter(&refused, {{"reason", "limit"}}, net.refused_limit.value());
  AddCounter(&refused, {{"reason", "slots"}}, net.refused_slots.value());
  out->push_back(std::move(refused));

  MetricFamily in_use = Family("strova2d_slots_in_use", "Slots of the command server taken.", MetricType::Gauge);
  AddGauge(&in_use, {}, used);
  out->push_back(std::move(in_use));
  MetricFamily capacity = Family("strova2d_slots_capacity", "Slots of the command server.", MetricType::Gauge);
  AddGauge(&capacity, {}, slots != nullptr ? slots->capacity() : 0);
  out->push_back(std::move(capacity));
}

void CollectLogins(std::vector<MetricFamily>* out) {
  const FtpMetrics& ftp = GetFtpMetrics();
  MetricFamily logins = Family("strova2d_logins_total", "PASS commands that logged a member in.", MetricType::Counter);
  AddCounter(&logins, {}, ftp.logins_succeeded.value());
  out->push_back(std::move(logins));

  MetricFamily refused = Family("strova2d_logins_refused_total", "PASS commands refused, by reason.",
                                MetricType::Counter);
  // The index is cast to LoginRefusal for its name, so the array must stay in the order of the
  // enum. A reason that has not occurred is still written, with 0.
  for (size_t i = 0; i < ftp.login_refusals.size(); ++i) {
    AddCounter(&refused, {{"reason", LoginRefusalName(static_cast<LoginRefusal>(i))}}, ftp.login_refusals[i].value());
  }
  out->push_back(std::move(refused));
}

void CollectCommands(std::vector<MetricFamily>* out) {
  const FtpMetrics& ftp = GetFtpMetrics();
  MetricFamily count = Family("strova2d_commands_total", "Command lines run, by command.", MetricType::Counter);
  MetricFamily duration = Family("strova2d_command_duration_seconds", "How long a command's handler ran.",
                                 MetricType::Histogram);
  const std::vector<CommandEntry>& table = CommandTable();
  for (size_t id = 0; id < kMeteredCommands; ++id) {
    // Index 0 is kept for unknown commands, so the ids are shifted by one against the table: id 1
    // is table[0]. The second test keeps an id past the table's end from reading outside it.
    const char* name = id == 0 || id > table.size() ? "unknown" : table[id - 1].name;
    const LatencyHistogram& histogram = ftp.commands[id];
    // The count is taken from the same histogram as the duration, so the commands need no counter
    // of their own.
    AddCounter(&count, {{"command", name}}, CountOf(histogram));
    AddHistogram(&duration, {{"command", name}}, histogram);
  }
  out->push_back(std::move(count));
  out->push_back(std::move(duration));
}

void CollectTransfers(std::vector<MetricFamily>* out) {
  const FtpMetrics& ftp = GetFtpMetrics();
  MetricFamily transfers = Family("strova2d_transfers_total",
                                  "Downloads and uploads by direction, data path and result.", MetricType::Counter);
  MetricFamily bytes = Family("strova2d_transfer_bytes_total", "File bytes the transfers moved.",
                              MetricType::Counter);
  // Writes every combination of direction, path and result, zeros included, so a series exists
  // before its first transfer. The three indexes are cast to their enums for the names, so the
  // array dimensions must follow the enums' order.
  for (size_t d = 0; d < kDirections; ++d) {
    const char* direction = TransferDirectionName(static_cast<TransferDirection>(d));
    for (size_t p = 0; p < kPaths; ++p) {
      const char* path = TransferPathName(static_cast<TransferPath>(p));
      for (size_t r = 0; r < kResults; ++r) {
        AddCounter(&transfers,
                   {{"direction", direction}, {"path", path}, {"result", TransferResultName(static_cast<TransferResult>(r))}},
                   ftp.transfers[d][p][r].value());
      }
      // Outside the loop over results: bytes are kept by direction and path only, so each pair
      // gets one series.
      AddCounter(&bytes, {{"direction", direction}, {"path", path}}, ftp.transfer_bytes[d][p].value());
    }
  }
  out->push_back(std::move(transfers));
  out->push_back(std::move(bytes));
  MetricFamily running = Family("strova2d_transfers_running", "Downloads and uploads running now.", MetricType::Gauge);
  // A gauge, since the number falls again when transfers end; the two families above only add up.
  AddGauge(&running, {}, ftp.transfers_running.value());
  out->push_back(std::move(running));
}

void CollectDatabase(std::vector<MetricFamily>* out) {
  const DBMetrics& db = GetDBMetrics();
  MetricFamily statements = Family("strova2d_db_statements_total", "Database statements run.", MetricType::Counter);
  // Derived from the duration histogram, so a statement is counted once its duration is recorded
  // there. Errors have a counter of their own below.
  AddCounter(&statements, {}, CountOf(db.statements));
  out->push_back(std::move(statements));
  MetricFamily duration = Family("strova2d_db_statement_duration_seconds",
                                 "How long a statement took, as its caller waited.", MetricType::Histogram);
  AddHistogram(&duration, {}, db.statements);
  out->push_back(std::move(duration));
  MetricFamily errors = Family("strova2d_db_statement_errors_total", "Database statements that failed or timed out.",
                               MetricType::Counter);
  AddCounter(&errors, {}, db.statement_errors.value());
  out->push_back(std::move(errors));

  MetricFamily loads = Family("strova2d_group_map_loads_total", "Group map loads, by result.", MetricType::Counter);
  // Both results share one family and differ in the label, so a query can sum them or compare
  // them.
  AddCounter(&loads, {{"result", "succeeded"}}, db.group_map_loads_succeeded.value());
  AddCounter(&loads, {{"result", "failed"}}, db.group_map_loads_failed.value());
  out->push_back(std::move(loads));
  MetricFamily load_duration = Family("strova2d_group_map_load_duration_seconds", "How long a group map load took.",
                                      MetricType::Histogram);
  AddHistogram(&load_duration, {}, db.group_map_load_duration);
  out->push_back(std::move(load_duration));
}

}  // namespace

std::string MetricsText(CCommandServer& server) {
  std::vector<MetricFamily> families;
  // The order of these calls is the order of the families in the text. Only the connection figures
  // need the server; the other collectors read the metrics objects of their modules.
  CollectConnections(server, &families);
  CollectLogins(&families);
  CollectCommands(&families);
  CollectTransfers(&families);
  CollectDatabase(&families);
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace strova

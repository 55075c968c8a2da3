// MetricsEndpoint: the HTTP endpoint for monitors, on the "Metrics address"
// of the service key: GET /metrics answers the metrics in Prometheus's text
// format, GET /health 200 "OK" or 503 with the reason in one line. Served by
// civetweb (the server prometheus-cpp's pull exposer runs on), with a handler
// of its own for each path, since the exposer cannot answer 503.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/listen_address.h"

class CivetServer;

namespace strova {

class MetricsEndpoint {
 public:
  // The text of one scrape.
  using MetricsSource = std::function<std::string()>;
  // Empty when healthy, else the reason.
  using HealthSource = std::function<std::string()>;

  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Listens on `address` ("127.0.0.1:55200", "[::1]:55200") and serves the
  // two paths from the sources, which must outlive Stop. False with *error
  // naming the address when it is not one or cannot be bound.
  bool Start(const std::string& address, MetricsSource metrics, HealthSource health, std::string* error);
  // Stops serving; a request being answered finishes first. Idempotent.
  void Stop();

 private:
  class PathHandler;
  std::unique_ptr<PathHandler> m_pMetrics;
  std::unique_ptr<PathHandler> m_pHealth;
  std::unique_ptr<CivetServer> m_pServer;
};

// Splits "host:port" or "[host]:port" into the address and the port (1 to
// 65535). False when the text is not of that form or the host not an IP
// address.
bool ParseEndpointAddress(const std::string& text, ListenAddress* host, uint16_t* port);

}  // namespace strova

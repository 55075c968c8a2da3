/*
 * Answers two GET paths over HTTP from callbacks, and parses the address they listen on. Start
 * checks the text, tries the port with a probe socket, wraps each callback in a PathHandler and
 * hands both to a CivetServer, whose own threads then run the callbacks. A reply body is complete
 * before Respond sends anything, so its exact length can go into the headers. The server holds
 * plain pointers to the handlers, so Stop ends the server before it frees them.
 */
#include "service/metrics_endpoint.h"

#include <CivetServer.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/listen_socket.h"

namespace strova {
namespace {

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";
// mg_check_feature's bit for IPv6 listening ports.
constexpr unsigned kCivetIPv6 = 8;

// The status and headers through civetweb, which then knows where the reply
// ends and may keep the connection for the next request.
void Respond(mg_connection* connection, int status, const char* type, const std::string& body) {
  const std::string length = std::to_string(body.size());
  mg_response_header_start(connection, status);
  mg_response_header_add(connection, "Content-Type", type, -1);
  mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
  // Each answer holds only for its moment, so no cache on the way may hand out an old one.
  mg_response_header_add(connection, "Cache-Control", "no-store", -1);
  mg_response_header_send(connection);
  mg_write(connection, body.data(), body.size());
}

}  // namespace

// Answers GET on one path from a function giving the body.
class MetricsEndpoint::PathHandler : public CivetHandler {
 public:
  explicit PathHandler(std::function<void(mg_connection*)> answer) : m_answer(std::move(answer)) {}
  bool handleGet(CivetServer*, mg_connection* connection) override {
    m_answer(connection);
    // True tells civetweb that the request has been answered here.
    return true;
  }

 private:
  const std::function<void(mg_connection*)> m_answer;
};

bool ParseEndpointAddress(const std::string& text, ListenAddress* host, uint16_t* port) {
  std::string host_text;
  std::string port_text;
  if (!text.empty() && text.front() == '[') {
    // In "[::1]:55200" the "]:" is at 4, so the host is the 3 characters from 1 and the port
    // begins at 6.
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    host_text = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // A second colon makes the split ambiguous: "::1:55200" is refused, and an IPv6 host needs its
    // brackets.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host_text = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  // Digits only, since strtol would also take a sign or leading blanks; five of them give at most
  // 99999, which fits a long.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long value = std::strtol(port_text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  if (!ListenAddress::Parse(host_text, host)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

MetricsEndpoint::MetricsEndpoint() = default;

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const std::string& address, MetricsSource metrics, HealthSource health,
                            std::string* error) {
  ListenAddress listen;
  uint16_t port = 0;
  if (!ParseEndpointAddress(address, &listen, &port)) {
    *error = "\"Metrics address\" \"" + address + "\" is not an address:port";
    return false;
  }
  // Debian's civetweb is built without IPv6: it could not listen there.
  if (listen.IsIPv6() && mg_check_feature(kCivetIPv6) == 0) {
    *error = "metrics address " + listen.WithPort(port) +
             ": the civetweb library of this system has no IPv6; give an IPv4 address";
    return false;
  }
  // Bound once first, for the same reason text as the other ports ("bind
  // 127.0.0.1:55200: Address already in use"): civetweb's says less.
  {
    // The block ends the probe's life before civetweb binds the same port.
    CListenSocket probe;
    const char* step = "";
    if (!probe.Open(port, &step, listen)) {
      *error = "metrics address: " + probe.error();
      return false;
    }
  }
  m_pMetrics = std::make_unique<PathHandler>([metrics = std::move(metrics)](mg_connection* connection) {
    Respond(connection, 200, kMetricsType, metrics());
  });
  m_pHealth = std::make_unique<PathHandler>([health = std::move(health)](mg_connection* connection) {
    const std::string problem = health();
    if (problem.empty()) {
      Respond(connection, 200, kTextType, "OK\n");
    } else {
      Respond(connection, 503, kTextType, problem + "\n");
    }
  });
  // Names and values alternate. With two threads a health check can be answered while a scrape is
  // running.
  const std::vector<std::string> options = {"listening_ports", listen.WithPort(port), "num_threads", "2",
                                            "request_timeout_ms", "10000"};
  // The CivetServer constructor throws when it cannot start; the handlers are then dropped, so a
  // failed Start leaves nothing behind.
  try {
    m_pServer = std::make_unique<CivetServer>(options);
  } catch (const std::exception& e) {
    *error = "metrics address " + listen.WithPort(port) + ": " + e.what();
    m_pMetrics.reset();
    m_pHealth.reset();
    return false;
  }
  m_pServer->addHandler("/metrics", m_pMetrics.get());
  m_pServer->addHandler("/health", m_pHealth.get());
  return true;
}

void MetricsEndpoint::Stop() {
  // The pointer is null after a failed Start or an earlier Stop, and the resets then do nothing.
  if (m_pServer) m_pServer->close();
  m_pServer.reset();
  m_pMetrics.reset();
  m_pHealth.reset();
}

}  // namespace strova

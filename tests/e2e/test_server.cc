/*
 * Starts the strova2d service for an end-to-end test on ports found free just before the launch,
 * and watches its progress through its log. Start writes the registry and ini files into the
 * temporary instance first, because the service reads them at start, and then launches the
 * process. Readiness is judged by log lines counted before and after a step, so text left by an
 * earlier run does not count as news. In plain mode a short probe connection also checks the
 * greeting. A failed step leaves its reason in m_strError.
 */
#include "tests/e2e/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/e2e/free_port.h"

namespace strova::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; with 0 it checks once and
// returns.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

constexpr char kServiceStartLine[] = "SERVICE START ";
// The engine's line for every client it closes.
constexpr char kCloseClientLine[] = "(CSlimIOCommandSocket::CloseClient) ClientID = ";
// The reason the service names (log and stderr) when a port it binds is
// taken.
constexpr char kBindErrorLine[] = "Address already in use";
// Counts launches, not retries: attempt runs from 1 to 5.
constexpr int kStartAttempts = 5;

}  // namespace

TestServer::TestServer(TestServerOptions options) : m_options(std::move(options)) {}

// The destructor body runs before the members are destroyed, so the process is stopped before
// m_instance removes the directory it runs on.
TestServer::~TestServer() { Stop(); }

// Runs again on each attempt of Start. Values set earlier under the same name are replaced, so a
// retry leaves no old port behind.
bool TestServer::WriteSettings() {
  m_nPort = FindFreePort();
  int pasv_count = m_options.pasv_port_count > 0 ? m_options.pasv_port_count : 1;
  m_nPasvMin = m_options.pasv_min_port != 0 ? m_options.pasv_min_port : FindFreePortRange(pasv_count);
  // Both ends of the range are inclusive: a minimum of 50000 with 3 ports gives a maximum of
  // 50002. A count of 0 or less was raised to 1 above, so the maximum is not below the minimum.
  m_nPasvMax = static_cast<uint16_t>(m_nPasvMin + pasv_count - 1);
  if (m_nPort == 0 || m_nPasvMin == 0) {
    m_strError = "no free port";
    return false;
  }

  m_instance.SetString(kServiceKey, "CipherKeyValue", m_options.cipher_key_value);
  m_instance.SetDword(kServiceKey, "Serverport", m_nPort);
  m_instance.SetDword(kServiceKey, "Number of Threads", m_options.threads);
  // For this and the following limits 0 means "not set": the value is left out of the registry
  // rather than written as 0.
  if (m_options.max_user_count != 0) {
    m_instance.SetDword(kServiceKey, "Maximum user count", m_options.max_user_count);
  }
  if (m_options.before_login_per_address != 0) {
    m_instance.SetDword(kServiceKey, "Maximum connections before login per address",
                        m_options.before_login_per_address);
  }
  if (m_options.data_without_id_per_address != 0) {
    m_instance.SetDword(kServiceKey, "Maximum data connections without id per address",
                        m_options.data_without_id_per_address);
  }
  if (m_options.before_login != 0) {
    m_instance.SetDword(kServiceKey, "Maximum connections before login", m_options.before_login);
  }
  if (m_options.per_member != 0) {
    m_instance.SetDword(kServiceKey, "Maximum connections per member", m_options.per_member);
  }
  if (!m_options.listen_address.empty()) {
    m_instance.SetString(kServiceKey, "Listen address", m_options.listen_address);
  }
  m_instance.SetDword(kServiceKey, "Custom PASV min port", m_nPasvMin);
  m_instance.SetDword(kServiceKey, "Custom PASV max port", m_nPasvMax);
  m_nMetricsPort = m_options.metrics ? FindFreePort() : 0;
  if (m_options.metrics && m_nMetricsPort == 0) {
    m_strError = "no free port";
    return false;
  }
  // An IPv6 address has colons of its own, so it needs brackets before the port is added: "::1"
  // with port 9100 becomes "[::1]:9100".
  const bool ipv6 = m_options.metrics_host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + m_options.metrics_host + "]" : m_options.metrics_host;
  m_instance.SetString(kServiceKey, "Metrics address",
                       m_options.metrics ? host + ":" + std::to_string(m_nMetricsPort) : std::string());
  if (!m_instance.WriteRegistry()) {
    m_strError = "cannot write " + m_instance.Path("registry.reg");
    return false;
  }

  const std::string server_info = "ServerInfo.ini";
  bool ok = m_instance.SetIni(server_info, "ServerInfo", "Strova2DataServerType",
                              std::to_string(m_options.data_server_type)) &&
            m_instance.SetIni(server_info, "ServerInfo", "UseStrova",
                              std::to_string(m_options.use_strova));
  if (ok && m_options.user_count != 0) {
    ok = m_instance.SetIni(server_info, "ServerInfo", "UserCount",
                           std::to_string(m_options.user_count));
  }
  const std::string flag = m_options.plain_mode ? "1" : "0";
  ok = ok && m_instance.SetIni("QCTestInfo.ini", "Strova2Info", "QCTestStrova2Flag", flag) &&
       m_instance.SetIni("QCTestInfo.ini", "Strova2Info", "QCTestStrova2ClientType", flag);
  if (!ok) m_strError = "cannot write the ini files in " + m_instance.dir();
  return ok;
}

bool TestServer::Start(int timeout_ms) {
  // A port found free can be taken by another program before strova2d binds
  // it; strova2d then exits at once, and the next attempt gets fresh ports.
  for (int attempt = 1;; ++attempt) {
    // Taken before the launch, since the log may still hold bind errors from earlier attempts;
    // only a change in the count points to this one.
    size_t bind_errors = CountInLog(kBindErrorLine);
    if (!WriteSettings()) return false;
    bool up = Launch(timeout_ms);
    bool port_taken = CountInLog(kBindErrorLine) != bind_errors;
    // The start line alone is not enough: a service that came up but reported a taken port is
    // stopped and launched again.
    if (up && !port_taken) return true;
    // Failures other than a taken port are not retried, as fresh ports would not help. A
    // pasv_min_port fixed by the options stays the same on every attempt.
    if (attempt == kStartAttempts || !port_taken) return false;
    m_process.Stop();
  }
}

bool TestServer::Launch(int timeout_ms) {
  // One deadline covers both the start line and the probe: if 3000 of 10000 ms go on the start,
  // the probe has 7000 left.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string program = Strova2dPath();
  if (program.empty()) {
    m_strError = "STROVA2D_BIN_DIR is not set";
    return false;
  }
  size_t starts_before = CountInLog(kServiceStartLine);
  if (!m_process.Start(program, m_instance.dir(), m_options.extra_args)) {
    m_strError = m_process.error();
    return false;
  }
  if (!WaitForLog(kServiceStartLine, starts_before + 1, MillisLeft(deadline))) {
    m_strError = "strova2d did not start (instance " + m_instance.dir() + ")\nstdout:\n" +
                 m_process.Stdout() + "\nlog:\n" + Log();
    return false;
  }
  if (!m_options.plain_mode) return true;

  // The modes are read before the port opens: the first client is greeted
  // in plain text already.
  size_t closed_before = CountInLog(kCloseClientLine);
  bool plain = false;
  if (!ProbeGreetsPlain(MillisLeft(deadline), &plain)) {
    m_strError = "no welcome on port " + std::to_string(m_nPort);
    return false;
  }
  // Let the engine free the probe's slot before a test counts slots.
  WaitForLog(kCloseClientLine, closed_before + 1, std::min(5000, MillisLeft(deadline)));
  if (!plain) m_strError = "strova2d greeted its first client in encoded mode";
  return plain;
}

// Returns whether a first byte arrived at all; *plain is written only in that case.
bool TestServer::ProbeGreetsPlain(int timeout_ms, bool* plain) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!m_options.listen_address.empty()) inet_pton(AF_INET, m_options.listen_address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(m_nPort);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    pollfd p{fd, POLLIN, 0};
    char first = 0;
    // A connection closed without a greeting also makes poll report the socket ready, but recv
    // then returns 0 and the probe fails.
    if (poll(&p, 1, timeout_ms) == 1 && recv(fd, &first, 1, 0) == 1) {
      *plain = first == '2';
      ok = true;
    }
  }
  close(fd);
  return ok;
}

bool TestServer::Stop(int grace_ms) { return m_process.Stop(grace_ms); }

std::string TestServer::Log() const {
  return ReadServiceLog(m_instance.dir()) + m_process.Stderr();
}

// `count` is a total over the whole log, so callers pass the number seen before plus one. The log
// is checked before the deadline, so even a timeout of 0 looks once.
bool TestServer::WaitForLog(const std::string& needle, size_t count, int timeout_ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (CountInLog(needle) >= count) return true;
    // Counts once more after the process has ended, because it may have written the line between
    // the check above and its exit.
    if (!m_process.Running()) return CountInLog(needle) >= count;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace strova::e2e

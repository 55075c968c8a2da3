// One strova2d under test: a temporary instance with its settings, the real
// program started on a free loopback port, and the service log to look into.
// Typical use:
//
//   TestServerOptions options;
//   options.plain_mode = true;
//   TestServer server(options);
//   ASSERT_TRUE(server.Start()) << server.error();
//   ... connect to 127.0.0.1:server.port() ...
//   EXPECT_TRUE(server.WaitForLog("SERVICE START"));
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"

namespace strova::e2e {

struct TestServerOptions {
  // QCTestInfo.ini: both test values 1 (plain mode) or both 0 (encoded).
  bool plain_mode = false;
  // ServerInfo.ini [ServerInfo] UserCount; 0 leaves the key out (the service
  // then takes 70).
  uint32_t user_count = 8;
  // Service key "Maximum user count"; 0 leaves the value out (2 x UserCount).
  // The service raises a value below 2 x UserCount, so a small maximum needs a
  // small user_count.
  uint32_t max_user_count = 0;
  // Service key "Number of Threads".
  uint32_t threads = 2;
  // Service key "Maximum connections before login per address"; 0 leaves the
  // value out (the service then takes 16). Tests and benchmarks that hold
  // many connections from loopback before login raise it.
  uint32_t before_login_per_address = 0;
  // Service key "Maximum data connections without id per address"; 0 leaves
  // the value out (the service then takes 16). Benchmarks that open many
  // data connections from loopback at once raise it.
  uint32_t data_without_id_per_address = 0;
  // Service key "Maximum connections before login" (all addresses together);
  // 0 leaves the value out (the service then takes half of its slots).
  uint32_t before_login = 0;
  // Service key "Maximum connections per member"; 0 leaves the value out
  // (the service then takes 16). Benchmarks that log one member in many
  // times raise it.
  uint32_t per_member = 0;
  // ServerInfo.ini Strova2DataServerType (1 classic data connections, 0 data
  // servers) and UseStrova.
  int data_server_type = 1;
  int use_strova = 1;
  // How many consecutive free ports "Custom PASV min/max port" span.
  int pasv_port_count = 4;
  // The first of them; 0 picks a free range.
  uint16_t pasv_min_port = 0;
  // Service key CipherKeyValue; the client must form its key from the same.
  std::string cipher_key_value = "1357924680";
  // Service key "Listen address" and the address the start's probe
  // connects to; empty leaves the value out (every IPv4 address, probed on
  // 127.0.0.1).
  std::string listen_address;
  // Service key "Metrics address" on a free loopback port (metrics_port());
  // false writes it empty: no metrics endpoint.
  bool metrics = true;
  // The address it listens on with its port: "127.0.0.1", "::1".
  std::string metrics_host = "127.0.0.1";
  // More command-line arguments for strova2d.
  std::vector<std::string> extra_args;
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options = {});
  // Stops the server if it still runs.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Before Start, tests may add registry values and ini keys here; Start
  // writes its own values over them.
  TestInstance& instance() { return m_instance; }
  const TestServerOptions& options() const { return m_options; }
  // Sets options().listen_address; before Start.
  void SetListenAddress(const std::string& address) { m_options.listen_address = address; }
  void SetMetricsHost(const std::string& host) { m_options.metrics_host = host; }

  // Picks the ports, writes registry.reg, ServerInfo.ini and QCTestInfo.ini,
  // starts strova2d and waits until it serves: the "SERVICE START" line is in
  // the log and, in plain mode, a probe connection was greeted in plain text
  // (it fails when that first greeting was encoded) and its close was logged. The engine logs a close just before it frees the slot, so a
  // test that fills every slot right away may find one still taken for a
  // moment and should retry a refused connection. When another program took
  // a port before strova2d could bind it, tries again on fresh ports. False
  // with error() when the server did not come up.
  bool Start(int timeout_ms = 30000);

  // SIGTERM and wait; true when the server exited by itself in time.
  bool Stop(int grace_ms = 20000);

  uint16_t port() const { return m_nPort; }
  uint16_t pasv_min_port() const { return m_nPasvMin; }
  uint16_t pasv_max_port() const { return m_nPasvMax; }
  // The metrics endpoint's port on options().metrics_host; 0 without one.
  uint16_t metrics_port() const { return m_nMetricsPort; }
  const std::string& cipher_key_value() const { return m_options.cipher_key_value; }
  bool plain_mode() const { return m_options.plain_mode; }
  ServiceProcess& process() { return m_process; }
  const std::string& error() const { return m_strError; }

  // The service log so far (UTF-8), followed by what went to the debugger
  // output (stderr) while no log file was open.
  std::string Log() const;
  size_t CountInLog(const std::string& needle) const { return CountOccurrences(Log(), needle); }
  // Waits up to timeout_ms until `needle` occurs at least `count` times in
  // Log(). False on timeout or when the server exited meanwhile.
  bool WaitForLog(const std::string& needle, size_t count = 1, int timeout_ms = 15000);

 private:
  bool WriteSettings();
  bool Launch(int timeout_ms);
  // Connects once and reads the first byte of the welcome: '2' in plain mode,
  // the first byte of a length field otherwise.
  bool ProbeGreetsPlain(int timeout_ms, bool* plain);

  TestServerOptions m_options;
  TestInstance m_instance;
  ServiceProcess m_process;
  uint16_t m_nPort = 0;
  uint16_t m_nPasvMin = 0;
  uint16_t m_nPasvMax = 0;
  uint16_t m_nMetricsPort = 0;
  std::string m_strError;
};

}  // namespace strova::e2e

// The start of the real strova2d and its ports: a port that another program
// holds ends the start before it is reported, naming the port; the "Listen
// address" keeps the command port and the data ports of both data paths on
// one address, IPv4 or IPv6.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/service_log_reader.h"
#include "tests/e2e/service_process.h"
#include "tests/e2e/test_instance.h"
#include "tests/e2e/test_server.h"
#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

constexpr char kAppIdKey[] = "HKEY_CLASSES_ROOT\\AppID\\{5D1C0E7A-9B34-4F21-A6C8-3E70B2D9F415}";

// A TCP socket of the given family connected to address:port, with a receive
// timeout of 10 s; -1 with errno set when the connection failed.
int ConnectTo(const char* address, uint16_t port) {
  sockaddr_storage to{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// True when a connection to address:port is refused (nothing listens there).
bool Refused(const char* address, uint16_t port) {
  int fd = ConnectTo(address, port);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ECONNREFUSED;
}

// The first line a plain-mode server sends on a new connection to
// address:port, or "(no connection: why)".
std::string PlainWelcome(const char* address, uint16_t port) {
  int fd = ConnectTo(address, port);
  if (fd < 0) return std::string("(no connection: ") + std::strerror(errno) + ")";
  std::string line;
  char c = 0;
  while (line.size() < 512 && recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// True when a connection to address:port gets the first byte of a welcome.
bool Greets(const char* address, uint16_t port) {
  int fd = ConnectTo(address, port);
  if (fd < 0) return false;
  char c = 0;
  const bool greeted = recv(fd, &c, 1, 0) == 1;
  close(fd);
  return greeted;
}

// True when this machine can bind its IPv6 loopback address.
bool HasIPv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// A listener of the test on 127.0.0.1:port, as another program holds a port.
// The settings of a start on its own instance: the cipher key, the command
// port, `pasv_count` passive ports from `pasv` and the metrics address
// (empty: none).
void SetPorts(TestInstance* instance, uint16_t command_port, uint16_t pasv, uint16_t pasv_count,
              const std::string& metrics_address) {
  instance->SetString(kServiceKey, "CipherKeyValue", "1357924680");
  instance->SetDword(kServiceKey, "Serverport", command_port);
  instance->SetDword(kServiceKey, "Custom PASV min port", pasv);
  instance->SetDword(kServiceKey, "Custom PASV max port", static_cast<uint32_t>(pasv + pasv_count - 1));
  instance->SetString(kServiceKey, "Metrics address", metrics_address);
}

class HeldPort {
 public:
  explicit HeldPort(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_bHeld = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(m_fd, 1) == 0;
  }
  ~HeldPort() {
    if (m_fd >= 0) close(m_fd);
  }
  bool held() const { return m_bHeld; }

 private:
  int m_fd = -1;
  bool m_bHeld = false;
};

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() { close(m_fd); }
  // Every message sent so far, in order (the sender has exited).
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    char buffer[512];
    ssize_t n;
    while ((n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      messages.emplace_back(buffer, static_cast<size_t>(n));
    }
    return messages;
  }

 private:
  int m_fd = -1;
};

struct HeldCase {
  const char* name;
  bool classic;
  bool command_port;  // else the second passive port
  bool service_run;   // else a console run
};

class HeldPortTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldPortTest, EndsTheStartBeforeItIsReportedAndNamesThePort) {
  const HeldCase& c = GetParam();
  TestInstance instance;
  const uint16_t command_port = FindFreePort();
  const uint16_t pasv = FindFreePortRange(3);
  ASSERT_NE(command_port, 0);
  ASSERT_NE(pasv, 0);
  const uint16_t held_port = c.command_port ? command_port : static_cast<uint16_t>(pasv + 1);
  HeldPort held(held_port);
  ASSERT_TRUE(held.held()) << held_port;

  SetPorts(&instance, command_port, pasv, 3, "");
  ASSERT_TRUE(instance.WriteRegistry());
  if (c.service_run) {
    // The registration as a service, which a process started with
    // NOTIFY_SOCKET runs as.
    std::string registry = ReadWholeFile(instance.Path("registry.reg"));
    registry += "\r\n[" + std::string(kAppIdKey) + "]\r\n\"LocalService\"=\"Brel_Strova2D\"\r\n";
    ASSERT_TRUE(instance.WriteFile("registry.reg", registry));
  }
  ASSERT_TRUE(instance.SetIni("ServerInfo.ini", "ServerInfo", "Strova2DataServerType", c.classic ? "1" : "0"));

  NotifySocket notify(instance.Path("notify"));
  if (c.service_run) setenv("NOTIFY_SOCKET", instance.Path("notify").c_str(), 1);
  ServiceProcess process;
  const bool started = process.Start(Strova2dPath(), instance.dir());
  unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(started) << process.error();
  ASSERT_TRUE(process.WaitExit(20000));

  EXPECT_EQ(process.exit_code(), 1) << process.Stderr();
  const std::string port = std::to_string(held_port);
  const std::string what = c.command_port ? "command port " + port + ": "
                           : c.classic    ? "passive port " + port + ": "
                                          : "data server port: ";
  EXPECT_NE(process.Stderr().find(what + "bind 0.0.0.0:" + port + ": Address already in use"), std::string::npos)
      << process.Stderr();
  EXPECT_EQ(process.Stdout().find("Service started."), std::string::npos) << process.Stdout();
  for (const std::string& message : notify.Messages()) {
    EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
  }
  EXPECT_EQ(ReadServiceLog(instance.dir()).find("SERVICE START"), std::string::npos);
  // Nothing of the service listens any more.
  if (!c.command_port) {
    EXPECT_TRUE(Refused("127.0.0.1", command_port));
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, HeldPortTest,
                         ::testing::Values(HeldCase{"CommandPortDataServersService", false, true, true},
                                           HeldCase{"CommandPortClassicConsole", true, true, false},
                                           HeldCase{"DataServerPortService", false, false, true},
                                           HeldCase{"DataServerPortConsole", false, false, false},
                                           HeldCase{"PassivePortClassicService", true, false, true},
                                           HeldCase{"PassivePortClassicConsole", true, false, false}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

// A metrics address that another program holds ends the start as a held
// port does, naming the address; the command port is not left listening.
TEST(MetricsAddressTest, HeldEndsTheStartBeforeItIsReportedAndNamesTheAddress) {
  TestInstance instance;
  const uint16_t command_port = FindFreePort();
  const uint16_t pasv = FindFreePortRange(2);
  const uint16_t metrics_port = FindFreePort();
  ASSERT_NE(command_port, 0);
  ASSERT_NE(pasv, 0);
  ASSERT_NE(metrics_port, 0);
  HeldPort held(metrics_port);
  ASSERT_TRUE(held.held()) << metrics_port;
  SetPorts(&instance, command_port, pasv, 2, "127.0.0.1:" + std::to_string(metrics_port));
  ASSERT_TRUE(instance.WriteRegistry());

  ServiceProcess process;
  ASSERT_TRUE(process.Start(Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(process.WaitExit(20000));
  EXPECT_EQ(process.exit_code(), 1) << process.Stderr();
  const std::string port = std::to_string(metrics_port);
  EXPECT_NE(process.Stderr().find("metrics address: bind 127.0.0.1:" + port + ": Address already in use"),
            std::string::npos)
      << process.Stderr();
  EXPECT_EQ(process.Stdout().find("Service started."), std::string::npos) << process.Stdout();
  EXPECT_EQ(ReadServiceLog(instance.dir()).find("SERVICE START"), std::string::npos);
  EXPECT_TRUE(Refused("127.0.0.1", command_port));
}

// A metrics address that is no address:port ends the start, naming it.
TEST(MetricsAddressTest, MalformedEndsTheStartAndIsNamed) {
  for (const char* address : {"127.0.0.1", "localhost:55200", "127.0.0.1:0", "127.0.0.1:65536", "::1:55200",
                              "[::1]55200"}) {
    SCOPED_TRACE(address);
    TestInstance instance;
    SetPorts(&instance, FindFreePort(), FindFreePortRange(2), 2, address);
    ASSERT_TRUE(instance.WriteRegistry());
    ServiceProcess process;
    ASSERT_TRUE(process.Start(Strova2dPath(), instance.dir())) << process.error();
    ASSERT_TRUE(process.WaitExit(20000));
    EXPECT_EQ(process.exit_code(), 1) << process.Stderr();
    EXPECT_NE(process.Stderr().find("\"Metrics address\" \"" + std::string(address) + "\" is not an address:port"),
              std::string::npos)
        << process.Stderr();
  }
}

class ListenAddressTest : public TransferTest {
 protected:
  void StartOn(const std::string& address, bool plain_mode) {
    TestServerOptions options = Options();
    options.plain_mode = plain_mode;
    CreateServer(options);
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    m_server->instance().SetString(kServiceKey, "Listen address", address);
    Launch();
  }

  // Logs in from 127.0.0.1 and lists the root: the command port and a data
  // port of this path both serve there.
  void ListsFromLoopback() {
    auto client = Connect();
    ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
    EXPECT_TRUE(List(client.get(), "LIST").succeeded());
  }
};

TEST_P(ListenAddressTest, AnIPv4AddressKeepsEveryPortOnIt) {
  StartOn("127.0.0.1", plain());
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(Refused("127.0.0.2", m_server->port()));

  auto client = Connect();
  ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
  // PASV announces the one address the data port listens on.
  const std::string reply = Ask(client.get(), "PASV");
  PasvReply pasv;
  ASSERT_TRUE(ParsePasvReply(reply, &pasv)) << reply;
  EXPECT_NE(reply.find("(127,0,0,1,"), std::string::npos) << reply;
  EXPECT_TRUE(Refused("127.0.0.2", pasv.port)) << pasv.port;
  EXPECT_TRUE(List(client.get(), "LIST").succeeded());
}

INSTANTIATE_TEST_SUITE_P(Paths, ListenAddressTest, ::testing::ValuesIn(kAllPaths), PathName);

// On both data paths; the client library speaks IPv4 only, so an IPv6
// connection is made by hand.
class IPv6ListenAddressTest : public ListenAddressTest {};

TEST_P(IPv6ListenAddressTest, TheIPv6LoopbackAloneServesOnlyThere) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  // Encoded: the harness's own plain-mode probe of the start speaks IPv4.
  StartOn("::1", false);
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(Greets("::1", m_server->port()));
  EXPECT_TRUE(Refused("127.0.0.1", m_server->port()));
  EXPECT_NE(m_server->Log().find("The service listens on ::1 only; PASV announces the IPv4 address"),
            std::string::npos);
}

TEST_P(IPv6ListenAddressTest, EveryAddressServesBothFamilies) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  StartOn("::", true);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(PlainWelcome("::1", m_server->port()).substr(0, 4), "220 ");
  // An IPv4 client reaches the dual-stack ports as "::ffff:127.0.0.1": its
  // data connection must still count as coming from its command
  // connection's address.
  ListsFromLoopback();
}

INSTANTIATE_TEST_SUITE_P(Paths, IPv6ListenAddressTest,
                         ::testing::Values(Path{true, false}, Path{true, true}), PathName);

// Classic mode binds a passive port for each PASV: one that another program
// took after the start is passed over, never handed out.
class PassivePortTest : public TransferTest {};

TEST_P(PassivePortTest, APortTakenAfterTheStartIsPassedOver) {
  TestServerOptions options = Options();
  options.pasv_port_count = 3;
  CreateServer(options);
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  Launch();
  ASSERT_FALSE(HasFailure());
  HeldPort held(m_server->pasv_min_port());
  ASSERT_TRUE(held.held());

  auto client = Connect();
  ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
  const std::string reply = Ask(client.get(), "PASV");
  PasvReply pasv;
  ASSERT_TRUE(ParsePasvReply(reply, &pasv)) << reply;
  EXPECT_EQ(pasv.port, m_server->pasv_min_port() + 1);
  EXPECT_NE(m_server->Log().find("Passive port " + std::to_string(m_server->pasv_min_port()) +
                                 " cannot be opened; the next free one is tried"),
            std::string::npos);
  EXPECT_TRUE(List(client.get(), "LIST").succeeded());
}

INSTANTIATE_TEST_SUITE_P(Paths, PassivePortTest, ::testing::Values(Path{false, true}, Path{true, true}),
                         PathName);

TEST(ListenAddressSettingTest, AnAddressThatIsNoneEndsTheStart) {
  TestInstance instance;
  const uint16_t pasv = FindFreePortRange(2);
  SetPorts(&instance, FindFreePort(), pasv, 2, "");
  instance.SetString(kServiceKey, "Listen address", "localhost");
  ASSERT_TRUE(instance.WriteRegistry());
  ServiceProcess process;
  ASSERT_TRUE(process.Start(Strova2dPath(), instance.dir())) << process.error();
  ASSERT_TRUE(process.WaitExit(20000));
  EXPECT_EQ(process.exit_code(), 1);
  EXPECT_NE(process.Stderr().find("\"Listen address\" \"localhost\" is not an IPv4 or IPv6 address"),
            std::string::npos)
      << process.Stderr();
  EXPECT_EQ(process.Stdout(), "");
}

}  // namespace
}  // namespace strova::e2e

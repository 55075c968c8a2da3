// The metrics endpoint of the real strova2d: promtool accepts its text, the
// counters move as a scripted session logs in, lists, downloads, uploads and
// is refused, and /health follows the database as it goes away, hangs and
// comes back.
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <civetweb.h>
#include <gtest/gtest.h>

#include "tests/db/tcp_proxy.h"
#include "tests/e2e/http_get.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace strova::e2e {
namespace {

constexpr char kPromtool[] = "/usr/bin/promtool";
// mg_check_feature's bit for IPv6 listening ports.
constexpr unsigned kCivetIPv6 = 8;

// The samples of a scrape by series as written ("name{label=\"v\"}").
using Samples = std::map<std::string, double>;

// Turns the text format into a map. Lines starting with '#' hold help and type, not samples. The
// split is at the last blank, since a label value may hold blanks itself: "strova2d_logins_total
// 3" gives the key "strova2d_logins_total" and the value 3. A series written twice keeps its last
// value, and a value that is no number makes std::stod throw.
Samples Parse(const std::string& text) {
  Samples samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// The helpers below build series names as the server writes them. Samples are looked up by their
// raw text, so the order of the labels and the quotes must match exactly.
class MetricsTest : public TransferTest {
 protected:
  // A failed scrape is reported but still returns its body, so the lookups that follow fail on
  // missing series as well.
  std::string Scrape() {
    const HttpReply reply = HttpGet(m_server->metrics_port(), "/metrics");
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }
  HttpReply Health() { return HttpGet(m_server->metrics_port(), "/health"); }
  const char* path_label() const { return classic() ? "classic" : "data_server"; }
  std::string Transfers(const char* direction, const char* result) const {
    return std::string("strova2d_transfers_total{direction=\"") + direction + "\",path=\"" + path_label() +
           "\",result=\"" + result + "\"}";
  }
  std::string Bytes(const char* direction) const {
    return std::string("strova2d_transfer_bytes_total{direction=\"") + direction + "\",path=\"" + path_label() + "\"}";
  }
  static std::string Command(const char* name) { return std::string("strova2d_commands_total{command=\"") + name + "\"}"; }
  static std::string Refused(const char* reason) {
    return std::string("strova2d_logins_refused_total{reason=\"") + reason + "\"}";
  }

  TempDir m_scratch;
};

INSTANTIATE_TEST_SUITE_P(Paths, MetricsTest, ::testing::ValuesIn(kAllPaths), PathName);

// Scrapes once before and once after a scripted session and compares the differences, so whatever
// the server counted while starting does not matter.
TEST_P(MetricsTest, PromtoolAcceptsTheTextAndTheCountersFollowASession) {
  CreateServer(Options());
  AddMember(1, "ann", "pw");
  AddMember(2, "bob", "pw");
  Grant(1, "/", "D");
  Grant(2, "/", "X");
  const std::string download = Pattern(300000, 1);
  const std::string upload = Pattern(200000, 2);
  WriteFile("a.bin", download);
  Launch();
  const Samples before = Parse(Scrape());

  auto client = Connect();
  EXPECT_EQ(Login(client.get(), "ann", "wrong").substr(0, 4), "530 ");
  EXPECT_EQ(Login(client.get(), "nobody", "pw").substr(0, 4), "530 ");
  auto no_right = Connect();
  EXPECT_EQ(Login(no_right.get(), "bob", "pw").substr(0, 4), "530 ");  // no right at "/"
  ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
  EXPECT_TRUE(List(client.get(), "LIST").succeeded());
  std::string bytes;
  EXPECT_TRUE(Retrieve(client.get(), "a.bin", &bytes).succeeded());
  EXPECT_TRUE(bytes == download);
  EXPECT_TRUE(Store(client.get(), "b.bin", upload).succeeded());
  // No PASV comes first, yet the missing file is answered with 550; this is the one refused
  // download expected below.
  EXPECT_EQ(Ask(client.get(), "RETR missing.bin").substr(0, 4), "550 ");

  const std::string text = Scrape();
  const Samples after = Parse(text);
  // How far a counter moved between the scrapes. A series absent before counts from 0, as a
  // labelled one may first appear when it is used; one absent afterwards fails the test and yields
  // -1.
  auto moved = [&](const std::string& series) {
    EXPECT_TRUE(after.count(series)) << series << "\n" << text;
    return after.count(series) ? after.at(series) - (before.count(series) ? before.at(series) : 0) : -1;
  };
  EXPECT_EQ(moved("strova2d_logins_total"), 1);
  EXPECT_EQ(moved(Refused("wrong_password")), 1);
  EXPECT_EQ(moved(Refused("unknown_id")), 1);
  EXPECT_EQ(moved(Refused("no_right")), 1);
  EXPECT_EQ(moved(Refused("limit")), 0);
  // Four passwords were sent: ann's wrong one, the one for nobody, bob's, and ann's right one.
  // Only the last is a login; the other three each move a different refusal reason by 1.
  EXPECT_EQ(moved(Command("PASS")), 4);
  EXPECT_EQ(moved(Command("LIST")), 1);
  // a.bin and missing.bin: a refused command counts as a command too, and has its duration
  // measured.
  EXPECT_EQ(moved(Command("RETR")), 2);
  EXPECT_EQ(moved(Command("STOR")), 1);
  EXPECT_EQ(moved(Transfers("download", "complete")), 1);
  EXPECT_EQ(moved(Transfers("download", "refused")), 1);
  EXPECT_EQ(moved(Transfers("upload", "complete")), 1);
  EXPECT_EQ(moved(Transfers("download", "cut")), 0);
  EXPECT_EQ(moved(Bytes("download")), static_cast<double>(download.size()));
  EXPECT_EQ(moved(Bytes("upload")), static_cast<double>(upload.size()));
  // These are client and no_right. The scrapes go to the metrics port and do not count here.
  EXPECT_EQ(moved("strova2d_connections_accepted_total"), 2);
  EXPECT_GT(moved("strova2d_db_statements_total"), 0);
  EXPECT_EQ(moved("strova2d_command_duration_seconds_count{command=\"RETR\"}"), 2);
  // From here on the values are gauges, read as they stand and not as differences.
  EXPECT_EQ(after.at("strova2d_transfers_running"), 0);
  EXPECT_EQ(after.at("strova2d_slots_capacity"), 2 * m_server->options().user_count);
  // Both clients are still connected, also the one whose login was refused, so at least two slots
  // are held.
  EXPECT_GE(after.at("strova2d_slots_in_use"), 2);
  EXPECT_GE(after.at("strova2d_connections{state=\"logged_in\"}"), 1);
  EXPECT_GE(after.at("strova2d_group_map_loads_total{result=\"succeeded\"}"), 1);
  // No member id and no path in a label.
  EXPECT_EQ(text.find("ann"), std::string::npos);
  EXPECT_EQ(text.find("a.bin"), std::string::npos);

  // promtool reads the scrape from standard input; its own output is shown when it objects.
  ProgramRun run;
  run.args = {kPromtool, "check", "metrics"};
  run.stdin_text = text;
  const ProgramResult check = RunProgram(run, m_scratch.path());
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  const HttpReply health = Health();
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "OK\n");
}

// The value of one series in a scrape, -1 when it is missing.
double Value(const Samples& samples, const std::string& series) {
  return samples.count(series) ? samples.at(series) : -1;
}

TEST_P(MetricsTest, ACutTransferAndARefusedConnectionAreCounted) {
  TestServerOptions options = Options();
  // Allows one connection that has not logged in per address. Ann's session does not stand in the
  // way of the later ones, because it has logged in and is then closed.
  options.before_login_per_address = 1;
  CreateServer(options);
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  WriteFile("big.bin", Pattern(8 << 20, 3));
  Launch();
  const Samples before = Parse(Scrape());

  // A download handed over, whose session then goes.
  auto client = Connect();
  ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
  // The test never opens the data connection that PASV prepared, so the transfer cannot finish and
  // stays running until the session goes.
  EXPECT_EQ(Ask(client.get(), "PASV").substr(0, 4), "227 ");
  EXPECT_EQ(Ask(client.get(), "RETR big.bin").substr(0, 4), "150 ");
  EXPECT_TRUE(Eventually([&] { return Value(Parse(Scrape()), "strova2d_transfers_running") == 1; }));
  client.reset();
  const std::string cut = Transfers("download", "cut");
  EXPECT_TRUE(Eventually([&] {
    // Both values come from one scrape, so the cut is counted and the transfer gone at the same
    // moment. The waiting is needed because the server notices the closed session in its own time.
    const Samples now = Parse(Scrape());
    return Value(now, cut) == Value(before, cut) + 1 && Value(now, "strova2d_transfers_running") == 0;
  })) << Scrape();

  // One connection before login from this address is all it may hold: a
  // second one is reset at accept.
  auto first = Connect();
  CCommandClient second(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
  // The result is not checked: the reset may arrive before or after the connect is seen to
  // succeed. The server's counter decides.
  second.Connect("127.0.0.1", m_server->port());
  const std::string refused = "strova2d_connections_refused_total{reason=\"limit\"}";
  EXPECT_TRUE(Eventually([&] { return Value(Parse(Scrape()), refused) == Value(before, refused) + 1; })) << Scrape();
}

TEST_P(MetricsTest, AConnectionThatFindsEverySlotTakenIsCountedRefused) {
  TestServerOptions options = Options();
  // The capacity is twice user_count, here 2 * 1 = 2, so two sessions fill the server.
  options.user_count = 1;  // two slots
  CreateServer(options);
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  Launch();
  const Samples before = Parse(Scrape());
  // One at a time: half the slots may be held before login.
  auto one = Connect();
  ASSERT_EQ(Login(one.get(), "ann", "pw").substr(0, 4), "230 ");
  auto two = Connect();
  ASSERT_EQ(Login(two.get(), "ann", "pw").substr(0, 4), "230 ");
  // Exactly 2 proves that the server is full before the third connection is tried; otherwise a
  // refusal could not be put down to the slots.
  EXPECT_EQ(Value(Parse(Scrape()), "strova2d_slots_in_use"), 2);
  CCommandClient third(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
  third.Connect("127.0.0.1", m_server->port());
  const std::string refused = "strova2d_connections_refused_total{reason=\"slots\"}";
  EXPECT_TRUE(Eventually([&] { return Value(Parse(Scrape()), refused) == Value(before, refused) + 1; })) << Scrape();
  EXPECT_EQ(Value(Parse(Scrape()), "strova2d_slots_capacity"), 2);
}

// An IPv6 metrics address serves there where the civetweb library can
// listen on IPv6; where it cannot (Debian builds it without), the start
// fails and says so, instead of a bind error that names nothing.
TEST(MetricsAddressTest, AnIPv6AddressServesThereOrFailsTheStartSayingWhy) {
  TestServerOptions options;
  options.metrics_host = "::1";
  TestServer server(options);
  const bool started = server.Start();
  // mg_check_feature returns 0 for a feature the library was built without, so the library itself
  // tells which outcome to expect.
  if (mg_check_feature(kCivetIPv6) == 0) {
    ASSERT_FALSE(started);
    EXPECT_NE(server.Log().find("metrics address [::1]:" + std::to_string(server.metrics_port()) +
                                ": the civetweb library of this system has no IPv6; give an IPv4 address"),
              std::string::npos)
        << server.Log();
    // The start must fail before the service announces itself, not after.
    EXPECT_EQ(server.process().Stdout().find("Service started."), std::string::npos);
    return;
  }
  ASSERT_TRUE(started) << server.error();
  const HttpReply health = HttpGet(server.metrics_port(), "/health", "::1");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "OK\n");
  EXPECT_EQ(HttpGet(server.metrics_port(), "/health").status, 0);  // not on IPv4
}

// The server on PostgreSQL through a proxy that can take the database away
// or make it hang.
class HealthTest : public TransferTest {
 protected:
  // The order matters: CreateServer settles the connection string, the proxy must be started
  // before its port can be written into that string, and the setting must be changed before Launch
  // reads it. False means that the test was skipped.
  bool LaunchThroughProxy() {
    CreateServer(Options(), DBTYPE_POSTGRESQL);
    // A skip raised inside CreateServer leaves only that function, so the caller has to look for
    // it and return as well.
    if (IsSkipped()) return false;
    std::smatch port;
    const std::string direct = ServerConnectionString();
    // The match points into `direct`, which therefore has to be a named string that outlives it.
    // With "Port=5432;" port[1] is "5432", where the proxy connects on; the server is given the
    // same string with the proxy's port in its place.
    EXPECT_TRUE(std::regex_search(direct, port, std::regex("Port=([0-9]+);")));
    m_proxy = std::make_unique<TcpProxy>(static_cast<uint16_t>(std::stoi(port[1])));
    EXPECT_TRUE(m_proxy->Start());
    m_server->instance().SetString("SOFTWARE\\Velmora\\Services\\Database", "ConnectionString",
                                   std::regex_replace(direct, std::regex("Port=[0-9]+;"),
                                                      "Port=" + std::to_string(m_proxy->port()) + ";"));
    Launch();
    return true;
  }
  HttpReply Health() { return HttpGet(m_server->metrics_port(), "/health"); }
  // Waits until /health answers `status`; the last body in *body.
  bool HealthBecomes(int status, std::string* body) {
    // The body is overwritten on each try, so after a timeout it still holds the last answer for
    // the failure message.
    return Eventually([&] {
      const HttpReply reply = Health();
      *body = reply.body;
      return reply.status == status;
    });
  }

  std::unique_ptr<TcpProxy> m_proxy;
};

// Two combinations instead of kAllPaths.
INSTANTIATE_TEST_SUITE_P(Modes, HealthTest, ::testing::Values(Path{false, false}, Path{true, true}), PathName);

// Takes one running server through two kinds of outage, told apart by the body of the 503, and
// expects 200 again after each without a restart. A healthy state is awaited before each outage,
// so that a 503 can only come from the step just taken.
TEST_P(HealthTest, FollowsTheDatabaseAsItGoesHangsAndComesBack) {
  if (!LaunchThroughProxy()) return;
  std::string body;
  ASSERT_TRUE(HealthBecomes(200, &body)) << body;
  EXPECT_EQ(body, "OK\n");

  m_proxy->Stop();
  ASSERT_TRUE(HealthBecomes(503, &body)) << body;
  EXPECT_TRUE(body.starts_with("the database fails: ")) << body;
  // The only line feed is the last character, so the database's error is reported as a single
  // line.
  EXPECT_EQ(body.find('\n'), body.size() - 1) << body;
  ASSERT_TRUE(m_proxy->Start());
  ASSERT_TRUE(HealthBecomes(200, &body)) << body;

  // Unlike Stop(), this makes the database hang instead of fail, so the health check has to give
  // up by its own time limit.
  m_proxy->Hold();
  {
    TcpProxyReleaser safety(m_proxy.get(), std::chrono::seconds(60));
    ASSERT_TRUE(HealthBecomes(503, &body)) << body;
    EXPECT_EQ(body, "the database does not answer within 1 s\n");
    // A probe still waiting does not hold up the next check.
    EXPECT_EQ(Health().status, 503);
    m_proxy->Release();
  }
  ASSERT_TRUE(HealthBecomes(200, &body)) << body;
}

}  // namespace
}  // namespace strova::e2e

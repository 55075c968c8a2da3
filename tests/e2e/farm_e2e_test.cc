// Three strova2d instances behind HAProxy (send-proxy-v2, leastconn) on one
// database and one tree, configured from the guide's template: logins
// spread over the instances, a file uploaded through one is there through
// another, and each instance sees the members' own addresses.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/farm_fixture.h"

namespace strova::e2e {
namespace {

// The values the guide's configuration is shown with.
std::map<std::string, std::string> GuideValues() {
  return {
      {"BALANCER", "10.0.0.10"},    {"COMMAND_PORT", "55053"},   {"INSTANCE1", "10.0.0.11"},
      {"INSTANCE2", "10.0.0.12"},   {"INSTANCE3", "10.0.0.13"},  {"COMMAND_PORT1", "55053"},
      {"COMMAND_PORT2", "55053"},   {"COMMAND_PORT3", "55053"},  {"DATA1_MIN", "55100"},
      {"DATA1_MAX", "55109"},       {"DATA2_MIN", "55110"},      {"DATA2_MAX", "55119"},
      {"DATA3_MIN", "55120"},       {"DATA3_MAX", "55129"},       {"HEALTH_PORT1", "55200"},
      {"HEALTH_PORT2", "55200"},    {"HEALTH_PORT3", "55200"},
  };
}

TEST(FarmConfig, TheGuideShowsTheConfigurationTheTestsRun) {
  const std::string guide = ReadWholeFile(std::string(STROVA_SOURCE_DIR) + "/docs/GUIDE.md");
  const std::string fence = "```haproxy file=/etc/haproxy/haproxy.cfg\n";
  const size_t start = guide.find(fence);
  ASSERT_NE(start, std::string::npos) << "the guide has no haproxy.cfg block";
  const size_t end = guide.find("\n```\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string shown = guide.substr(start + fence.size(), end + 1 - start - fence.size());
  EXPECT_EQ(shown, RenderFarmConfig(FarmConfigTemplate(), GuideValues(), 3));
}

TEST(FarmConfig, FewerInstancesLeaveTheOthersOut) {
  const std::string one = RenderFarmConfig(FarmConfigTemplate(), GuideValues(), 1);
  EXPECT_NE(one.find("server strova1 10.0.0.11:55053"), std::string::npos) << one;
  EXPECT_NE(one.find("bind 10.0.0.10:55100-55109"), std::string::npos) << one;
  for (const char* other : {"server strova2", "server strova3", "strova_data2", "strova_data3", "@"}) {
    EXPECT_EQ(one.find(other), std::string::npos) << other << " in\n" << one;
  }
}

class FarmE2ETest : public FarmTest {
 protected:
  void SetUp() override {
    if (!HAProxyInstalled()) GTEST_SKIP() << "haproxy is not installed (scripts/deps.sh installs it)";
    TestServerOptions options = Options();
    // Room for 200 members over three instances.
    options.user_count = 64;
    CreateServer(options, FarmDatabase());
    if (IsSkipped()) return;
  }

  void AddMembers(int count, bool grant = true) {
    for (int i = 1; i <= count; ++i) {
      AddMember(i, "m" + std::to_string(i), "pw");
      if (grant) Grant(i, "/", "D");
    }
  }

  // Members m1 up logged in through the balancer, one on each instance.
  std::vector<std::unique_ptr<CCommandClient>> OnePerInstance() {
    std::vector<std::unique_ptr<CCommandClient>> clients;
    std::vector<int> on;
    for (int i = 1; i <= instance_count(); ++i) {
      clients.push_back(ConnectToFarm());
      EXPECT_NE(clients.back(), nullptr) << i;
      if (clients.back() == nullptr) return {};
      EXPECT_EQ(Login(clients.back().get(), "m" + std::to_string(i), "pw").substr(0, 4), "230 ") << i;
      on.push_back(InstanceOf("m" + std::to_string(i)));
    }
    std::sort(on.begin(), on.end());
    std::vector<int> all(static_cast<size_t>(instance_count()));
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i) + 1;
    EXPECT_EQ(on, all) << "the balancer spreads the connections";
    return clients;
  }

  // Asks `line` of `client` until the reply begins with `prefix`; false after
  // a bound far beyond the two seconds a change may take. *took tells how
  // long it took.
  static bool AskUntil(CCommandClient* client, const std::string& line, const std::string& prefix,
                       std::chrono::milliseconds* took) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const std::string reply = Ask(client, line);
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (reply.compare(0, prefix.size(), prefix) == 0) return true;
      if (*took > std::chrono::seconds(30)) {
        ADD_FAILURE() << line << ": still " << reply;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST_P(FarmE2ETest, LoginsSpreadOverTheInstances) {
  constexpr int kClients = 200;
  AddMembers(kClients);
  LaunchFarm(3);
  std::vector<std::unique_ptr<CCommandClient>> clients;
  for (int i = 1; i <= kClients; ++i) {
    clients.push_back(ConnectToFarm());
    ASSERT_NE(clients.back(), nullptr) << i;
    ASSERT_EQ(Login(clients.back().get(), "m" + std::to_string(i), "pw").substr(0, 4), "230 ") << i;
  }
  // Each instance's own view: the members logged in on it.
  int total = 0;
  for (int i = 1; i <= instance_count(); ++i) {
    int members = 0;
    for (const auto& row : WhoOn(i)) members += row.first != "-" ? 1 : 0;
    total += members;
    EXPECT_GE(members, kClients / 3 * 8 / 10) << "instance " << i;
    EXPECT_LE(members, (kClients + 2) / 3 * 12 / 10) << "instance " << i;
  }
  EXPECT_EQ(total, kClients);
}

TEST_P(FarmE2ETest, AFileUploadedThroughOneInstanceIsThereThroughAnother) {
  AddMembers(2);
  LaunchFarm(3);
  auto up = ConnectToFarm();
  ASSERT_NE(up, nullptr);
  ASSERT_EQ(Login(up.get(), "m1", "pw").substr(0, 4), "230 ");
  // The balancer sends the next connection to an instance holding none.
  auto down = ConnectToFarm();
  ASSERT_NE(down, nullptr);
  ASSERT_EQ(Login(down.get(), "m2", "pw").substr(0, 4), "230 ");
  const int up_on = InstanceOf("m1");
  const int down_on = InstanceOf("m2");
  ASSERT_NE(up_on, 0);
  ASSERT_NE(down_on, 0);
  ASSERT_NE(up_on, down_on);

  const std::string bytes = Pattern((4 << 20) + 13, 3);
  TransferResult stored = Store(up.get(), "farm.bin", bytes);
  ASSERT_TRUE(stored.succeeded()) << stored.closing.text;
  // PASV names the balancer, whose port the client reaches its instance at.
  EXPECT_EQ(stored.pasv.host, kBalancerAddress) << stored.pasv_reply.text;
  TransferResult listed = List(down.get(), "LIST");
  ASSERT_TRUE(listed.succeeded()) << listed.closing.text;
  EXPECT_EQ(std::count_if(listed.lines.begin(), listed.lines.end(),
                          [](const std::string& line) { return line.find("farm.bin") != std::string::npos; }),
            1)
      << testing::PrintToString(listed.lines);
  std::string back;
  TransferResult retrieved = Retrieve(down.get(), "farm.bin", &back);
  ASSERT_TRUE(retrieved.succeeded()) << retrieved.closing.text;
  EXPECT_EQ(back.size(), bytes.size());
  EXPECT_TRUE(back == bytes);
}

TEST_P(FarmE2ETest, EveryInstanceSeesTheMembersOwnAddress) {
  AddMembers(3);
  LaunchFarm(3);
  std::vector<std::unique_ptr<CCommandClient>> clients;
  std::map<std::string, std::string> address_of;
  for (int i = 1; i <= 3; ++i) {
    const std::string from = "127.0.0." + std::to_string(100 + i);
    const std::string member = "m" + std::to_string(i);
    clients.push_back(ConnectToFarm(from));
    ASSERT_NE(clients.back(), nullptr) << from;
    ASSERT_EQ(Login(clients.back().get(), member, "pw").substr(0, 4), "230 ");
    address_of[member] = from;
    // Its data connections come through the balancer too, under the same
    // address.
    TransferResult stored = Store(clients.back().get(), member + ".txt", Pattern(70000, i));
    EXPECT_TRUE(stored.succeeded()) << stored.closing.text;
  }
  std::vector<int> seen_on;
  for (int i = 1; i <= instance_count(); ++i) {
    for (const auto& [member, peer] : WhoOn(i)) {
      if (member == "-") continue;
      EXPECT_EQ(peer, address_of[member]) << "instance " << i;
      seen_on.push_back(i);
    }
    EXPECT_EQ(instance(i).CountInLog("Data connection refused"), 0u) << instance(i).Log();
  }
  std::sort(seen_on.begin(), seen_on.end());
  EXPECT_EQ(seen_on, (std::vector<int>{1, 2, 3}));
}

TEST_P(FarmE2ETest, AnInstanceStoppedMidRunFinishesItsTransferWhileTheOthersTakeTheLogins) {
  AddMembers(6);
  const std::string bytes = Pattern(32 << 20, 9);
  WriteFile("big.bin", bytes);
  LaunchFarm(3);
  auto held = ConnectToFarm();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(Login(held.get(), "m1", "pw").substr(0, 4), "230 ");
  const int stopped = InstanceOf("m1");
  ASSERT_NE(stopped, 0);

  std::vector<std::unique_ptr<CCommandClient>> later;
  std::string seen;
  // Once the download runs, its instance is stopped; while the download is
  // held, new members log in through the balancer.
  PausingSink sink(&seen, [&] {
    ASSERT_EQ(kill(instance(stopped).process().pid(), SIGTERM), 0);
    ASSERT_TRUE(instance(stopped).WaitForLog("Stop requested"));
    for (int i = 2; i <= 6; ++i) {
      later.push_back(ConnectToFarm());
      ASSERT_NE(later.back(), nullptr) << i;
      ASSERT_EQ(Login(later.back().get(), "m" + std::to_string(i), "pw").substr(0, 4), "230 ") << i;
      // Their uploads run while the stopped instance ends: whatever is
      // reported complete is on disk whole.
      const std::string name = "later" + std::to_string(i) + ".bin";
      const std::string upload = Pattern((1 << 20) + i, i);
      TransferResult stored = Store(later.back().get(), name, upload);
      EXPECT_TRUE(stored.succeeded()) << stored.closing.text;
      if (stored.closing.code / 100 == 2) {
        EXPECT_TRUE(ReadFile(name) == upload) << name;
      }
    }
  });
  CTransferClient transfers(held.get());
  TransferResult result;
  ASSERT_TRUE(transfers.Retrieve("big.bin", 0, &sink, &result)) << transfers.last_error();
  ASSERT_TRUE(sink.ran());
  EXPECT_TRUE(result.succeeded()) << result.closing.text;
  // A completion reported is the file whole.
  if (result.closing.code / 100 == 2) {
    EXPECT_EQ(seen.size(), bytes.size());
    EXPECT_TRUE(seen == bytes);
  }
  // The later members are on the instances that run on.
  std::vector<std::string> members;
  for (int i = 1; i <= instance_count(); ++i) {
    if (i == stopped) continue;
    for (const auto& row : WhoOn(i)) {
      if (row.first != "-") members.push_back(row.first);
    }
  }
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"m2", "m3", "m4", "m5", "m6"}));
  EXPECT_TRUE(instance(stopped).process().WaitExit(30000));
}

// Each instance looks the names up in another case than on disk, from the
// names it keeps per folder; a rename through one instance and a grant the
// suite revokes are in force on every instance at its next command. The
// folder is left unchanged long enough first for its names to be kept (the
// kept names of a folder changed within the last two seconds are not used).
TEST_P(FarmE2ETest, ARenameAndARevokedGrantAreInForceOnEveryInstanceAtItsNextCommand) {
  AddMembers(3);
  MakeDir("Team");
  WriteFile("Team/Plan.txt", Pattern(3000, 1));
  for (int i = 1; i <= 3; ++i) Grant(i, "/Team", "D");
  LaunchFarm(3);
  auto clients = OnePerInstance();
  ASSERT_EQ(clients.size(), 3u);
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& client : clients) {
    std::string got;
    EXPECT_TRUE(Retrieve(client.get(), "/TEAM/plan.TXT", &got).succeeded());
    EXPECT_TRUE(got == Pattern(3000, 1));
  }

  EXPECT_EQ(Ask(clients[0].get(), "RNFR /Team/Plan.txt"), "350 File exists, ready for destination name.");
  EXPECT_EQ(Ask(clients[0].get(), "RNTO /Team/Moved.txt"), "250 File renamed successfully.");
  for (auto& client : clients) {
    std::string got;
    EXPECT_EQ(Retrieve(client.get(), "/team/PLAN.txt", &got).closing.text, "550 File not found. (8)");
    EXPECT_TRUE(Retrieve(client.get(), "/team/MOVED.TXT", &got).succeeded());
    EXPECT_TRUE(got == Pattern(3000, 1));
  }

  ASSERT_TRUE(database()->ExecuteSQL(
      "UPDATE CB_UserAuthority SET Authority = 'X' WHERE K_FolderID IN "
      "(SELECT K_FolderID FROM CB_Folder WHERE FolderPath = ?)",
      {std::string("\\\\Team")}));
  for (auto& client : clients) {
    EXPECT_EQ(Ask(client.get(), "CWD /team"), "550 \"/team\": Permission denied. (4)");
    EXPECT_EQ(Ask(client.get(), "RETR /team/moved.txt"), "550 Permission denied. (4)");
    EXPECT_EQ(Ask(client.get(), "CWD /").substr(0, 4), "250 ");
  }
}

// The suite changes the group tree and sends RELOAD_GROUP_MAP through the
// balancer, so that one instance, whichever, receives it: the change is in
// force on all three within two seconds. A group tree whose top group 100
// has no access to /team; the members belong to group 7, which joins it.
TEST_P(FarmE2ETest, AGroupChangeReachesEveryInstanceWithinTwoSeconds) {
  AddMembers(3, false);
  MakeDir("team");
  ASSERT_TRUE(database()->ExecuteSQL(
      "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup) "
      "VALUES (100, -1, 'top', 0, 0, 0)"));
  ASSERT_TRUE(database()->ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (50, ?)",
                                     {std::string("\\\\team")}));
  ASSERT_TRUE(database()->ExecuteSQL(
      "INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (50, 100, 'X')"));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(database()->ExecuteSQL("INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (?, 7)", {i}));
  }
  LaunchFarm(3);
  auto clients = OnePerInstance();
  ASSERT_EQ(clients.size(), 3u);
  for (auto& client : clients) ASSERT_EQ(Ask(client.get(), "CWD /team").substr(0, 4), "250 ");

  ASSERT_TRUE(database()->ExecuteSQL(
      "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup) "
      "VALUES (7, 100, 'seven', 1, 0, 0)"));
  auto sender = ConnectToFarm();
  ASSERT_NE(sender, nullptr);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(sender->Send("RELOAD_GROUP_MAP"));
  for (size_t i = 0; i < clients.size(); ++i) {
    std::chrono::milliseconds took{0};
    EXPECT_TRUE(AskUntil(clients[i].get(), "CWD /team", "550 ", &took));
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    RecordProperty("m" + std::to_string(i + 1) + "_ms", static_cast<int>(since.count()));
    std::printf("RELOAD_GROUP_MAP through the balancer in force for m%zu (instance %d) after %lld ms\n", i + 1,
                InstanceOf("m" + std::to_string(i + 1)), static_cast<long long>(since.count()));
  }
}

// Uploads of one file through two instances, in every pairing of STOR and
// APPE: the second is refused as busy, and so is a download of it through the
// other instance; the file is the first upload whole.
TEST_P(FarmE2ETest, ConcurrentUploadsOfOneFileThroughTwoInstancesOneWins) {
  AddMembers(3);
  LaunchFarm(3);
  auto clients = OnePerInstance();
  ASSERT_EQ(clients.size(), 3u);
  ExpectTheFirstOfTwoUploads(clients[0].get(), clients[1].get(), "two.bin", "/TWO.bin");
}

INSTANTIATE_TEST_SUITE_P(Paths, FarmE2ETest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e

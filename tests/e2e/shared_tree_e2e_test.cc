// Two strova2d instances serving one home directory from one database, as a
// farm behind a load balancer runs them: what a session changes through one
// is in force in the other at its next command (renames, new and deleted
// files and folders, in any spelling), one file's transfers through the two
// exclude each other as within one instance, a group change reaches the
// other instance whether it came through RELOAD_GROUP_MAP or the admin tool,
// and an instance that is stopped lets its running transfer finish while the
// other serves on.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace strova::e2e {
namespace {

using std::chrono::steady_clock;

constexpr char kBusy[] = "450 Can't access file. (7)";
constexpr char kNotFound[] = "550 File not found. (8)";
constexpr char kComplete[] = "226 Transfer complete.";
// A generous bound for what should take two seconds, for loaded machines.
constexpr auto kPropagationBound = std::chrono::seconds(30);
// Well beyond the sockets' buffers of a loopback connection whose reader
// has stopped.
constexpr size_t kDownloadSize = 24 * 1024 * 1024;

// The second instance of a farm: the fixture's server, and one more on the
// same database and home directory with the same path and mode.
class TwoInstancesTest : public TransferTest {
 protected:
  void TearDown() override {
    if (m_second) m_second->Stop();
    TransferTest::TearDown();
  }

  // Starts the fixture's server and the second instance.
  void LaunchBoth() {
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_second = std::make_unique<TestServer>(Options());
    ShareDatabaseAndHome(m_second.get());
    ASSERT_TRUE(m_second->Start()) << m_second->error();
  }

  // A client of `server` logged in as `id` (password id + "-pw").
  std::unique_ptr<CCommandClient> LoggedIn(TestServer* server, const std::string& id) {
    auto client = Connect(server);
    EXPECT_EQ(Login(client.get(), id, id + "-pw").substr(0, 4), "230 ") << id;
    return client;
  }

  // strova2-admin on the fixture's server's instance.
  ProgramResult Admin(const std::vector<std::string>& args) {
    ProgramRun run;
    run.args = {std::string(std::getenv("STROVA2D_BIN_DIR")) + "/admin/strova2-admin", "--instance",
                m_server->instance().dir()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    return RunProgram(run, m_scratch.path());
  }

  // Asks `line` of `client` until the reply begins with `prefix`; false after
  // kPropagationBound. *took tells how long it took.
  static bool AskUntil(CCommandClient* client, const std::string& line, const std::string& prefix,
                       std::chrono::milliseconds* took) {
    const auto start = steady_clock::now();
    for (;;) {
      const std::string reply = Ask(client, line);
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
      if (reply.compare(0, prefix.size(), prefix) == 0) return true;
      if (steady_clock::now() - start > kPropagationBound) {
        ADD_FAILURE() << line << ": still " << reply;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::unique_ptr<TestServer> m_second;
  TempDir m_scratch;
};

// Both instances read and write one tree.
class SharedTreeTest : public TwoInstancesTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    AddMemberAtRoot(1, "ann", "D");
    AddMemberAtRoot(2, "bob", "D");
    MakeDir("Team/Docs");
    WriteFile("Team/Plan.txt", Pattern(3000, 1));
    ASSERT_NO_FATAL_FAILURE(LaunchBoth());
    m_ann = LoggedIn(m_server.get(), "ann");
    m_bob = LoggedIn(m_second.get(), "bob");
  }

  std::string Fetch(CCommandClient* client, const std::string& path) {
    std::string bytes;
    TransferResult result = Retrieve(client, path, &bytes);
    return result.succeeded() ? bytes : result.closing.text;
  }

  std::unique_ptr<CCommandClient> m_ann;  // on the first instance
  std::unique_ptr<CCommandClient> m_bob;  // on the second
};

INSTANTIATE_TEST_SUITE_P(Paths, SharedTreeTest, ::testing::ValuesIn(kAllPaths), PathName);

// Bob's instance looks names up in another case than on disk, which it
// answers from the names it keeps per folder; every change through ann's
// instance is seen at bob's next command all the same. The folders are left
// unchanged long enough first for their names to be kept (the kept names of
// a folder changed within the last two seconds are not used).
TEST_P(SharedTreeTest, ChangesThroughOneInstanceAreSeenByTheOtherAtItsNextCommand) {
  const auto settled = steady_clock::now() + std::chrono::milliseconds(2500);
  while (steady_clock::now() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Fetch(m_bob.get(), "/TEAM/plan.TXT") == Pattern(3000, 1));
  EXPECT_EQ(Ask(m_bob.get(), "CWD /team/DOCS").substr(0, 4), "250 ");

  EXPECT_EQ(Ask(m_ann.get(), "RNFR /Team/Plan.txt"), "350 File exists, ready for destination name.");
  EXPECT_EQ(Ask(m_ann.get(), "RNTO /Team/Moved.txt"), "250 File renamed successfully.");
  EXPECT_EQ(Fetch(m_bob.get(), "/team/PLAN.txt"), kNotFound);
  EXPECT_TRUE(Fetch(m_bob.get(), "/team/MOVED.TXT") == Pattern(3000, 1));

  EXPECT_EQ(Store(m_ann.get(), "/Team/New.bin", Pattern(5000, 2)).closing.text, kComplete);
  EXPECT_TRUE(Fetch(m_bob.get(), "/TEAM/new.BIN") == Pattern(5000, 2));

  EXPECT_EQ(Ask(m_ann.get(), "DELE /Team/Moved.txt").substr(0, 4), "250 ");
  EXPECT_EQ(Fetch(m_bob.get(), "/team/moved.txt"), kNotFound);

  EXPECT_EQ(Ask(m_ann.get(), "RNFR /Team"), "350 Directory exists, ready for destination name.");
  EXPECT_EQ(Ask(m_ann.get(), "RNTO /Crew"), "250 file renamed successfully.");
  EXPECT_EQ(Ask(m_bob.get(), "CWD /TEAM").substr(0, 4), "550 ");
  EXPECT_EQ(Ask(m_bob.get(), "CWD /crew/docs").substr(0, 4), "250 ");
  EXPECT_EQ(Ask(m_ann.get(), "MKD /Crew/Docs/Inner").substr(0, 4), "250 ");
  EXPECT_EQ(Ask(m_bob.get(), "CWD /CREW/DOCS/inner").substr(0, 4), "250 ");
  EXPECT_EQ(Ask(m_ann.get(), "RMD /Crew/Docs/Inner").substr(0, 4), "250 ");
  EXPECT_EQ(Ask(m_bob.get(), "CWD /CREW/DOCS/inner").substr(0, 4), "550 ");
}

// Uploads of one file through the two instances, in every pairing of STOR
// and APPE: the second is refused as busy, and so is a download of it
// through the other instance; the file is the first upload whole.
TEST_P(SharedTreeTest, ConcurrentUploadsOfOneFileThroughTwoInstancesOneWins) {
  ExpectTheFirstOfTwoUploads(m_ann.get(), m_bob.get(), "Team/two.bin", "/team/TWO.bin");
}

// A download through one instance shares its file with downloads through the
// other, and keeps uploads through the other away.
TEST_P(SharedTreeTest, ADownloadThroughOneInstanceSharesItsFileAndKeepsUploadsAway) {
  const std::string big = Pattern(kDownloadSize, 6);
  WriteFile("big.bin", big);
  std::string mine;
  TransferResult result = RetrieveWhile(m_ann.get(), "/big.bin", &mine, [&] {
    EXPECT_EQ(Store(m_bob.get(), "/BIG.bin", "x").closing.text, kBusy);
    std::string theirs;
    EXPECT_TRUE(Retrieve(m_bob.get(), "/big.bin", &theirs).succeeded());
    EXPECT_TRUE(theirs == big) << theirs.size();
  });
  EXPECT_EQ(result.closing.text, kComplete);
  EXPECT_TRUE(mine == big) << mine.size();
  EXPECT_TRUE(ReadFile("big.bin") == big);
}

// An instance sent SIGTERM in the middle of a download: new connections go
// to the other instance, which serves the same file, while the running
// download completes whole before the stopped instance ends.
TEST_P(SharedTreeTest, AStoppedInstanceFinishesItsTransferWhileTheOtherServes) {
  const std::string big = Pattern(kDownloadSize, 7);
  WriteFile("big.bin", big);
  std::string mine;
  TransferResult result = RetrieveWhile(m_ann.get(), "/big.bin", &mine, [&] {
    ASSERT_EQ(kill(m_server->process().pid(), SIGTERM), 0);
    ASSERT_TRUE(m_server->WaitForLog("Stop requested")) << m_server->Log();
    CCommandClient late(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
    EXPECT_FALSE(late.Connect("127.0.0.1", m_server->port()));
    auto moved = LoggedIn(m_second.get(), "ann");
    std::string theirs;
    EXPECT_TRUE(Retrieve(moved.get(), "/big.bin", &theirs).succeeded());
    EXPECT_TRUE(theirs == big) << theirs.size();
    EXPECT_TRUE(m_server->process().Running());
  });
  EXPECT_EQ(result.closing.text, kComplete);
  EXPECT_TRUE(mine == big) << mine.size();
  ASSERT_TRUE(m_server->process().WaitExit(30000));
  EXPECT_EQ(m_server->process().exit_code(), 0);
  EXPECT_EQ(Ask(m_bob.get(), "SYST").substr(0, 4), "215 ");
}

// Group changes: a group tree whose top group 100 has no access to /team.
// Ann belongs to group 7, which is not in the tree yet; bob to none.
class SharedGroupsTest : public TwoInstancesTest {
 protected:
  void Build(DBType db) {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options(), db));
    if (IsSkipped()) return;
    AddMember(1, "ann", "ann-pw");
    AddMember(2, "bob", "bob-pw");
    MakeDir("team");
    ASSERT_TRUE(database()->ExecuteSQL(
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup) "
        "VALUES (100, -1, 'top', 0, 0, 0)"));
    ASSERT_TRUE(database()->ExecuteSQL(
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (50, ?)", {std::string("\\\\team")}));
    ASSERT_TRUE(database()->ExecuteSQL(
        "INSERT INTO CB_GroupAuthority (K_FolderID, K_GroupID, Authority) VALUES (50, 100, 'X')"));
    ASSERT_TRUE(database()->ExecuteSQL("INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (1, 7)"));
    ASSERT_NO_FATAL_FAILURE(LaunchBoth());
  }

  // The suite changes the tree and sends RELOAD_GROUP_MAP to the first
  // instance; then the admin tool adds a group bob is put in. Each change is
  // in force on the second instance within the bound; the time it took is
  // recorded.
  void ChangeThroughEither() {
    auto ann = LoggedIn(m_second.get(), "ann");
    auto bob = LoggedIn(m_second.get(), "bob");
    ASSERT_EQ(Ask(ann.get(), "CWD /team").substr(0, 4), "250 ");
    ASSERT_EQ(Ask(bob.get(), "CWD /team").substr(0, 4), "250 ");

    ASSERT_TRUE(database()->ExecuteSQL(
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, Position, IsGuestGroup) "
        "VALUES (7, 100, 'seven', 1, 0, 0)"));
    auto sender = Connect(m_server.get());
    ASSERT_TRUE(sender->Send("RELOAD_GROUP_MAP"));
    std::chrono::milliseconds took{0};
    EXPECT_TRUE(AskUntil(ann.get(), "CWD /team", "550 ", &took));
    RecordProperty("reload_command_ms", static_cast<int>(took.count()));
    std::printf("RELOAD_GROUP_MAP through one instance in force on the other after %lld ms\n",
                static_cast<long long>(took.count()));

    ProgramResult added = Admin({"group", "add", "sub", "--parent", "100"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    std::smatch key;
    ASSERT_TRUE(std::regex_search(added.out, key, std::regex("key ([0-9]+)"))) << added.out;
    ASSERT_TRUE(database()->ExecuteSQL("INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (2, ?)",
                                       {std::stoi(key[1].str())}));
    EXPECT_TRUE(AskUntil(bob.get(), "CWD /team", "550 ", &took));
    RecordProperty("admin_change_ms", static_cast<int>(took.count()));
    std::printf("strova2-admin group add in force on the instances after %lld ms\n",
                static_cast<long long>(took.count()));
    // Both instances.
    auto on_first = LoggedIn(m_server.get(), "bob");
    EXPECT_EQ(Ask(on_first.get(), "CWD /team").substr(0, 4), "550 ");
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, SharedGroupsTest, ::testing::Values(Path{false, false}), PathName);

TEST_P(SharedGroupsTest, GroupChangesReachTheOtherInstanceOnSQLite) {
  ASSERT_NO_FATAL_FAILURE(Build(DBTYPE_SQLITE));
  ChangeThroughEither();
}

TEST_P(SharedGroupsTest, GroupChangesReachTheOtherInstanceOnPostgreSQL) {
  ASSERT_NO_FATAL_FAILURE(Build(DBTYPE_POSTGRESQL));
  if (IsSkipped()) return;
  ChangeThroughEither();
}

}  // namespace
}  // namespace strova::e2e

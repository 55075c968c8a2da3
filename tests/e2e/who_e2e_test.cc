// strova2-admin who and kick against a running strova2d: the connections
// it lists, the connection a kick ends, and the control socket's guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/transfer_client.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace strova::e2e {
namespace {

class WhoTest : public TransferTest {
 protected:
  void SetUp() override {
    CreateServer(Options());
    AddMember(1, "ann", "pw");
    AddMember(2, "bob", "pw");
    Grant(1, "/", "D");
    Grant(2, "/", "D");
    MakeDir("docs");
    Launch();
  }

  ProgramResult Admin(const std::vector<std::string>& args) {
    ProgramRun run;
    run.args = {std::string(std::getenv("STROVA2D_BIN_DIR")) + "/admin/strova2-admin", "--instance",
                m_server->instance().dir()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    return RunProgram(run, m_scratch.path());
  }

  // The row of `who` whose member is `member`, or an empty row.
  std::vector<std::string> RowOf(const std::string& member) {
    ProgramResult who = Admin({"who"});
    EXPECT_EQ(who.exit_code, 0) << who.err;
    for (const auto& row : Rows(who.out)) {
      if (row.size() > 1 && row[1] == member) return row;
    }
    return {};
  }

  // The rows of `who` below its header, split at runs of blanks.
  static std::vector<std::vector<std::string>> Rows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> row;
      for (std::string word; words >> word;) row.push_back(word);
      rows.push_back(row);
    }
    return rows;
  }

  TempDir m_scratch;
};

TEST_P(WhoTest, ListsMembersAndConnectionsBeforeLogin) {
  auto ann = Connect();
  auto bob = Connect();
  auto stranger = Connect();
  ASSERT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");
  ASSERT_EQ(Login(bob.get(), "bob", "pw").substr(0, 4), "230 ");
  ASSERT_EQ(Ask(ann.get(), "CWD docs").substr(0, 4), "250 ");

  ProgramResult who = Admin({"who"});
  ASSERT_EQ(who.exit_code, 0) << who.err;
  EXPECT_EQ(who.out.substr(0, who.out.find('\n')).find("SLOT"), 0u) << who.out;
  std::map<std::string, std::string> directories;
  for (const auto& row : Rows(who.out)) {
    // slot, member, peer, since (date and time), directory, transfer
    ASSERT_EQ(row.size(), 7u) << who.out;
    EXPECT_EQ(row[6], "-") << who.out;
    EXPECT_EQ(row[2], "127.0.0.1") << who.out;
    directories[row[1]] = row[5];
  }
  EXPECT_EQ(directories, (std::map<std::string, std::string>{{"-", "/"}, {"ann", "/docs"}, {"bob", "/"}}))
      << who.out;
}

// A download held by its client shows with its size and, once the server
// has sent some of it, with the bytes done; the row is clear again after it.
TEST_P(WhoTest, ShowsARunningDownload) {
  const std::string bytes = Pattern(8 << 20);
  WriteFile("docs/big.bin", bytes);
  auto ann = Connect();
  ASSERT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");

  std::string seen;
  std::vector<std::string> during;
  PausingSink sink(&seen, [&] {
    // The server goes on until the socket buffers are full; its position
    // moves off the start meanwhile.
    for (int attempt = 0; attempt < 500; ++attempt) {
      during = RowOf("ann");
      if (during.size() >= 8 && during[6] == "RETR" && during[7] != "0") break;
    }
  });
  CTransferClient transfers(ann.get());
  TransferResult result;
  ASSERT_TRUE(transfers.Retrieve("docs/big.bin", 0, &sink, &result)) << transfers.last_error();
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(seen, bytes);
  // slot, member, peer, date, time, directory, RETR, done, unit, "of", 8.0, "MiB,", rate, unit
  ASSERT_EQ(during.size(), 14u) << testing::PrintToString(during);
  EXPECT_EQ(during[6], "RETR");
  EXPECT_NE(during[7], "0");
  EXPECT_EQ(during[9], "of");
  EXPECT_EQ(during[10], "8.0");
  EXPECT_EQ(during[11], "MiB,");

  const std::vector<std::string> after = RowOf("ann");
  ASSERT_EQ(after.size(), 7u) << testing::PrintToString(after);
  EXPECT_EQ(after[6], "-");
}

TEST_P(WhoTest, KickByMemberEndsItsConnection) {
  auto ann = Connect();
  auto bob = Connect();
  ASSERT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");
  ASSERT_EQ(Login(bob.get(), "bob", "pw").substr(0, 4), "230 ");

  ProgramResult kick = Admin({"kick", "ann"});
  ASSERT_EQ(kick.exit_code, 0) << kick.err;
  EXPECT_EQ(kick.out, "1 connection(s) closed\n");
  // ann's client sees its connection end; bob's goes on.
  CommandReply reply;
  EXPECT_FALSE(ann->ReadReply(&reply));
  EXPECT_EQ(Ask(bob.get(), "PWD").substr(0, 4), "257 ");
  EXPECT_TRUE(m_server->WaitForLog("Kicked: ClientID = "));
  EXPECT_NE(m_server->Log().find("peer = 127.0.0.1, by the control socket"), std::string::npos);

  ProgramResult who = Admin({"who"});
  ASSERT_EQ(who.exit_code, 0) << who.err;
  EXPECT_EQ(who.out.find("ann"), std::string::npos) << who.out;
}

TEST_P(WhoTest, KickBySlotEndsTheConnectionInIt) {
  auto ann = Connect();
  auto stranger = Connect();
  ASSERT_EQ(Login(ann.get(), "ann", "pw").substr(0, 4), "230 ");
  const std::vector<std::string> row = RowOf("-");
  ASSERT_FALSE(row.empty());

  ProgramResult kick = Admin({"kick", row[0]});
  ASSERT_EQ(kick.exit_code, 0) << kick.err;
  CommandReply reply;
  EXPECT_FALSE(stranger->ReadReply(&reply));
  EXPECT_EQ(Ask(ann.get(), "PWD").substr(0, 4), "257 ");
  EXPECT_TRUE(m_server->WaitForLog("Kicked: ClientID = " + row[0] + ", peer = 127.0.0.1"));
  EXPECT_TRUE(RowOf("-").empty());
}

TEST_P(WhoTest, KickOfNothingAnswersAnError) {
  for (const char* target : {"15", "99999", "nobody"}) {
    ProgramResult kick = Admin({"kick", target});
    EXPECT_EQ(kick.exit_code, 1) << target;
    EXPECT_NE(kick.err.find(target), std::string::npos) << kick.err;
  }
  EXPECT_NE(Admin({"kick", "15"}).err.find("no connection in slot 15"), std::string::npos);
}

TEST_P(WhoTest, SocketIsTheOwnersAloneAndGoesWithTheService) {
  const std::string path = m_server->instance().dir() + "/control.sock";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(m_server->Stop());
  EXPECT_NE(stat(path.c_str(), &st), 0);
  ProgramResult who = Admin({"who"});
  EXPECT_EQ(who.exit_code, 1);
  EXPECT_NE(who.err.find("the service is not running"), std::string::npos) << who.err;
}

INSTANTIATE_TEST_SUITE_P(Paths, WhoTest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e

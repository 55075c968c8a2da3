// Login and navigation against the real strova2d with an SQLite database, in
// encoded and in plain mode: the replies of USER, PASS, TYPE, PWD, CWD and
// CDUP, the path forms the server reports, the combining of member and group
// authority rows, and links inside the home directory that lead out of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/command_client.h"
#include "db/db_dialect.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/db/db_test_util.h"
#include "tests/e2e/reply_text.h"
#include "tests/e2e/test_server.h"
#include "tests/store/test_tree.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

using e2e::TestServer;
using e2e::TestServerOptions;

// Members of the test database, by key.
struct Member {
  int key;
  const char* id;
};
constexpr Member kAlice{1, "alice"};    // W on the root, X on /Secret
constexpr Member kBob{2, "bob"};        // D on /Secret
constexpr Member kBarred{3, "barred"};  // X on the root
constexpr Member kPlain{4, "plain"};    // no rows at all
// Members for the combining cases; each is in group kGroup.
constexpr Member kSameDepth{5, "samedepth"};    // user W /Team, group D /Team
constexpr Member kDeeperGroup{6, "deepgroup"};  // group D /Team/Docs, user W /Team
constexpr Member kGroupOnly{7, "grouponly"};    // group W /Team/Docs, group X /Team
constexpr Member kUserShort{8, "usershort"};    // user W /Team/Docs, group R /Team, group X root
constexpr Member kGroupShort{9, "groupshort"};  // user X root, group D /Team

std::string Password(const Member& m) { return std::string(m.id) + "-pw"; }

class LoginNavigationTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_TRUE(StartServer({})); }

  bool StartServer(TestServerOptions options) {
    options.plain_mode = GetParam();
    m_pServer = std::make_unique<TestServer>(options);
    e2e::TestInstance& instance = m_pServer->instance();
    const std::string home = instance.dir() + "/Home/";
    instance.SetString(e2e::kServiceKey, "Home Directory", home);
    m_tree.MakeDir("outside/inner");
    m_tree.WriteFile("outside/secret.txt", "secret");
    BuildTree(instance.dir());
    if (!BuildDatabase(instance.Path("BrelDB.db"))) return false;
    if (!m_pServer->Start()) {
      ADD_FAILURE() << m_pServer->error();
      return false;
    }
    return CCipherProcess::GetInstance()->SetKey(
        FormatCipherKeyText(m_pServer->cipher_key_value()));
  }

  void BuildTree(const std::string& dir) {
    auto make = [&](const std::string& rel) { std::filesystem::create_directories(dir + "/Home/" + rel); };
    make("Team/Docs");
    make("Secret");
    // Folders whose names differ only in case, as another program may make them.
    make("Reports/Only");
    make("reports/Lower");
    std::ofstream(dir + "/Home/report.txt") << "report";
    symlink((m_tree.path() + "/outside").c_str(), (dir + "/Home/link").c_str());
    symlink("../../outside", (dir + "/Home/Team/up").c_str());
  }

  bool BuildDatabase(const std::string& file) {
    CDBLogic db;
    db.SetConnectionString(SqliteConnectionString(file));
    db.SetDBType(DBTYPE_SQLITE);
    if (!CreateSchema(&db)) return false;
    const Member members[] = {kAlice, kBob, kBarred, kPlain, kSameDepth,
                              kDeeperGroup, kGroupOnly, kUserShort, kGroupShort};
    for (const Member& m : members) {
      if (!db.ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (" +
                         std::to_string(m.key) + ", '" + m.id + "', '" + Password(m) + "')")) {
        return false;
      }
    }
    const char* statements[] = {
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')",
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (2, '\\\\Team')",
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (3, '\\\\Team\\\\Docs')",
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (4, '\\\\Secret')",
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName) VALUES (10, 0, 'Top')",
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth) VALUES (11, 10, 'Sub', 1)",
        // alice: W on the root, X on /Secret; bob: D on /Secret; barred: X on the root.
        "INSERT INTO CB_UserAuthority VALUES (1, 1, 'W')",
        "INSERT INTO CB_UserAuthority VALUES (4, 1, 'x')",
        "INSERT INTO CB_UserAuthority VALUES (4, 2, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (1, 3, 'X')",
        // Combining cases. The groups: 20 .. 24, each below group 11 (and so 10).
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth) VALUES (20, 11, 'g5', 2)",
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth) VALUES (21, 11, 'g6', 2)",
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth) VALUES (22, 11, 'g7', 2)",
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth) VALUES (23, 11, 'g8', 2)",
        "INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth) VALUES (24, 11, 'g9', 2)",
        "INSERT INTO CD_RELATION VALUES (5, 20)",
        "INSERT INTO CD_RELATION VALUES (6, 21)",
        "INSERT INTO CD_RELATION VALUES (7, 22)",
        "INSERT INTO CD_RELATION VALUES (8, 23)",
        "INSERT INTO CD_RELATION VALUES (9, 24)",
        "INSERT INTO CB_UserAuthority VALUES (2, 5, 'W')",
        "INSERT INTO CB_GroupAuthority VALUES (2, 20, 'D')",
        "INSERT INTO CB_GroupAuthority VALUES (3, 21, 'D')",
        "INSERT INTO CB_UserAuthority VALUES (2, 6, 'W')",
        "INSERT INTO CB_GroupAuthority VALUES (3, 22, 'W')",
        "INSERT INTO CB_GroupAuthority VALUES (2, 22, 'X')",
        "INSERT INTO CB_UserAuthority VALUES (3, 8, 'W')",
        "INSERT INTO CB_GroupAuthority VALUES (2, 23, 'R')",
        "INSERT INTO CB_GroupAuthority VALUES (1, 23, 'X')",
        "INSERT INTO CB_UserAuthority VALUES (1, 9, 'X')",
        "INSERT INTO CB_GroupAuthority VALUES (2, 24, 'D')",
    };
    for (const char* sql : statements) {
      if (!db.ExecuteSQL(sql)) {
        ADD_FAILURE() << sql;
        return false;
      }
    }
    return true;
  }

  std::unique_ptr<CCommandClient> Connect() {
    auto client = std::make_unique<CCommandClient>(GetParam() ? ChannelMode::kPlain
                                                              : ChannelMode::kEncoded);
    EXPECT_TRUE(client->Connect("127.0.0.1", m_pServer->port())) << client->last_error();
    return client;
  }

  // The reply text to one command line.
  static std::string Ask(CCommandClient* client, const std::string& line) {
    return e2e::ReplyText(client, line);
  }

  // Sends each line in turn and expects its reply.
  struct Exchange {
    const char* line;
    const char* reply;
  };
  static void ExpectReplies(CCommandClient* client, std::initializer_list<Exchange> exchanges) {
    for (const Exchange& e : exchanges) EXPECT_EQ(Ask(client, e.line), e.reply) << e.line;
  }

  static std::string Login(CCommandClient* client, const Member& m) {
    Ask(client, std::string("USER ") + m.id);
    return Ask(client, "PASS " + Password(m));
  }

  TestTree m_tree;
  std::unique_ptr<TestServer> m_pServer;
};

TEST_P(LoginNavigationTest, LoginReplies) {
  auto c = Connect();
  EXPECT_EQ(Ask(c.get(), "PASS x"), "503 Login with USER first. (2)");
  EXPECT_EQ(Ask(c.get(), "USER"), "331 Password required for ");
  EXPECT_EQ(Ask(c.get(), "PASS x"), "503 Login with USER first. (2)");
  EXPECT_EQ(Ask(c.get(), "USER nobody"), "331 Password required for nobody");
  EXPECT_EQ(Ask(c.get(), "PASS x"), "530 Not logged in, user not found! (24)");
  EXPECT_EQ(Ask(c.get(), "USER alice"), "331 Password required for alice");
  EXPECT_EQ(Ask(c.get(), "PASS wrong"), "530 Not logged in, user or password incorrect! (3)");
  EXPECT_EQ(Ask(c.get(), "PASS ALICE-PW"), "530 Not logged in, user or password incorrect! (3)");
  EXPECT_EQ(Ask(c.get(), "TYPE I"), "530 Not logged in. (3)");
  EXPECT_EQ(Ask(c.get(), "PWD"), "530 Not logged in. (3)");
  EXPECT_EQ(Ask(c.get(), "CWD Team"), "530 Not logged in. (3)");
  EXPECT_EQ(Ask(c.get(), "CDUP"), "530 Not logged in. (3)");

  CommandReply reply;
  ASSERT_TRUE(c->Command("PASS alice-pw", &reply));
  EXPECT_EQ(reply.text, "230 User successfully logged in. (\"/\" : W)");
  if (GetParam()) {
    EXPECT_EQ(reply.wire, "230 User successfully logged in. (\"/\" : W)\r\n" + std::string(1, '\0'));
  }
  EXPECT_TRUE(m_pServer->WaitForLog("ClientID = alice Login. "));
  EXPECT_EQ(Ask(c.get(), "SYST"), "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.");
  EXPECT_EQ(Ask(c.get(), "NOOP"), "502 Command not implemented. (1)");
  EXPECT_EQ(Ask(c.get(), "QUIT"), "502 Command not implemented. (1)");
  EXPECT_EQ(Ask(c.get(), "XCUP"), "502 Command not implemented. (1)");
  EXPECT_EQ(Ask(c.get(), "PWD"), "257 \"/\" is current directory.");

  // A slot's next connection starts without user id.
  c.reset();
  auto next = Connect();
  EXPECT_EQ(Ask(next.get(), "PASS alice-pw"), "503 Login with USER first. (2)");
  EXPECT_EQ(Login(next.get(), kPlain), "230 User successfully logged in. (\"/\" : R)");
}

TEST_P(LoginNavigationTest, RefusedPasswordsAreLoggedSlowedAndEndTheConnectionAtTheFifth) {
  auto c = Connect();
  EXPECT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  EXPECT_EQ(Ask(c.get(), "USER bob"), "331 Password required for bob");
  EXPECT_EQ(Ask(c.get(), "PASS wrong"), "530 Not logged in, user or password incorrect! (3)");
  // Still alice's session, with alice's rights.
  EXPECT_EQ(Ask(c.get(), "CWD Secret"), "550 \"Secret\": Permission denied. (4)");
  EXPECT_TRUE(m_pServer->WaitForLog("Login refused: ClientID = bob, address = 127.0.0.1"));
  // A command sent right behind a refused PASS is answered after it.
  ASSERT_TRUE(c->Send("USER nobody"));
  ASSERT_TRUE(c->Send("PASS x"));
  ASSERT_TRUE(c->Send("SYST"));
  CommandReply reply;
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "331 Password required for nobody");
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "530 Not logged in, user not found! (24)");
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.");
  // The user id is alice's again, so these check alice's password.
  EXPECT_EQ(Ask(c.get(), "PASS wrong"), "530 Not logged in, user or password incorrect! (3)");
  EXPECT_EQ(Ask(c.get(), "PASS wrong"), "530 Not logged in, user or password incorrect! (3)");
  // The fifth is answered, then the connection ends: the sixth finds it gone.
  EXPECT_EQ(Ask(c.get(), "PASS wrong"), "530 Not logged in, user or password incorrect! (3)");
  EXPECT_EQ(Ask(c.get(), "PASS wrong").substr(0, 10), "(no reply:");
  c.reset();
  // The close line names the member the session was logged in as.
  EXPECT_TRUE(m_pServer->WaitForLog("(CSlimIOCommandSocket::CloseClient) ClientID = alice"));
}

// A guesser that logs in as itself between its guesses, as the member's
// other connections and its own logins do not reset what was counted against
// the guessed member id: past the few free refusals, the next check of that id
// waits, on every connection, and the guessing connection runs nothing of
// what it pipelined behind a refused PASS until its delay is over.
TEST_P(LoginNavigationTest, GuessesAtOneMemberAreHeldBackAcrossConnectionsAndOwnLogins) {
  const std::string refused = "530 Not logged in, user or password incorrect! (3)";
  // Six refusals of alice at once on six connections: the free ones and the
  // first that puts her next check off (2 s).
  std::vector<std::unique_ptr<CCommandClient>> guessers;
  for (int i = 0; i < 6; ++i) {
    guessers.push_back(Connect());
    ASSERT_TRUE(guessers.back()->Send("USER alice"));
    ASSERT_TRUE(guessers.back()->Send("PASS guess" + std::to_string(i)));
  }
  CommandReply reply;
  for (auto& g : guessers) {
    ASSERT_TRUE(g->ReadReply(&reply));
    EXPECT_EQ(reply.text, "331 Password required for alice");
    ASSERT_TRUE(g->ReadReply(&reply));
    EXPECT_EQ(reply.text, refused);
  }
  EXPECT_TRUE(m_pServer->WaitForLog("Login refused: ClientID = alice, address = 127.0.0.1, refused = 1"));

  // The pipelined loop: a guess, the guesser's own login, another guess. The
  // seventh refusal puts alice's next check off 4 s, and holds this
  // connection as long.
  auto c = Connect();
  for (const char* line : {"USER alice", "PASS guess6", "USER bob", "PASS bob-pw", "PWD",
                           "USER alice", "PASS guess7"}) {
    ASSERT_TRUE(c->Send(line));
  }
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "331 Password required for alice");
  // Meanwhile a member from another address logs in at once.
  CCommandClient other(GetParam() ? ChannelMode::kPlain : ChannelMode::kEncoded);
  other.socket().set_local_address("127.0.0.2");
  ASSERT_TRUE(other.Connect("127.0.0.1", m_pServer->port())) << other.last_error();
  EXPECT_EQ(Login(&other, kPlain), "230 User successfully logged in. (\"/\" : R)");
  EXPECT_TRUE(m_pServer->WaitForLog("ClientID = plain Login. "));

  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, refused);
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "331 Password required for bob");
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "230 User successfully logged in. (\"/\" : R)");
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "257 \"/\" is current directory.");
  ASSERT_TRUE(c->ReadReply(&reply));
  EXPECT_EQ(reply.text, "331 Password required for alice");
  // bob's login ran only once the refused PASS ahead of it had its answer:
  // after the other member's login.
  const std::string log = m_pServer->Log();
  const size_t other_login = log.find("ClientID = plain Login. ");
  const size_t own_login = log.find("ClientID = bob Login. ");
  ASSERT_NE(own_login, std::string::npos);
  EXPECT_LT(other_login, own_login);
  // bob's login did not clear alice's count: the eighth guess counts as such
  // (its answer waits 8 s; the test does not wait for it).
  EXPECT_TRUE(m_pServer->WaitForLog("Login refused: ClientID = alice, address = 127.0.0.1, refused = 8"));
}

TEST_P(LoginNavigationTest, TypeReplies) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  EXPECT_EQ(Ask(c.get(), "TYPE i"), "200 Type set to I");
  EXPECT_EQ(Ask(c.get(), "TYPE A"), "200 Type set to A");
  EXPECT_EQ(Ask(c.get(), "TYPE ascii"), "200 Type set to ASCII");
  EXPECT_EQ(Ask(c.get(), "TYPE E"),
            "501 Parameters invalid. Must be I for binary and A for ASCII type.");
  EXPECT_EQ(Ask(c.get(), "TYPE"), "501 Syntax error in parameters or arguments. (16)");
}

TEST_P(LoginNavigationTest, NoAccessAtTheCurrentFolderRefusesTheLogin) {
  auto c = Connect();
  EXPECT_EQ(Login(c.get(), kBarred), "530 Not logged in, Permission denied. (21)");
  EXPECT_EQ(Ask(c.get(), "PWD"), "530 Not logged in. (3)");
  // Logged in elsewhere first, the same member is let in where it has rights.
  ASSERT_EQ(Login(c.get(), kBob), "230 User successfully logged in. (\"/\" : R)");
  ASSERT_EQ(Ask(c.get(), "CWD secret"), "250 \"/secret\": is current directory.");
  EXPECT_EQ(Login(c.get(), kAlice), "530 Not logged in, Permission denied. (21)");
  // The refused login left bob's session as it was, member key included:
  // alice may not reach /secret.
  EXPECT_EQ(Ask(c.get(), "PWD"), "257 \"/secret\" is current directory.");
  EXPECT_EQ(Ask(c.get(), "CWD /"), "250 \"/\": is current directory.");
  EXPECT_EQ(Ask(c.get(), "CWD Secret"), "250 \"/secret\": is current directory.");
  EXPECT_EQ(Login(c.get(), kBob), "230 User successfully logged in. (\"/secret\" : D)");
}

TEST_P(LoginNavigationTest, AWrongPasswordOfASecondMemberKeepsTheFirstLogin) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  EXPECT_EQ(Ask(c.get(), "USER bob"), "331 Password required for bob");
  EXPECT_EQ(Ask(c.get(), "PASS wrong"), "530 Not logged in, user or password incorrect! (3)");
  // Still alice: X on /Secret, where bob could go.
  EXPECT_EQ(Ask(c.get(), "CWD Secret"), "550 \"Secret\": Permission denied. (4)");
  EXPECT_EQ(Ask(c.get(), "PWD"), "257 \"/\" is current directory.");
}

TEST_P(LoginNavigationTest, ChangesDirectory) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  ExpectReplies(c.get(), {
      {"CWD", "250 \"/\": is current directory."},
      {"CDUP", "250 \"/\": is current directory."},
      {"CWD ..", "250 \"/\": is current directory."},
      {"CWD Team/Docs", "250 \"/team/docs\": is current directory."},
      {"PWD", "257 \"/team/docs\" is current directory."},
      {"XPWD", "257 \"/team/docs\" is current directory."},
      {"CDUP", "250 \"/team\": is current directory."},
      {"CWD DOCS", "250 \"/team/docs\": is current directory."},
      {"CWD ../../..", "250 \"/\": is current directory."},
      {"CWD ./team//docs/", "250 \"/team/docs\": is current directory."},
      {"CWD \\TEAM\\docs", "250 \"/team/docs\": is current directory."},
      {"CWD /.team./..docs..", "250 \"/team/docs\": is current directory."},
      {"CWD /Missing/Thing", "550 \"/Missing/Thing\": Directory not found. (5)"},
      {"CWD   No Such  ", "550 \"No Such\": Directory not found. (5)"},
      {"PWD", "257 \"/team/docs\" is current directory."},
      {"CWD /report.txt/x", "550 \"/report.txt/x\": Directory not found. (5)"},
      {"CWD /Report.TXT", "250 \"/report.txt\": is current directory."},
      {"CWD sub", "550 \"sub\": Directory not found. (5)"},
      {"CWD /Secret", "550 \"/Secret\": Permission denied. (4)"},
      {"PWD", "257 \"/report.txt\" is current directory."},
  });
}

// The current directory is shown in lower case but stays the folder entered:
// with "Reports" and "reports" side by side, "Only" lies in the first only.
TEST_P(LoginNavigationTest, TheCurrentDirectoryIsTheFolderEnteredNotItsLowerCaseTwin) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  ExpectReplies(c.get(), {
      {"CWD /Reports", "250 \"/reports\": is current directory."},
      {"PWD", "257 \"/reports\" is current directory."},
      {"CWD Lower", "550 \"Lower\": Directory not found. (5)"},
      {"CWD Only", "250 \"/reports/only\": is current directory."},
      {"CWD ..", "250 \"/reports\": is current directory."},
      {"CWD only", "250 \"/reports/only\": is current directory."},
      {"CDUP", "250 \"/reports\": is current directory."},
      {"CWD /reports", "250 \"/reports\": is current directory."},
      {"CWD Lower", "250 \"/reports/lower\": is current directory."},
      {"CWD ../../Reports/Only", "250 \"/reports/only\": is current directory."},
      {"CWD ..", "250 \"/reports\": is current directory."},
      {"CWD Lower", "550 \"Lower\": Directory not found. (5)"},
      // A login there checks the folder entered, not its lower-case twin.
      {"CWD Only", "250 \"/reports/only\": is current directory."},
      {"USER alice", "331 Password required for alice"},
      {"PASS alice-pw", "230 User successfully logged in. (\"/reports/only\" : W)"},
  });
}

TEST_P(LoginNavigationTest, LinksLeadingOutOfTheHomeAreNeverFollowed) {
  auto c = Connect();
  ASSERT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  const char* paths[] = {"link", "/LINK", "link/inner", "/link/", "team/up", "/Team/UP/inner",
                         "/team/up/..", "\\link\\inner", "/./link/../link"};
  for (const char* path : paths) {
    EXPECT_EQ(Ask(c.get(), std::string("CWD ") + path),
              "550 \"" + std::string(path) + "\": Directory not found. (5)");
  }
  EXPECT_EQ(Ask(c.get(), "PWD"), "257 \"/\" is current directory.");
}

TEST_P(LoginNavigationTest, CombinesMemberAndGroupRows) {
  auto c = Connect();
  // Each member logs in at a folder reached as alice (W on the root); the
  // login reply shows the member's authority there.
  auto at = [&](const char* dir, const Member& m) {
    Login(c.get(), kAlice);
    std::string cwd = Ask(c.get(), std::string("CWD ") + dir);
    if (cwd.rfind("250", 0) != 0) return cwd;
    return Login(c.get(), m);
  };
  EXPECT_EQ(at("/", kPlain), "230 User successfully logged in. (\"/\" : R)");
  EXPECT_EQ(at("/team", kSameDepth), "230 User successfully logged in. (\"/team\" : W)");
  EXPECT_EQ(at("/team/docs", kDeeperGroup), "230 User successfully logged in. (\"/team/docs\" : D)");
  EXPECT_EQ(at("/team", kDeeperGroup), "230 User successfully logged in. (\"/team\" : W)");
  EXPECT_EQ(at("/team/docs", kGroupOnly), "530 Not logged in, Permission denied. (21)");
  EXPECT_EQ(at("/team/docs", kUserShort), "230 User successfully logged in. (\"/team/docs\" : W)");
  EXPECT_EQ(at("/team", kUserShort), "530 Not logged in, Permission denied. (21)");
  EXPECT_EQ(at("/team", kGroupShort), "230 User successfully logged in. (\"/team\" : D)");
  EXPECT_EQ(at("/", kGroupShort), "530 Not logged in, Permission denied. (21)");
}

INSTANTIATE_TEST_SUITE_P(Modes, LoginNavigationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Plain" : "Encoded";
                         });

class UseStrovaOffTest : public LoginNavigationTest {
 protected:
  void SetUp() override {
    TestServerOptions options;
    options.use_strova = 0;
    ASSERT_TRUE(StartServer(options));
  }
};

TEST_P(UseStrovaOffTest, EveryPassIsRefused) {
  auto c = Connect();
  EXPECT_EQ(Ask(c.get(), "PASS x"), "530 Not logged in, Strova2 is not available. (23)");
  EXPECT_EQ(Login(c.get(), kAlice), "530 Not logged in, Strova2 is not available. (23)");
  EXPECT_EQ(Ask(c.get(), "PWD"), "530 Not logged in. (3)");
}

INSTANTIATE_TEST_SUITE_P(Modes, UseStrovaOffTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Plain" : "Encoded";
                         });

// The service's own slot count, so that one address alone could take them all.
class IdleFloodTest : public LoginNavigationTest {
 protected:
  void SetUp() override {
    TestServerOptions options;
    options.user_count = 70;
    ASSERT_TRUE(StartServer(options));
  }
};

TEST_P(IdleFloodTest, IdleConnectionsFromOneAddressLeaveAMembersLoginWorking) {
  // 200 connections from 127.0.0.2 that never log in: more than every slot.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(m_pServer->port());
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
      connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    idle.push_back(fd);
  }
  EXPECT_TRUE(m_pServer->WaitForLog("Too many connections before login from 127.0.0.2"));
  auto c = Connect();
  EXPECT_EQ(Login(c.get(), kAlice), "230 User successfully logged in. (\"/\" : W)");
  for (int fd : idle) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleFloodTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Plain" : "Encoded";
                         });

}  // namespace
}  // namespace strova

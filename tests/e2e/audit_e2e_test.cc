// The audit trail of the real strova2d over both data paths in both modes:
// one line per file operation and login with the member, the peer, the
// virtual path, the bytes of a transfer and the result; a file of the
// owner's alone that follows a rotation on SIGHUP without losing a line;
// client text escaped so that no path can end or fake a line.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"
#include "wire/packet_buffer.h"

namespace strova::e2e {
namespace {

// Drives a running strova2d as a client and then compares its audit file with the lines the
// session should have left. SetUp prepares members and files but does not start the server, so a
// test can still add files or change settings before it calls Launch(). Expected lines come from
// Line(), and comparing whole vectors checks content, order and the absence of extra lines at
// once. The rotation tests also signal the server process, and use the reload message below in its
// log to know when it has handled SIGHUP.
constexpr char kReloadLine[] = "SIGHUP: ServerInfo.ini is read again and the group version checked";

// The line of one command by ann from loopback, without its time field.
std::string Line(const std::string& member, const std::string& command, const std::string& rest) {
  // The result starts after the time field, and the caller's rest must bring the closing brace.
  // Nothing is escaped here, so a caller with special characters passes them as they stand in the
  // file.
  return "\"member\":\"" + member + "\",\"peer\":\"127.0.0.1\",\"command\":\"" + command + "\"," + rest;
}

// ann may do everything at the root, bob only read.
class AuditTest : public TransferTest {
 protected:
  // The 3000 bytes of docs/a.txt are what the byte count of the resumed download in the scripted
  // session is worked out from.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    AddMemberAtRoot(1, "ann", "D");
    AddMemberAtRoot(2, "bob", "R");
    MakeDir("docs");
    WriteFile("docs/a.txt", Pattern(3000));
  }

  // Sends SIGHUP and waits until the service has handled it.
  void Reload() {
    // Counted before the signal goes out: the log may already hold reload lines, and only one more
    // than this count proves that this SIGHUP was handled. Counting afterwards could include the
    // new line and wait for one that never comes.
    const size_t before = m_server->CountInLog(kReloadLine);
    ASSERT_EQ(kill(m_server->process().pid(), SIGHUP), 0);
    ASSERT_TRUE(m_server->WaitForLog(kReloadLine, before + 1));
  }
};

TEST_P(AuditTest, AScriptedSessionLeavesOneLinePerOperationWithItsMemberAndResult) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = Connect();
  // The failed and the successful login share one connection, and each leaves its own PASS line.
  ASSERT_EQ(Login(ann.get(), "ann", "wrong"), "530 Not logged in, user or password incorrect! (3)");
  ASSERT_EQ(Login(ann.get(), "ann", "ann-pw"), "230 User successfully logged in. (\"/\" : D)");
  // From here relative names resolve against /docs, while the audit lines must show the full
  // virtual path.
  ASSERT_EQ(Ask(ann.get(), "CWD docs"), "250 \"/docs\": is current directory.");
  // Listings and navigation are no file operations.
  EXPECT_EQ(List(ann.get(), "LIST").closing.text, "226 LIST command successful.");
  std::string bytes;
  // Starts at offset 1000 of the 3000-byte file, so the audit line must say 2000, the bytes sent
  // and not the file's size.
  EXPECT_EQ(Retrieve(ann.get(), "a.txt", &bytes, 1000).closing.text, "226 Transfer complete.");
  EXPECT_EQ(Store(ann.get(), "up.txt", Pattern(1000, 1)).closing.text, "226 Transfer complete.");
  // The last argument turns the upload into an APPE. Its line counts the 500 bytes of this
  // transfer, not the 1500 the file then holds.
  EXPECT_EQ(Store(ann.get(), "up.txt", Pattern(500, 2), true).closing.text, "226 Transfer complete.");
  // A transfer refused before it starts has no bytes field in its line, unlike one that moved 0
  // bytes.
  EXPECT_EQ(Retrieve(ann.get(), "missing.txt", &bytes).closing.text, "550 File not found. (8)");
  // An accepted RNFR leaves no line of its own; the RNTO that completes the rename records both
  // names, as path and to.
  EXPECT_EQ(Ask(ann.get(), "RNFR up.txt"), "350 File exists, ready for destination name.");
  EXPECT_EQ(Ask(ann.get(), "RNTO \"/moved.txt\""), "250 File renamed successfully.");
  // Climbs out of /docs, so the line must name the resolved /made and not the text the client
  // sent.
  EXPECT_EQ(Ask(ann.get(), "MKD ../made"), "250 Directory created successfully.");
  EXPECT_EQ(Ask(ann.get(), "RMD /made"), "250 Directory deleted successfully.");
  EXPECT_EQ(Ask(ann.get(), "DELE /moved.txt"), "250 File \"/moved.txt\" was deleted successfully.");
  auto bob = LoggedIn("bob");
  EXPECT_EQ(Ask(bob.get(), "DELE /docs/a.txt"), "550 Permission denied. (4)");
  EXPECT_EQ(Ask(bob.get(), "DLD /docs"), "550 Permission denied. (4)");
  EXPECT_EQ(Ask(bob.get(), "RNFR /docs/a.txt"), "550 Permission denied. (4)");
  // The refused RNFR before it left no source name, so this line has an empty path and only its
  // target in to.
  EXPECT_EQ(Ask(bob.get(), "RNTO /docs/b.txt"), "503 Bad sequence of commands! (19)");

  // Fifteen lines, in the order of the commands. CWD, LIST and the accepted RNFR are missing on
  // purpose, and an extra line for one of them would fail the comparison.
  const std::vector<std::string> expected = {
      Line("ann", "PASS", "\"path\":\"\",\"result\":\"refused\",\"code\":530}"),
      Line("ann", "PASS", "\"path\":\"\",\"result\":\"ok\",\"code\":230}"),
      Line("ann", "RETR", "\"path\":\"/docs/a.txt\",\"bytes\":2000,\"result\":\"ok\",\"code\":226}"),
      Line("ann", "STOR", "\"path\":\"/docs/up.txt\",\"bytes\":1000,\"result\":\"ok\",\"code\":226}"),
      Line("ann", "APPE", "\"path\":\"/docs/up.txt\",\"bytes\":500,\"result\":\"ok\",\"code\":226}"),
      Line("ann", "RETR", "\"path\":\"/docs/missing.txt\",\"result\":\"refused\",\"code\":550}"),
      Line("ann", "RNTO", "\"path\":\"/docs/up.txt\",\"to\":\"/moved.txt\",\"result\":\"ok\",\"code\":250}"),
      Line("ann", "MKD", "\"path\":\"/made\",\"result\":\"ok\",\"code\":250}"),
      Line("ann", "RMD", "\"path\":\"/made\",\"result\":\"ok\",\"code\":250}"),
      Line("ann", "DELE", "\"path\":\"/moved.txt\",\"result\":\"ok\",\"code\":250}"),
      Line("bob", "PASS", "\"path\":\"\",\"result\":\"ok\",\"code\":230}"),
      Line("bob", "DELE", "\"path\":\"/docs/a.txt\",\"result\":\"refused\",\"code\":550}"),
      Line("bob", "DLD", "\"path\":\"/docs\",\"result\":\"refused\",\"code\":550}"),
      Line("bob", "RNFR", "\"path\":\"/docs/a.txt\",\"result\":\"refused\",\"code\":550}"),
      Line("bob", "RNTO", "\"path\":\"\",\"to\":\"/docs/b.txt\",\"result\":\"refused\",\"code\":503}"),
  };
  EXPECT_EQ(AuditLines(), expected);
  struct stat st {};
  ASSERT_EQ(stat(AuditPath().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(AuditTest, ACutUploadIsAuditedAsCut) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  CommandReply reply;
  PasvReply pasv;
  ASSERT_TRUE(ann->Command("PASV", &reply) && ParsePasvReply(reply.text, &pasv)) << reply.text;
  CDataConnection data(ann.get(), pasv);
  // The two data paths connect at different times: the classic one before the transfer command,
  // the data server only after the 150 reply, followed by opening its session.
  if (!pasv.data_server()) {
    ASSERT_TRUE(data.Connect()) << data.last_error();
  }
  ASSERT_TRUE(ann->Command("STOR cut.bin", &reply));
  ASSERT_EQ(reply.code, 150) << reply.text;
  if (pasv.data_server()) {
    ASSERT_TRUE(data.Connect() && data.OpenSession()) << data.last_error();
  }
  // The header announces more than comes (the plain classic path has none
  // and ends an upload whole at a close: a reset cuts it there).
  std::string head;
  // With 5000 announced and 1200 sent, the server still expects 3800 bytes when the connection
  // ends, so it can tell the upload is incomplete.
  if (pasv.data_server() || !plain()) {
    char field[kPacketHeaderSize];
    CMemWriter(field, sizeof field).WriteInt64(5000);
    head.assign(field, sizeof field);
  }
  ASSERT_TRUE(data.socket().SendAll(head + Pattern(1200)));
  classic() && plain() ? data.socket().Reset() : data.Close();
  // The second reply to the same STOR: 150 was the preliminary one, this is the closing one.
  ASSERT_TRUE(ann->ReadReply(&reply));
  ASSERT_EQ(reply.text, "426 Connection closed; transfer aborted. (9)");

  // What the service kept of it, as the next APPE tells: the cut's bytes.
  const std::string restarting = "150 Opening data channel for file transfer, restarting at offset ";
  // An empty append changes nothing in the file, but its 150 reply gives the offset it would
  // continue at, which is the size the cut upload left behind.
  const TransferResult appended = Store(ann.get(), "cut.bin", "", true);
  ASSERT_EQ(appended.preliminary.text.substr(0, restarting.size()), restarting);
  const std::string kept = appended.preliminary.text.substr(restarting.size());

  const std::vector<std::string> expected = {
      Line("ann", "PASS", "\"path\":\"\",\"result\":\"ok\",\"code\":230}"),
      Line("ann", "STOR", "\"path\":\"/cut.bin\",\"bytes\":" + kept + ",\"result\":\"cut\",\"code\":426}"),
      Line("ann", "APPE", "\"path\":\"/cut.bin\",\"bytes\":0,\"result\":\"ok\",\"code\":226}"),
  };
  EXPECT_EQ(AuditLines(), expected);
  // How much was stored before the cut varies from run to run, so only the upper limit is fixed:
  // no more than the 1200 bytes sent.
  EXPECT_LE(std::stoull(kept), 1200u);
}

TEST_P(AuditTest, ADownloadTheClientBreaksOffIsAuditedAsCut) {
  // A file that fitted into the buffers could be sent completely before the reset arrives, and the
  // download would then not count as cut.
  constexpr size_t kSize = 24 * 1024 * 1024;  // well beyond the sockets' buffers
  WriteFile("big.bin", Pattern(kSize, 3));
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  CommandReply reply;
  PasvReply pasv;
  ASSERT_TRUE(ann->Command("PASV", &reply) && ParsePasvReply(reply.text, &pasv)) << reply.text;
  CDataConnection data(ann.get(), pasv);
  if (!pasv.data_server()) {
    ASSERT_TRUE(data.Connect()) << data.last_error();
  }
  ASSERT_TRUE(ann->Command("RETR big.bin", &reply));
  ASSERT_EQ(reply.code, 150) << reply.text;
  if (pasv.data_server()) {
    ASSERT_TRUE(data.Connect() && data.OpenSession()) << data.last_error();
  }
  std::string first;
  // Reading 64 KiB first makes sure the transfer is really under way when the connection is reset.
  ASSERT_TRUE(data.socket().ReadExact(64 * 1024, &first));
  data.socket().Reset();

  // The service finds the data connection gone in its own time; a classic
  // download cut so gets no reply, so the line has no code there.
  ASSERT_TRUE(Eventually([&] { return AuditLines().size() == 2; }));
  const std::string line = AuditLines()[1];
  const std::string start = Line("ann", "RETR", "\"path\":\"/big.bin\",\"bytes\":");
  ASSERT_EQ(line.substr(0, start.size()), start) << line;
  const std::string rest = line.substr(start.size());
  // The byte count is not predictable, so it is parsed instead of compared: stoull reads the
  // leading digits and stops at the comma.
  EXPECT_LT(std::stoull(rest), kSize) << line;
  EXPECT_TRUE(rest.ends_with(",\"result\":\"cut\",\"code\":426}") || rest.ends_with(",\"result\":\"cut\"}"))
      << line;
}

TEST_P(AuditTest, ClientTextWithALineBreakOrAnEscapeStaysInOneEscapedLine) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  EXPECT_EQ(Ask(ann.get(), "DELE /new\nline\x1b[31m\"red\""), "550 File not found. (8)");
  auto fake = Connect();
  // This user name tries to close its JSON string and begin a second record after a line feed. The
  // login fails, but the name is still logged as the member, so it needs the same escaping as a
  // path.
  EXPECT_EQ(Login(fake.get(), "x\",\"member\":\"root\n{\"time\":\"\x07", "pw"),
            "530 Not logged in, user not found! (24)");
  const std::vector<std::string> expected = {
      Line("ann", "PASS", "\"path\":\"\",\"result\":\"ok\",\"code\":230}"),
      Line("ann", "DELE", "\"path\":\"/new\\nline\\u001B[31m\\\"red\\\"\",\"result\":\"refused\",\"code\":550}"),
      Line("x\\\",\\\"member\\\":\\\"root\\n{\\\"time\\\":\\\"\\u0007", "PASS",
           "\"path\":\"\",\"result\":\"refused\",\"code\":530}"),
  };
  EXPECT_EQ(AuditLines(), expected);
}

TEST_P(AuditTest, ARotatedFileKeepsItsLinesAndSighupStartsTheNextWithoutLosingAny) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Ask(ann.get(), "MKD /a" + std::to_string(i)).substr(0, 4), "250 ");
  // logrotate: the file is moved away, then the service is told.
  ASSERT_EQ(std::rename(AuditPath().c_str(), AuditPath("audit.jsonl.1").c_str()), 0);
  // Signals directly instead of through Reload(), which would wait for the reopen and so remove
  // the race the next loop is there to create.
  ASSERT_EQ(kill(m_server->process().pid(), SIGHUP), 0);
  // These race with the reopen: each line lands in one file or the other.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Ask(ann.get(), "MKD /b" + std::to_string(i)).substr(0, 4), "250 ");
  // Once the reload is logged, the following MKD has to land in the new file; without this wait
  // /last could still go to the old one.
  ASSERT_TRUE(m_server->WaitForLog(kReloadLine));
  ASSERT_EQ(Ask(ann.get(), "MKD /last").substr(0, 4), "250 ");

  // Old file first, then the new one: joined in this order the lines must match the order of the
  // commands, wherever the switch fell.
  std::vector<std::string> all = AuditLines("audit.jsonl.1");
  const std::vector<std::string> current = AuditLines();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back(), Line("ann", "MKD", "\"path\":\"/last\",\"result\":\"ok\",\"code\":250}"));
  all.insert(all.end(), current.begin(), current.end());
  std::vector<std::string> expected = {Line("ann", "PASS", "\"path\":\"\",\"result\":\"ok\",\"code\":230}")};
  for (int i = 0; i < 20; ++i) expected.push_back(Line("ann", "MKD", "\"path\":\"/a" + std::to_string(i) + "\",\"result\":\"ok\",\"code\":250}"));
  for (int i = 0; i < 60; ++i) expected.push_back(Line("ann", "MKD", "\"path\":\"/b" + std::to_string(i) + "\",\"result\":\"ok\",\"code\":250}"));
  expected.push_back(current.back());
  // 82 lines in all: the login, 20 before the rotation, 60 during it and the last one. A lost,
  // doubled or reordered line fails here.
  EXPECT_EQ(all, expected);
  struct stat st {};
  ASSERT_EQ(stat(AuditPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(AuditTest, TheAuditLogSettingTurnsTheFileOff) {
  // Has to be set before Launch() so that the service starts with it.
  m_server->instance().SetDword(kServiceKey, "Audit log", 0);
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  EXPECT_EQ(Ask(ann.get(), "MKD /quiet"), "250 Directory created successfully.");
  // The reload is part of the check: reopening on SIGHUP must not create the file either when the
  // setting is off.
  Reload();
  EXPECT_FALSE(std::filesystem::exists(AuditPath()));
}

INSTANTIATE_TEST_SUITE_P(Paths, AuditTest, ::testing::ValuesIn(kAllPaths), PathName);

// The package's logrotate file as logrotate runs it, for this instance and
// user, and with the service's own pid where the unit is told.
using AuditRotationTest = AuditTest;

// The alias gives the same fixture a second suite name, so this test can be instantiated for one
// path instead of all of them.
TEST_P(AuditRotationTest, ThePackagedLogrotateFileRotatesTheFileAndTheServiceFollows) {
  const std::string logrotate = "/usr/sbin/logrotate";
  if (access(logrotate.c_str(), X_OK) != 0) GTEST_SKIP() << "logrotate is not installed";
  const char* bin = std::getenv("STROVA2D_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  std::ifstream packaged(std::string(bin) + "/packaging/strova2d.logrotate");
  // Reads the whole file; if it cannot be opened the string stays empty, which the next assertion
  // catches.
  std::string conf(std::istreambuf_iterator<char>(packaged), {});
  ASSERT_FALSE(conf.empty());
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  ASSERT_EQ(Ask(ann.get(), "MKD /before").substr(0, 4), "250 ");

  const passwd* user = getpwuid(geteuid());
  const group* own_group = getgrgid(getegid());
  ASSERT_TRUE(user != nullptr && own_group != nullptr);
  // The packaged instance's path, the service account, and the unit.
  conf = std::regex_replace(conf, std::regex(R"re("[^"\n]*/Log_Brel_Strova2DServer/)re"),
                            "\"" + m_server->instance().dir() + "/Log_Brel_Strova2DServer/");
  conf = std::regex_replace(conf, std::regex(R"(create 0600 \S+ \S+)"),
                            std::string("create 0600 ") + user->pw_name + " " + own_group->gr_name);
  conf = std::regex_replace(conf, std::regex("systemctl kill -s HUP Brel_Strova2D.service"),
                            "kill -HUP " + std::to_string(m_server->process().pid()));
  // regex_replace returns its input unchanged when nothing matches. This makes sure the signal
  // goes to the test's own process and not to an installed unit.
  ASSERT_NE(conf.find("kill -HUP "), std::string::npos) << conf;
  ASSERT_TRUE(m_server->instance().WriteFile("logrotate.conf", conf));

  ProgramRun run;
  // -f rotates even if the file is not due yet, and -s keeps the state file in the instance's
  // directory instead of the system's.
  run.args = {logrotate, "-f", "-s", m_server->instance().Path("logrotate.state"),
              m_server->instance().Path("logrotate.conf")};
  const ProgramResult rotated = RunProgram(run, m_server->instance().dir());
  ASSERT_EQ(rotated.exit_code, 0) << rotated.err;
  // Only after the reopen is it certain that /after goes to the new file and leaves the old one at
  // two lines.
  ASSERT_TRUE(m_server->WaitForLog(kReloadLine));
  ASSERT_EQ(Ask(ann.get(), "MKD /after").substr(0, 4), "250 ");

  const std::vector<std::string> old_lines = AuditLines("audit.jsonl.1");
  ASSERT_EQ(old_lines.size(), 2u);
  EXPECT_EQ(old_lines[1], Line("ann", "MKD", "\"path\":\"/before\",\"result\":\"ok\",\"code\":250}"));
  EXPECT_EQ(AuditLines(), std::vector<std::string>{Line("ann", "MKD", "\"path\":\"/after\",\"result\":\"ok\",\"code\":250}")});
  struct stat st {};
  ASSERT_EQ(stat(AuditPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One path is enough, since this test uses only the command channel and transfers no data.
INSTANTIATE_TEST_SUITE_P(DataServerEncoded, AuditRotationTest, ::testing::Values(kAllPaths[0]), PathName);

}  // namespace
}  // namespace strova::e2e

// The listing and transfer handlers up to the hand-over to the data side: a
// real command server in data-server mode on loopback, a real tree and an
// SQLite database of authority rows. A session id stands for the data
// channel PASV prepares; no data server is attached, so what each command
// hands over stays in the session record to be looked at: the replies, the
// transfer mode, the queued lines and the prepared transfer file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/db_master.h"
#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "tests/ftp/session_path.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "schema/schema.h"
#include "store/directory_manager.h"
#include "store/home_directory.h"
#include "tests/ftp/test_peer.h"
#include "tests/store/test_tree.h"
#include "tests/support/eventually.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

constexpr int32_t kMember = 7;
const std::string kOpening = "150 Opening BINARY mode data connection for file transfer.";
const std::string kSyst = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";

std::string Plain(const std::string& text) { return text + "\r\n" + std::string(1, '\0'); }

// What the session's directory manager prepared, read under its file lock.
struct Prepared {
  bool open = false;
  std::string path;
  uint64_t size = 0;
  uint64_t offset = 0;
};

class TransferHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.MakeDir("instance");
    InitInstanceDirectory(m_tree.path() + "/instance");
    CDBMaster db;
    ASSERT_TRUE(CreateSchema(&db));
    for (const char* sql : {
             "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')",
             "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (2, '\\\\Secret')",
             "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (3, '\\\\ReadOnly')",
             "INSERT INTO CB_UserAuthority VALUES (1, 7, 'W')",
             "INSERT INTO CB_UserAuthority VALUES (2, 7, 'X')",
             "INSERT INTO CB_UserAuthority VALUES (3, 7, 'R')",
         }) {
      ASSERT_TRUE(db.ExecuteSQL(sql)) << sql;
    }
    m_tree.MakeDir("home/Team/Docs");
    m_tree.MakeDir("home/Secret");
    m_tree.MakeDir("home/ReadOnly");
    m_tree.WriteFile("home/report.txt", "0123456789abcde");
    m_tree.WriteFile("home/Secret/plan.txt", "plan");
    auto fs =
        std::make_unique<FaultInjectionFileSystem>(NewPosixFileSystem(m_tree.path() + "/home/"));
    m_pFs = fs.get();
    SetHomeFileSystem(std::move(fs));

    m_settings.qc_test_strova2_flag = 1;
    m_settings.qc_test_strova2_client_type = 1;
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey("      1234567890"));
    m_pServer = std::make_unique<CCommandServer>(&m_settings);
    ASSERT_TRUE(m_pServer->StartServer(0, 4, 2));
    m_pPeer = std::make_unique<TestPeer>(m_pServer->port());
    std::string welcome;
    ASSERT_TRUE(m_pPeer->ReadPlainReply(&welcome));
    m_pClient = m_pServer->FindClient(0);
    ASSERT_NE(m_pClient, nullptr);
    ASSERT_TRUE(m_pClient->LogIn(m_pClient->connection(), kMember));
  }
  void TearDown() override {
    if (m_pServer) m_pServer->CloseServer();
  }

  // The reply to one command line; the command has finished when it returns.
  std::string Ask(const std::string& line) {
    std::string reply;
    EXPECT_TRUE(m_pPeer->SendFrame(line));
    EXPECT_TRUE(m_pPeer->ReadPlainReply(&reply)) << line;
    return reply;
  }
  // Sends a line that must stay unanswered; SYST's reply must come next.
  void ExpectSilence(const std::string& line) {
    EXPECT_TRUE(m_pPeer->SendFrame(line));
    EXPECT_EQ(Ask("SYST"), Plain(kSyst)) << line << " was answered";
  }
  // A command whose reply comes before it hands over: SYST after it
  // returns once it has finished.
  std::string AskAndWait(const std::string& line) {
    std::string reply = Ask(line);
    EXPECT_EQ(Ask("SYST"), Plain(kSyst));
    return reply;
  }

  // A fresh data channel, as PASV prepares one.
  void PrepareDataChannel() {
    m_pPath = OpenSessionPath(m_pClient, m_pServer.get(), "SESSION" + std::to_string(++m_nSessions));
  }

  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines;
    char buf[kLineRecordSize];
    while (m_pPath->PeekLine(buf) != 0) {
      m_pPath->PopLine();
      lines.emplace_back(buf);
    }
    return lines;
  }

  Prepared GetPrepared() {
    Transfer::Lock files(m_pClient->transfer());
    Prepared p;
    p.open = files.file() != nullptr;
    p.path = files.path();
    p.size = files.size();
    p.offset = files.position();
    return p;
  }

  // The bytes in the open transfer file.
  uint64_t OpenFileBytes() {
    Transfer::Lock files(m_pClient->transfer());
    uint64_t size = 0;
    EXPECT_EQ(files.file()->Size(&size), kFsSuccess);
    return size;
  }

  // Where a download prepared now would start (the restart offset left to
  // it); closes the transfer prepared before.
  uint64_t NextDownloadStart() {
    EXPECT_EQ(m_pClient->transfer()->SendFileReady(Home("report.txt")), kFilePrepared);
    uint64_t start = GetPrepared().offset;
    m_pClient->transfer()->Close();
    return start;
  }

  std::string Home(const std::string& rel) { return m_tree.path() + "/home//" + rel; }

  TestTree m_tree;
  FaultInjectionFileSystem* m_pFs = nullptr;
  ServerSettings m_settings;
  std::unique_ptr<CCommandServer> m_pServer;
  std::unique_ptr<TestPeer> m_pPeer;
  CLIENT_DATA* m_pClient = nullptr;
  int m_nSessions = 0;
  // The data path PrepareDataChannel opened last.
  CDataServerPath* m_pPath = nullptr;
};

TEST_F(TransferHandlersTest, ListingsAreQueuedWholeBeforeTheTransferStarts) {
  ExpectSilence("LIST");
  EXPECT_TRUE(m_pClient->IsLineQueueEmpty());

  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("LIST"), Plain(kOpening));
  EXPECT_EQ(m_pPath->TransferMode(), TRANSFERMODE_LIST);
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 12), "dr-------- n");
  EXPECT_TRUE(lines[0].ends_with(" ReadOnly\r\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" report.txt\r\n")) << lines[1];
  EXPECT_EQ(lines[2].substr(0, 12), "d--------- n");
  EXPECT_EQ(lines[3].substr(0, 12), "drw------- s");

  // While that listing runs, another listing or transfer is not started: each
  // gets its busy reply, and the running one goes on.
  EXPECT_EQ(AskAndWait("LIST"), Plain("550 \"/\": Directory not found. (5)"));
  EXPECT_EQ(AskAndWait("LTPN /Team"), Plain("550 \"/Team\": Directory not found. (5)"));
  for (const char* line : {"RETR report.txt", "STOR report.txt", "APPE report.txt"}) {
    EXPECT_EQ(AskAndWait(line), Plain("450 Can't access file. (7)")) << line;
  }
  EXPECT_TRUE(m_pClient->HasDataChannel());
  EXPECT_FALSE(m_pClient->HasIdleDataChannel());
  EXPECT_TRUE(m_pClient->IsLineQueueEmpty());
  EXPECT_FALSE(GetPrepared().open);
  EXPECT_EQ(m_pPath->TransferMode(), TRANSFERMODE_LIST);
}

TEST_F(TransferHandlersTest, LtpnListsTheNamedFolderOrRefusesIt) {
  m_tree.WriteFile("home/Team/Docs/a.txt", "a");
  PrepareDataChannel();
  EXPECT_EQ(Ask("LTPN /missing"), Plain("550 \"/missing\": Directory not found. (5)"));
  EXPECT_EQ(Ask("LTPN report.txt"), Plain("550 \"report.txt\": Directory not found. (5)"));
  EXPECT_EQ(Ask("LTPN Secret"), Plain("550 \"Secret\": Permission denied. (4)"));
  EXPECT_TRUE(m_pClient->IsLineQueueEmpty());
  EXPECT_EQ(m_pPath->TransferMode(), 0);

  EXPECT_EQ(AskAndWait("LTPN team/docs"), Plain(kOpening));
  std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 12), "-rw------- n");
  EXPECT_EQ(Ask("PWD"), Plain("257 \"/\" is current directory."));

  // An empty argument lists the root, not the current directory.
  EXPECT_EQ(Ask("CWD Team"), Plain("250 \"/team\": is current directory."));
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("LTPN"), Plain(kOpening));
  EXPECT_EQ(TakeLines().size(), 4u);
}

TEST_F(TransferHandlersTest, AListOfAFolderThatWentOrWasBarredIsRefused) {
  EXPECT_EQ(Ask("CWD Team/Docs"), Plain("250 \"/team/docs\": is current directory."));
  std::filesystem::remove(Home("Team/Docs"));
  PrepareDataChannel();
  EXPECT_EQ(Ask("LIST"), Plain("550 \"/team/docs\": Directory not found. (5)"));

  EXPECT_EQ(Ask("CWD /Team"), Plain("250 \"/team\": is current directory."));
  CDBMaster db;
  ASSERT_TRUE(
      db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (4, '\\\\Team')"));
  ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CB_UserAuthority VALUES (4, 7, 'X')"));
  EXPECT_EQ(Ask("LIST"), Plain("550 \"/team\": Permission denied. (4)"));
  EXPECT_TRUE(m_pClient->IsLineQueueEmpty());
  // The data channel stays for the next command.
  EXPECT_TRUE(m_pClient->HasIdleDataChannel());
}

TEST_F(TransferHandlersTest, DownloadsStartAtTheRestartOffsetOnce) {
  EXPECT_EQ(Ask("REST 5"), Plain("350 Rest supported. Restarting at 5"));
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("RETR /REPORT.TXT"), Plain(kOpening));
  EXPECT_EQ(m_pPath->TransferMode(), TRANSFERMODE_SEND);
  Prepared p = GetPrepared();
  EXPECT_TRUE(p.open);
  EXPECT_EQ(p.path, Home("report.txt"));
  EXPECT_EQ(p.size, 15u);
  EXPECT_EQ(p.offset, 5u);

  // The offset is used up: the next download starts at the beginning.
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("RETR report.txt"), Plain(kOpening));
  EXPECT_EQ(GetPrepared().offset, 0u);

  // Without a data channel the file is still prepared and nothing is sent.
  m_pClient->OnCloseDataConnection();
  EXPECT_EQ(Ask("REST 3"), Plain("350 Rest supported. Restarting at 3"));
  ExpectSilence("RETR report.txt");
  p = GetPrepared();
  EXPECT_TRUE(p.open);
  EXPECT_EQ(p.offset, 3u);
}

TEST_F(TransferHandlersTest, AFileThatCannotBeOpenedEndsTheDataChannel) {
  PrepareDataChannel();
  m_pFs->SetError(FsOp::kOpenFile, kFsAccessDenied);
  EXPECT_EQ(AskAndWait("RETR report.txt"), Plain("426 Connection closed; transfer aborted. (9)"));
  EXPECT_FALSE(m_pClient->HasDataChannel());
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("STOR report.txt"), Plain("450 Can't access file. (7)"));
  EXPECT_FALSE(m_pClient->HasDataChannel());
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("APPE report.txt"), Plain("450 Can't access file. (7)"));
  EXPECT_FALSE(m_pClient->HasDataChannel());
  m_pFs->SetError(FsOp::kOpenFile, 0);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789abcde");

  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("STOR Team"), Plain("450 Can't access file. (7)"));
  EXPECT_FALSE(m_pClient->HasDataChannel());
}

TEST_F(TransferHandlersTest, AnUploadKeepsTheFileUntilItIsWhole) {
  EXPECT_EQ(Ask("REST 4"), Plain("350 Rest supported. Restarting at 4"));
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("STOR report.txt"), Plain(kOpening));
  EXPECT_EQ(m_pPath->TransferMode(), TRANSFERMODE_RECEIVE);
  Prepared p = GetPrepared();
  EXPECT_TRUE(p.open);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789abcde");
  // What the upload file holds before the upload starts (as a pending
  // upload's bytes would) goes when it starts: STOR writes from the start.
  ASSERT_EQ(Transfer::Lock(m_pClient->transfer()).file()->Write("xy", 2), kFsSuccess);
  EXPECT_EQ(Transfer::Lock(m_pClient->transfer()).BeginUpload(), kFsSuccess);
  EXPECT_EQ(OpenFileBytes(), 0u);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789abcde");
  EXPECT_EQ(Transfer::Lock(m_pClient->transfer()).CompleteUpload(), kFsSuccess);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "");
  // STOR leaves the restart offset to a later download.
  EXPECT_EQ(NextDownloadStart(), 4u);

  // A new file appears only when whole; refusals name what is missing or
  // not allowed.
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("STOR Team/new.txt"), Plain(kOpening));
  EXPECT_FALSE(m_tree.Exists("home/Team/new.txt"));
  PrepareDataChannel();
  EXPECT_EQ(Ask("STOR ReadOnly/x.txt"), Plain("550 Permission denied. (4)"));
  EXPECT_EQ(Ask("STOR Secret/plan.txt"), Plain("550 Permission denied. (4)"));
  EXPECT_EQ(Ask("STOR Nowhere/x.txt"), Plain("550 File not found. (8)"));
  EXPECT_FALSE(m_tree.Exists("home/ReadOnly/x.txt"));
  EXPECT_EQ(m_tree.ReadFile("home/Secret/plan.txt"), "plan");
  EXPECT_TRUE(m_pClient->HasIdleDataChannel());
}

TEST_F(TransferHandlersTest, AnAppendReportsWhatIsThereAndKeepsIt) {
  EXPECT_EQ(Ask("REST 9"), Plain("350 Rest supported. Restarting at 9"));
  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("APPE report.txt"),
            Plain("150 Opening data channel for file transfer, restarting at offset 15"));
  EXPECT_EQ(m_pPath->TransferMode(), TRANSFERMODE_RECEIVE);
  Prepared p = GetPrepared();
  EXPECT_TRUE(p.open);
  EXPECT_EQ(p.size, 15u);
  // The data side's start of the upload cuts nothing of an append.
  EXPECT_EQ(Transfer::Lock(m_pClient->transfer()).BeginUpload(), kFsSuccess);
  EXPECT_EQ(OpenFileBytes(), 15u);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789abcde");
  // APPE used the restart offset up.
  EXPECT_EQ(NextDownloadStart(), 0u);

  PrepareDataChannel();
  EXPECT_EQ(AskAndWait("APPE Team/fresh.txt"),
            Plain("150 Opening data channel for file transfer, restarting at offset 0"));
  EXPECT_FALSE(m_tree.Exists("home/Team/fresh.txt"));
  PrepareDataChannel();
  EXPECT_EQ(Ask("APPE ReadOnly/x.txt"), Plain("550 Permission denied. (4)"));
  EXPECT_EQ(Ask("APPE Nowhere/x.txt"), Plain("550 File not found. (8)"));
}

// A home file system on which opening a file first runs a hook: the test
// closes the client's connection there, in the middle of a transfer command.
class HookedOpen : public FaultInjectionFileSystem {
 public:
  using FaultInjectionFileSystem::FaultInjectionFileSystem;
  int OpenFile(const std::string& path, OpenMode mode, std::unique_ptr<File>* out) override {
    if (m_bArmed.exchange(false)) {
      m_Hook();
      m_bRan = true;
    }
    return FaultInjectionFileSystem::OpenFile(path, mode, out);
  }
  // Set before the command is sent; runs once, on the worker thread.
  std::function<void()> m_Hook;
  std::atomic<bool> m_bArmed{false};
  std::atomic<bool> m_bRan{false};
};

// A connection that goes while its command prepares the transfer file has
// had its close already: the file must not stay open in the idle slot.
TEST_F(TransferHandlersTest, AFilePreparedForAConnectionThatWentIsClosed) {
  for (const char* line : {"RETR report.txt", "STOR new.txt", "APPE report.txt"}) {
    auto fs = std::make_unique<HookedOpen>(NewPosixFileSystem(m_tree.path() + "/home/"));
    HookedOpen* hooked = fs.get();
    SetHomeFileSystem(std::move(fs));
    PrepareDataChannel();
    CLIENT_DATA* client = m_pClient;
    hooked->m_Hook = [this, client] {
      m_pPeer.reset();
      EXPECT_TRUE(Eventually([&] { return client->m_nState.load() == kClientClosed; }));
    };
    hooked->m_bArmed = true;
    ASSERT_TRUE(m_pPeer->SendFrame(line));
    EXPECT_TRUE(Eventually([&] { return hooked->m_bRan.load() && m_pServer->client_index_q()->used() == 0; }));
    // The worker has finished the command once it answers the next client.
    m_pPeer = std::make_unique<TestPeer>(m_pServer->port());
    std::string welcome;
    ASSERT_TRUE(m_pPeer->ReadPlainReply(&welcome));
    EXPECT_EQ(Ask("SYST"), Plain(kSyst));
    EXPECT_FALSE(GetPrepared().open) << line;
    EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789abcde");
    // The next round runs on the new connection's slot.
    m_pClient = nullptr;
    for (int32_t i = 0; i < 4 && m_pClient == nullptr; ++i) m_pClient = m_pServer->FindClient(i);
    ASSERT_NE(m_pClient, nullptr);
    ASSERT_TRUE(m_pClient->LogIn(m_pClient->connection(), kMember));
  }
}

}  // namespace
}  // namespace strova

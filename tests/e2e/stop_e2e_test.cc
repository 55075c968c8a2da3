// The stop of the real strova2d (SIGTERM, as systemd stops it), over both
// data paths in both modes: transfers that run when it comes finish whole,
// while no connection or command is taken any more; transfers that outlast
// the grace time are aborted with a closing reply; and with nothing running
// the service stops at once.
//
// The transfers are held in the middle by the test's own client: a download
// is not read on, an upload not sent on, until the test lets it go. The
// download's socket takes little, so the server cannot hand the whole file
// to the kernel while it is held.
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "tests/db/db_test_util.h"
#include "tests/e2e/http_get.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/gate.h"

namespace strova::e2e {
namespace {

constexpr char kStopGraceSetting[] = "Stop grace seconds";
constexpr char kClosing[] = "421 Service not available, closing control connection.";
constexpr char kAborted[] = "426 Connection closed; transfer aborted. (9)";
constexpr char kComplete[] = "226 Transfer complete.";
// How long a stopping server may take beyond its grace time.
constexpr int kStopBoundMs = 20000;

// A download's bytes, which stop at the gate once `at` of them are in.
class GatedSink : public CDataSink {
 public:
  GatedSink(std::string* out, Gate* gate, uint64_t at) : m_pOut(out), m_pGate(gate), m_nAt(at) {}
  bool Write(const char* data, size_t n) override {
    m_pOut->append(data, n);
    if (!m_bPassed && m_pOut->size() >= m_nAt) {
      m_pGate->Wait();
      m_bPassed = true;
    }
    return true;
  }

 private:
  std::string* m_pOut;
  Gate* m_pGate;
  const uint64_t m_nAt;
  bool m_bPassed = false;
};

// An upload's bytes, which stop at the gate after `at` of them.
class GatedSource : public CDataSource {
 public:
  GatedSource(std::string_view bytes, Gate* gate, uint64_t at) : m_bytes(bytes), m_pGate(gate), m_nAt(at) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool Read(char* buf, size_t n, size_t* got) override {
    if (!m_bPassed && m_nRead >= m_nAt) {
      m_pGate->Wait();
      m_bPassed = true;
    }
    n = std::min(n, m_bytes.size() - m_nRead);
    if (!m_bPassed) n = std::min<size_t>(n, m_nAt - m_nRead);
    m_bytes.copy(buf, n, m_nRead);
    m_nRead += n;
    *got = n;
    return true;
  }

 private:
  std::string_view m_bytes;
  Gate* m_pGate;
  const uint64_t m_nAt;
  bool m_bPassed = false;
  size_t m_nRead = 0;
};

// One download or upload on a logged-in client, by hand in wire order, with
// its data on a thread of its own that stops at a gate.
class HeldTransfer {
 public:
  // A download of path (upload null), or an upload of *upload to path; the
  // data stops after hold_at bytes.
  HeldTransfer(CCommandClient* client, std::string path, const std::string* upload, uint64_t hold_at)
      : m_pClient(client), m_strPath(std::move(path)), m_pUpload(upload), m_nHoldAt(hold_at) {}
  ~HeldTransfer() {
    m_gate.Open();
    if (m_thread.joinable()) m_thread.join();
  }

  // PASV, the command and its 150, the data connection, the data up to the
  // gate. False with error() when a step failed.
  bool Start() {
    if (!Prepare() || !OpenData()) return false;
    Run();
    return m_gate.WaitReached() || Fail("the data did not reach the gate");
  }
  // PASV and the command with its 150. The classic path's data connection
  // is made after PASV, as clients do, unless `connect_classic` is false:
  // then both paths leave it to ConnectLate.
  bool Prepare(bool connect_classic = true) {
    CommandReply reply;
    if (!m_pClient->Command("PASV", &reply) || !ParsePasvReply(reply.text, &m_pasv)) {
      return Fail("PASV: " + reply.text + m_pClient->last_error());
    }
    m_pData = std::make_unique<CDataConnection>(m_pClient, m_pasv);
    m_bConnected = !m_pasv.data_server() && connect_classic;
    if (m_bConnected && !ConnectData()) return Fail("connect: " + m_pData->last_error());
    std::string line = (m_pUpload != nullptr ? "STOR " : "RETR ") + m_strPath;
    if (!m_pClient->Command(line, &reply) || reply.code != 150) return Fail(line + ": " + reply.text);
    return true;
  }
  // Makes the data connection that Prepare left to come later, and runs the
  // data without a gate.
  bool ConnectLate() {
    m_gate.Open();
    if (!OpenData()) return false;
    Run();
    return true;
  }
  // Lets the data go on; true when it moved whole. The data connection is
  // closed afterwards.
  bool Resume() {
    m_gate.Open();
    if (m_thread.joinable()) m_thread.join();
    m_pData->Close();
    return m_bDataOk;
  }

  CCommandClient* client() { return m_pClient; }
  const std::string& received() const { return m_strReceived; }
  const std::string& error() const { return m_strError; }

 private:
  // The data connection, where Prepare left it to come, and on the
  // data-server path its session.
  bool OpenData() {
    if (!m_bConnected && !ConnectData()) return Fail("connect: " + m_pData->last_error());
    m_bConnected = true;
    if (m_pasv.data_server() && !m_pData->OpenSession()) return Fail("data session: " + m_pData->last_error());
    return true;
  }
  bool ConnectData() {
    if (!m_pData->Connect()) return false;
    // A small receive buffer (which also ends its growth): the server runs
    // ahead of a held download by little.
    int size = 64 << 10;
    if (m_pUpload == nullptr) setsockopt(m_pData->socket().fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return true;
  }
  void Run() {
    m_thread = std::thread([this] {
      if (m_pUpload != nullptr) {
        GatedSource source(*m_pUpload, &m_gate, m_nHoldAt);
        m_bDataOk = m_pData->SendFile(&source);
      } else {
        GatedSink sink(&m_strReceived, &m_gate, m_nHoldAt);
        m_bDataOk = m_pData->ReceiveFile(&sink);
      }
    });
  }
  bool Fail(const std::string& what) {
    m_strError = what;
    return false;
  }

  CCommandClient* m_pClient;
  std::string m_strPath;
  const std::string* m_pUpload;
  const uint64_t m_nHoldAt;
  Gate m_gate;
  PasvReply m_pasv;
  std::unique_ptr<CDataConnection> m_pData;
  bool m_bConnected = false;  // the data connection is made
  std::thread m_thread;
  bool m_bDataOk = false;
  std::string m_strReceived;
  std::string m_strError;
};

class StopTest : public TransferTest {
 protected:
  void StartServer(uint32_t grace_seconds) {
    TestServerOptions options = Options();
    options.pasv_port_count = 8;  // a classic data path for each client
    CreateServer(options);
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    m_server->instance().SetDword(kServiceKey, kStopGraceSetting, grace_seconds);
  }
  std::unique_ptr<CCommandClient> LoggedIn() {
    auto client = Connect();
    EXPECT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
    return client;
  }
  // The next reply that arrives unasked.
  static std::string NextReply(CCommandClient* client) {
    CommandReply reply;
    if (!client->ReadReply(&reply)) return "(no reply: " + client->last_error() + ")";
    return reply.text;
  }
  void SendStop() { ASSERT_EQ(kill(m_server->process().pid(), SIGTERM), 0); }
  // The stop has begun: the listener is closed by then.
  void WaitStopping() { ASSERT_TRUE(m_server->WaitForLog("Stop requested")) << m_server->Log(); }
  void ExpectExitedCleanly(int within_ms) {
    ASSERT_TRUE(m_server->process().WaitExit(within_ms)) << "still running";
    EXPECT_EQ(m_server->process().exit_code(), 0);
  }
  // The last reply of a session, and then its end.
  static void ExpectClosedWith421(CCommandClient* client) {
    EXPECT_EQ(NextReply(client), kClosing);
    EXPECT_TRUE(client->socket().WaitPeerClosed(10000));
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, StopTest, ::testing::ValuesIn(kAllPaths), PathName);

TEST_P(StopTest, RunningTransfersFinishWholeWhileNothingNewIsTaken) {
  StartServer(600);
  const std::string downloads[] = {Pattern(48 << 20, 1), Pattern(48 << 20, 2)};
  const std::string uploads[] = {Pattern(32 << 20, 3), Pattern(32 << 20, 4)};
  WriteFile("down0.bin", downloads[0]);
  WriteFile("down1.bin", downloads[1]);
  Launch();
  auto idle = LoggedIn();
  // A data path opened before the stop that carries no transfer.
  PasvReply idle_pasv;
  CommandReply reply;
  ASSERT_TRUE(idle->Command("PASV", &reply) && ParsePasvReply(reply.text, &idle_pasv)) << reply.text;
  std::vector<std::unique_ptr<CCommandClient>> clients;
  std::vector<std::unique_ptr<HeldTransfer>> transfers;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(LoggedIn());
    const bool upload = i >= 2;
    const std::string name = (upload ? "up" : "down") + std::to_string(i % 2) + ".bin";
    transfers.push_back(std::make_unique<HeldTransfer>(clients.back().get(), name,
                                                       upload ? &uploads[i % 2] : nullptr, 3 << 20));
    ASSERT_TRUE(transfers.back()->Start()) << name << ": " << transfers.back()->error();
  }

  SendStop();
  WaitStopping();
  CCommandClient late(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
  EXPECT_FALSE(late.Connect("127.0.0.1", m_server->port()));
  EXPECT_NE(late.last_error().find("refused"), std::string::npos) << late.last_error();
  // A session with a transfer running is refused the command and keeps its
  // transfer; one without is closed.
  EXPECT_EQ(Ask(transfers[2]->client(), "PWD"), kClosing);
  ExpectClosedWith421(idle.get());
  CDataConnection idle_data(idle.get(), idle_pasv);
  if (idle_pasv.data_server()) {
    ASSERT_TRUE(idle_data.Connect()) << idle_data.last_error();
    EXPECT_FALSE(idle_data.OpenSession());
    EXPECT_TRUE(idle_data.session_refused()) << idle_data.last_error();
  } else {
    EXPECT_FALSE(idle_data.Connect());
    EXPECT_NE(idle_data.last_error().find("refused"), std::string::npos) << idle_data.last_error();
  }

  for (size_t i = 0; i < transfers.size(); ++i) {
    SCOPED_TRACE("transfer " + std::to_string(i));
    EXPECT_TRUE(m_server->process().Running()) << "stopped before the last transfer";
    EXPECT_TRUE(transfers[i]->Resume());
    EXPECT_EQ(NextReply(transfers[i]->client()), kComplete);
    ExpectClosedWith421(transfers[i]->client());
  }
  ExpectExitedCleanly(kStopBoundMs);
  EXPECT_TRUE(transfers[0]->received() == downloads[0]);
  EXPECT_TRUE(transfers[1]->received() == downloads[1]);
  EXPECT_TRUE(ReadFile("up0.bin") == uploads[0]);
  EXPECT_TRUE(ReadFile("up1.bin") == uploads[1]);
}

// A monitor sees the stop from its first moment, while a transfer still
// runs: /health answers 503 "stopping"; the running transfer is in the
// metrics until it ends.
TEST_P(StopTest, HealthSaysStoppingWhileATransferFinishes) {
  StartServer(600);
  const std::string download = Pattern(48 << 20, 7);
  WriteFile("down.bin", download);
  Launch();
  ASSERT_EQ(HttpGet(m_server->metrics_port(), "/health").status, 200);
  auto client = LoggedIn();
  HeldTransfer transfer(client.get(), "down.bin", nullptr, 3 << 20);
  ASSERT_TRUE(transfer.Start()) << transfer.error();

  SendStop();
  WaitStopping();
  const HttpReply health = HttpGet(m_server->metrics_port(), "/health");
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body, "stopping\n");
  const HttpReply metrics = HttpGet(m_server->metrics_port(), "/metrics");
  EXPECT_NE(metrics.body.find("\nstrova2d_transfers_running 1\n"), std::string::npos) << metrics.body;

  EXPECT_TRUE(transfer.Resume());
  EXPECT_EQ(NextReply(client.get()), kComplete);
  ExpectClosedWith421(client.get());
  ExpectExitedCleanly(kStopBoundMs);
  EXPECT_TRUE(transfer.received() == download);
}

TEST_P(StopTest, TransfersThatOutlastTheGraceAreAborted) {
  const uint32_t grace_seconds = 2;
  StartServer(grace_seconds);
  const std::string download = Pattern(48 << 20, 5);
  const std::string upload = Pattern(32 << 20, 6);
  WriteFile("down.bin", download);
  Launch();
  auto downloader = LoggedIn();
  auto uploader = LoggedIn();
  HeldTransfer held_download(downloader.get(), "down.bin", nullptr, 3 << 20);
  HeldTransfer held_upload(uploader.get(), "up.bin", &upload, 3 << 20);
  ASSERT_TRUE(held_download.Start()) << held_download.error();
  ASSERT_TRUE(held_upload.Start()) << held_upload.error();

  SendStop();
  ExpectExitedCleanly(static_cast<int>(grace_seconds) * 1000 + kStopBoundMs);
  EXPECT_EQ(m_server->CountInLog("The stop grace time is over"), 1u) << m_server->Log();
  for (CCommandClient* client : {downloader.get(), uploader.get()}) {
    EXPECT_EQ(NextReply(client), kAborted);
    ExpectClosedWith421(client);
  }
  // On the plain classic path only the closing reply tells a cut download.
  held_download.Resume();
  EXPECT_LT(held_download.received().size(), download.size());
  EXPECT_FALSE(held_upload.Resume());
  EXPECT_FALSE(ReadFile("up.bin") == upload);
}

TEST_P(StopTest, WithNothingRunningTheServiceStopsAtOnce) {
  // A grace time no test waits for: only a stop that does not wait passes.
  StartServer(3600);
  Launch();
  auto first = LoggedIn();
  auto second = LoggedIn();
  auto not_logged_in = Connect();
  SendStop();
  ExpectExitedCleanly(kStopBoundMs);
  for (CCommandClient* client : {first.get(), second.get(), not_logged_in.get()}) ExpectClosedWith421(client);
}

TEST_P(StopTest, AfterTheStopTheMainDatabaseFileAloneHoldsTheRows) {
  StartServer(3600);
  Launch();
  // Rows written while the service runs sit in the write-ahead log.
  for (int key = 2; key <= 20; ++key) AddMember(key, "m" + std::to_string(key), "pw");
  auto client = LoggedIn();
  SendStop();
  ExpectExitedCleanly(kStopBoundMs);
  const std::string copy_dir = m_server->instance().Path("copy");
  std::filesystem::create_directory(copy_dir);
  std::filesystem::copy_file(m_server->instance().Path("BrelDB.db"), copy_dir + "/BrelDB.db");
  CDBLogic copy;
  copy.SetConnectionString(SqliteConnectionString(copy_dir + "/BrelDB.db"));
  copy.SetDBType(DBTYPE_SQLITE);
  auto rs = copy.SelectDB("SELECT COUNT(*) AS n FROM CD_MEMBER");
  ASSERT_TRUE(rs && !rs->IsEOF());
  int32_t count = 0;
  ASSERT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "n", &count));
  EXPECT_EQ(count, 20);
}

TEST_P(StopTest, ASecondStopEndsTheGraceAtOnce) {
  StartServer(3600);
  const std::string download = Pattern(48 << 20, 7);
  WriteFile("down.bin", download);
  Launch();
  auto client = LoggedIn();
  HeldTransfer held(client.get(), "down.bin", nullptr, 3 << 20);
  ASSERT_TRUE(held.Start()) << held.error();
  SendStop();
  WaitStopping();
  SendStop();
  ExpectExitedCleanly(kStopBoundMs);
  EXPECT_EQ(NextReply(client.get()), kAborted);
  ExpectClosedWith421(client.get());
}

TEST_P(StopTest, TransfersWhoseDataConnectionComesAfterTheStopAreServed) {
  StartServer(600);
  const std::string small = Pattern(100000, 8);
  WriteFile("small.bin", small);
  Launch();
  auto listing_client = LoggedIn();
  auto download_client = LoggedIn();
  // Both are asked for before the stop, their data connections made after.
  PasvReply pasv;
  CommandReply reply;
  ASSERT_TRUE(listing_client->Command("PASV", &reply) && ParsePasvReply(reply.text, &pasv)) << reply.text;
  CDataConnection listing(listing_client.get(), pasv);
  ASSERT_TRUE(listing_client->Command("LIST", &reply)) << listing_client->last_error();
  ASSERT_EQ(reply.code, 150) << reply.text;
  HeldTransfer download(download_client.get(), "small.bin", nullptr, 0);
  ASSERT_TRUE(download.Prepare(false)) << download.error();

  SendStop();
  WaitStopping();
  ASSERT_TRUE(listing.Connect()) << listing.last_error();
  if (pasv.data_server()) {
    ASSERT_TRUE(listing.OpenSession()) << listing.last_error();
  }
  std::vector<std::string> lines;
  bool list_end = false;
  EXPECT_TRUE(listing.ReceiveListing(&lines, &list_end)) << listing.last_error();
  listing.Close();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(NextReply(listing_client.get()), "226 LIST command successful.");
  ExpectClosedWith421(listing_client.get());

  ASSERT_TRUE(download.ConnectLate()) << download.error();
  EXPECT_TRUE(download.Resume());
  EXPECT_TRUE(download.received() == small);
  EXPECT_EQ(NextReply(download_client.get()), kComplete);
  ExpectClosedWith421(download_client.get());
  ExpectExitedCleanly(kStopBoundMs);
}

}  // namespace
}  // namespace strova::e2e

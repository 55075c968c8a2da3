// The data servers in one process with a real command server: a client logs
// in on the command connection, PASV gives it a data server's port and a
// session id, the test prepares the transfer the way the transfer commands
// do, and a second connection plays the client's data session byte for byte.
#include "transfer/data_server.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "net/frame.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "store/directory_manager.h"
#include "store/home_directory.h"
#include "tests/e2e/free_port.h"
#include "tests/ftp/test_peer.h"
#include "tests/support/eventually.h"
#include "wire/cipher_process.h"
#include "transfer/data_server_manager.h"
#include "transfer/data_transfer.h"
#include "wire/packet_buffer.h"

namespace strova {
namespace {

std::string Header(uint64_t length) {
  char out[kPacketHeaderSize];
  CMemWriter(out, sizeof out).WriteInt64(length);
  return std::string(out, sizeof out);
}

uint64_t HeaderValue(const std::string& bytes) {
  uint64_t value = 0;
  CMemReader(bytes.data()).ReadInt64(&value);
  return value;
}

std::string Pattern(size_t n, size_t seed = 0) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return out;
}

class DataServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "strova_ds_XXXXXX").string();
    m_strDir = mkdtemp(pattern.data());
    InitInstanceDirectory(m_strDir);
    m_strHome = m_strDir + "/home";
    std::filesystem::create_directories(m_strHome);
    SetHomeFileSystem(NewPosixFileSystem(m_strHome));
    m_settings.qc_test_strova2_flag = plain() ? 1 : 0;
    m_settings.qc_test_strova2_client_type = plain() ? 1 : 0;
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey("      1234567890"));
  }
  void TearDown() override {
    if (m_pManager) m_pManager->DestroyDataServers();
    if (m_pServer) m_pServer->CloseServer();
    m_pTransfer.reset();
    m_pManager.reset();
    m_pServer.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }
  bool plain() const { return GetParam(); }

  // A command server, `ports` data servers of `max_sessions` each, and one
  // logged-in client.
  void Start(int ports = 2, int32_t max_sessions = 8) {
    m_pServer = std::make_unique<CCommandServer>(&m_settings);
    m_pManager = std::make_unique<CDataServerManager>();
    m_pTransfer = std::make_unique<CDataTransfer>(m_pManager.get());
    m_pServer->SetDataSide(m_pTransfer.get());
    ASSERT_TRUE(m_pServer->StartServer(0, 8, 2));
    m_pManager->SetCommandServer(m_pServer.get());
    // Another test process may take a port between the search and the bind:
    // then the range is tried again elsewhere.
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_nLowPort = e2e::FindFreePortRange(ports);
      ASSERT_NE(m_nLowPort, 0);
      ASSERT_EQ(m_pManager->CreateDataServers(m_nLowPort + ports - 1, m_nLowPort), 1);
      if (m_pManager->StartDataServers(max_sessions, 2, DataSessionLimits()) == ports) break;
    }
    m_pCommand = Login();
  }

  std::unique_ptr<TestPeer> Login() {
    auto peer = std::make_unique<TestPeer>(m_pServer->port());
    EXPECT_FALSE(Reply(peer.get()).empty());  // the welcome
    EXPECT_TRUE(Eventually([&] { return FindNewClient() != nullptr; }));
    CLIENT_DATA* client = FindNewClient();
    if (client != nullptr) {
      EXPECT_TRUE(Eventually([&] { return client->m_nCommandConnection.load() == client->connection(); }));
      EXPECT_TRUE(client->LogIn(client->connection(), 1));
      m_Clients.push_back(client);
    }
    return peer;
  }
  CLIENT_DATA* FindNewClient() {
    for (int32_t i = 0; i < 8; ++i) {
      CLIENT_DATA* c = m_pServer->FindClient(i);
      if (c != nullptr && std::find(m_Clients.begin(), m_Clients.end(), c) == m_Clients.end()) return c;
    }
    return nullptr;
  }
  CLIENT_DATA* client(size_t i = 0) { return m_Clients[i]; }

  // One reply of the command connection, without its line end.
  std::string Reply(TestPeer* peer) {
    std::string bytes;
    if (plain()) {
      if (!peer->ReadPlainReply(&bytes)) return std::string();
      return bytes.substr(0, bytes.find("\r\n"));
    }
    if (!peer->ReadFrame(&bytes)) return std::string();
    return CCipherProcess::GetInstance()->DecodeText(bytes.c_str());
  }
  std::string Ask(TestPeer* peer, const std::string& line) {
    std::string payload = plain() ? line : CCipherProcess::GetInstance()->EncodeText(line);
    EXPECT_TRUE(peer->SendFrame(payload));
    return Reply(peer);
  }

  // PASV on the command connection: the port and the session id it names.
  void Pasv(TestPeer* command, uint16_t* port, std::string* id) {
    std::string reply = Ask(command, "PASV");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"(227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\) \(([0-9A-F]+)\))")))
        << reply;
    *port = static_cast<uint16_t>(std::stoi(m[5]) * 256 + std::stoi(m[6]));
    *id = m[7];
  }

  // The first message of a data session: the id's token, framed.
  static std::string IdMessage(const std::string& id) {
    return TestPeer::Frame(CCipherProcess::GetInstance()->EncodeText(id));
  }
  // Opens the data session for id and reads its SUCCESS or FAIL.
  // receive_buffer: the socket's receive buffer when not 0, which bounds how
  // far the server's sending can run ahead of the test's reading.
  std::unique_ptr<TestPeer> OpenSession(uint16_t port, const std::string& id, std::string* answer,
                                        const std::string& more = "", int receive_buffer = 0) {
    auto data = std::make_unique<TestPeer>(port, receive_buffer);
    EXPECT_TRUE(data->Send(IdMessage(id) + more));
    std::string payload;
    EXPECT_TRUE(data->ReadFrame(&payload));
    std::string text(payload.c_str());
    *answer = plain() ? text.substr(0, text.find("\r\n")) : CCipherProcess::GetInstance()->DecodeText(text);
    EXPECT_EQ(payload.back(), '\0');
    return data;
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(m_strHome + "/" + name, std::ios::binary) << bytes;
    return m_strHome + "/" + name;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(m_strHome + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // What the transfer commands do once their "150" reply is out.
  void PrepareDownload(const std::string& name, int64_t restart = 0) {
    MutexLock lock(&client()->m_csClient);
    client()->transfer()->SetRestartOffset(restart);
    ASSERT_EQ(client()->transfer()->SendFileReady(m_strHome + "/" + name), 1);
    client()->StartTransfer(TRANSFERMODE_SEND);
  }
  // Downloads home file `name` through the data path (port, id) and checks
  // that `content` arrives whole and is answered "226".
  void ExpectDownload(uint16_t port, const std::string& id, const std::string& name, const std::string& content) {
    PrepareDownload(name);
    std::string answer;
    auto data = OpenSession(port, id, &answer);
    ASSERT_EQ(answer, "SUCCESS");
    std::string bytes;
    ASSERT_TRUE(data->ReadExact(kPacketHeaderSize + content.size(), &bytes));
    EXPECT_EQ(bytes.substr(kPacketHeaderSize), content);
    EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
  }
  void PrepareUpload(const std::string& name, bool append = false) {
    MutexLock lock(&client()->m_csClient);
    Transfer* files = client()->transfer();
    std::string path = m_strHome + "/" + name;
    ASSERT_EQ(append ? files->AppendFileReady(1, path) : files->RecvFileReady(1, path), 1);
    client()->StartTransfer(TRANSFERMODE_RECEIVE);
  }

  std::string m_strDir;
  std::string m_strHome;
  uint16_t m_nLowPort = 0;
  ServerSettings m_settings;
  std::unique_ptr<CCommandServer> m_pServer;
  std::unique_ptr<CDataServerManager> m_pManager;
  std::unique_ptr<CDataTransfer> m_pTransfer;
  std::unique_ptr<TestPeer> m_pCommand;
  std::vector<CLIENT_DATA*> m_Clients;
};

INSTANTIATE_TEST_SUITE_P(Modes, DataServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plain" : "Encoded"; });

TEST_P(DataServerTest, PasvNamesTheFreestServerAndAFreshId) {
  Start(3);
  uint16_t first = 0, second = 0;
  std::string id1, id2;
  Pasv(m_pCommand.get(), &first, &id1);
  // All servers equally free: the highest port.
  EXPECT_EQ(first, m_nLowPort + 2);
  auto other = Login();
  Pasv(other.get(), &second, &id2);
  EXPECT_EQ(second, first);  // nothing connected in between
  EXPECT_NE(id1, id2);
  // A connected session makes its server the busier one.
  std::string answer;
  auto data = OpenSession(first, id1, &answer);
  EXPECT_EQ(answer, "SUCCESS");
  EXPECT_TRUE(Eventually([&] { return m_pManager->ChooseDataServerPort() == m_nLowPort + 1u; }));
}

TEST_P(DataServerTest, DownloadFromTheRestartOffset) {
  Start();
  std::string content = Pattern(100000);
  WriteFile("big.bin", content);
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  PrepareDownload("big.bin", 40000);
  std::string answer;
  auto data = OpenSession(port, id, &answer);
  ASSERT_EQ(answer, "SUCCESS");
  std::string header, bytes;
  ASSERT_TRUE(data->ReadExact(kPacketHeaderSize, &header));
  EXPECT_EQ(HeaderValue(header), 60000u);
  ASSERT_TRUE(data->ReadExact(60000, &bytes));
  EXPECT_TRUE(bytes == content.substr(40000));
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
  // The server shuts its side down once everything is out: an orderly end.
  EXPECT_EQ(data->RecvOne(), 0);
}

// A download that is prepared only after the session has named its id (the
// "150" reply and the client's connection crossed) starts when it is.
TEST_P(DataServerTest, ADownloadPreparedAfterTheIdStillStarts) {
  Start();
  WriteFile("late.txt", "late bytes");
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  std::string answer;
  auto data = OpenSession(port, id, &answer);
  ASSERT_EQ(answer, "SUCCESS");
  EXPECT_FALSE(data->HasInput(100));
  PrepareDownload("late.txt");
  std::string header, bytes;
  ASSERT_TRUE(data->ReadExact(kPacketHeaderSize, &header));
  EXPECT_EQ(HeaderValue(header), 10u);
  ASSERT_TRUE(data->ReadExact(10, &bytes));
  EXPECT_EQ(bytes, "late bytes");
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
}

TEST_P(DataServerTest, AnEmptyFileGivesNoHeaderAndAnOrderlyEnd) {
  Start();
  WriteFile("empty.txt", "");
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  PrepareDownload("empty.txt");
  std::string answer;
  auto data = OpenSession(port, id, &answer);
  EXPECT_EQ(answer, "SUCCESS");
  EXPECT_EQ(data->RecvOne(), 0);
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
}

// A large download is not cut off by the close: every byte arrives even when
// the client reads slowly and the server is done long before.
TEST_P(DataServerTest, ALargeDownloadArrivesWhole) {
  Start();
  std::string content = Pattern(8 << 20, 3);
  WriteFile("large.bin", content);
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  PrepareDownload("large.bin");
  std::string answer;
  auto data = OpenSession(port, id, &answer, "", 65536);
  ASSERT_EQ(answer, "SUCCESS");
  std::string header;
  ASSERT_TRUE(data->ReadExact(kPacketHeaderSize, &header));
  ASSERT_EQ(HeaderValue(header), content.size());
  std::string received;
  while (received.size() < content.size()) {
    std::string piece;
    ASSERT_TRUE(data->ReadExact(std::min<size_t>(1 << 20, content.size() - received.size()), &piece));
    received += piece;
    if (received.size() == (1u << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(received == content);
  EXPECT_EQ(data->RecvOne(), 0);
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
}

// The id message, the upload's header and its first bytes in one packet,
// sent before the command side has even prepared the upload: nothing is lost.
TEST_P(DataServerTest, UploadBytesThatComeEarlyAreKept) {
  Start();
  WriteFile("up.txt", "old contents that must go");
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  std::string body = Pattern(70000, 5);
  std::string answer;
  auto data = OpenSession(port, id, &answer, Header(body.size()) + body.substr(0, 1000));
  ASSERT_EQ(answer, "SUCCESS");
  PrepareUpload("up.txt");
  ASSERT_TRUE(data->Send(body.substr(1000)));
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("up.txt") == body);
}

// A whole upload sent before the command side has prepared it, and its
// connection closed right after, as a client may: it is still written.
TEST_P(DataServerTest, AWholeUploadSentEarlyAndClosedIsKept) {
  Start();
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  std::string body = Pattern(2000, 3);
  std::string answer;
  auto data = OpenSession(port, id, &answer, Header(body.size()) + body);
  ASSERT_EQ(answer, "SUCCESS");
  data.reset();
  PrepareUpload("early.txt");
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("early.txt") == body);
}

// Bytes that are no upload's, sent before any transfer is prepared, then the
// close: the session ends, and with it its client's data path; its slot
// (the only one) serves the next.
TEST_P(DataServerTest, EarlyBytesThenACloseEndTheSession) {
  Start(1, 1);
  WriteFile("a.txt", "contents");
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  std::string answer;
  auto data = OpenSession(port, id, &answer, "junkjunk");
  ASSERT_EQ(answer, "SUCCESS");
  data.reset();
  EXPECT_TRUE(Eventually([&] { return m_pServer->FindClientBySessionId(id) == nullptr; }));
  Pasv(m_pCommand.get(), &port, &id);
  ExpectDownload(port, id, "a.txt", "contents");
}

TEST_P(DataServerTest, UploadsOfZeroBytesAndAppends) {
  Start();
  WriteFile("zero.txt", "will be emptied");
  WriteFile("log.txt", Pattern(1000));
  uint16_t port;
  std::string id;
  std::string answer;

  Pasv(m_pCommand.get(), &port, &id);
  PrepareUpload("zero.txt");
  auto first = OpenSession(port, id, &answer, Header(0));
  EXPECT_EQ(answer, "SUCCESS");
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
  EXPECT_EQ(ReadFile("zero.txt"), "");

  Pasv(m_pCommand.get(), &port, &id);
  PrepareUpload("log.txt", true);
  auto second = OpenSession(port, id, &answer, Header(500) + Pattern(500, 9));
  EXPECT_EQ(answer, "SUCCESS");
  EXPECT_EQ(Reply(m_pCommand.get()), "226 Transfer complete.");
  EXPECT_EQ(ReadFile("log.txt"), Pattern(1000) + Pattern(500, 9));
}

TEST_P(DataServerTest, AListingGoesOutOneFramePerLine) {
  Start();
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  {
    MutexLock lock(&client()->m_csClient);
    for (int i = 0; i < 1000; ++i) {
      LINE_RECORD line;
      std::string text = std::to_string(i) + Pattern(99 - std::to_string(i).size(), i);
      std::memcpy(line.data, text.c_str(), text.size() + 1);
      line.length = static_cast<int32_t>(text.size()) + 1;
      client()->AddLine(line);
    }
    client()->StartTransfer(TRANSFERMODE_LIST);
  }
  std::string answer;
  auto data = OpenSession(port, id, &answer);
  ASSERT_EQ(answer, "SUCCESS");
  for (int i = 0; i < 1000; ++i) {
    std::string payload;
    ASSERT_TRUE(data->ReadFrame(&payload)) << i;
    ASSERT_EQ(payload.size(), 100u);
    EXPECT_EQ(payload.substr(0, std::to_string(i).size()), std::to_string(i));
    EXPECT_EQ(payload.back(), '\0');
  }
  EXPECT_EQ(data->RecvOne(), 0);
  EXPECT_EQ(Reply(m_pCommand.get()), "226 LTPN command successful.");
}

// A result that arrives after the client has opened its next data path (it
// sent PASV again without waiting) is dropped: it neither answers for the
// new path nor ends it.
TEST_P(DataServerTest, ALateResultLeavesTheNextDataPathAlone) {
  Start();
  uint16_t port;
  std::string old_id, id;
  Pasv(m_pCommand.get(), &port, &old_id);
  uint64_t old_serial = client()->data_serial();
  Pasv(m_pCommand.get(), &port, &id);
  m_pServer->PostLocalCommand(client(), client()->connection(), LOCALCMD_TRANSFER_DONE, old_serial);
  m_pServer->PostLocalCommand(old_id, LOCALCMD_TRANSFER_ABORTED);
  WriteFile("next.txt", "next");
  ExpectDownload(port, id, "next.txt", "next");
}

// A close of the old data path that is being handled while a new PASV opens
// the next one leaves the new one alone. The test holds the client's lock
// while it opens the new path as PASV does, so that the close, posted just
// before, is waiting for its turn meanwhile.
TEST_P(DataServerTest, ACloseCrossingTheNextPasvLeavesTheNewPathAlone) {
  Start();
  uint16_t port;
  std::string old_id;
  Pasv(m_pCommand.get(), &port, &old_id);
  std::string id;
  {
    MutexLock lock(&client()->m_csClient);
    m_pServer->PostLocalCommand(old_id, LOCALCMD_CLOSE_DATA);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client()->OnCloseDataConnection();
    std::unique_ptr<CDataPath> path = m_pTransfer->OpenDataPath(client());
    ASSERT_NE(path, nullptr);
    id = path->SessionId();
    port = static_cast<uint16_t>(path->Port());
    client()->SetDataPath(std::move(path));
  }
  ASSERT_FALSE(id.empty());
  ASSERT_NE(id, old_id);
  // A command runs on the client's strand after the close posted before it:
  // once its reply (whatever it says) is out, the close is done.
  ASSERT_FALSE(Ask(m_pCommand.get(), "CWD /").empty());
  EXPECT_EQ(m_pServer->FindClientBySessionId(id), client());
  EXPECT_TRUE(client()->HasDataChannel());
  WriteFile("next.txt", "next");
  ExpectDownload(port, id, "next.txt", "next");
}

// A data connection that ends before its transfer is handed over posts a
// plain close; when the worker has handed a transfer over meanwhile (its 150
// is out), that transfer is aborted with a reply, never left unanswered. The
// close is posted by hand here, as the data server posts it when the client
// hangs up between the 150 and the hand-over.
TEST_P(DataServerTest, ATransferHandedToAnEndedDataConnectionIsAborted) {
  Start();
  WriteFile("kept.txt", "kept");
  for (bool upload : {true, false}) {
    uint16_t port;
    std::string id;
    Pasv(m_pCommand.get(), &port, &id);
    if (upload) {
      PrepareUpload("kept.txt");
    } else {
      PrepareDownload("kept.txt");
    }
    m_pServer->PostLocalCommand(id, LOCALCMD_CLOSE_DATA);
    EXPECT_EQ(Reply(m_pCommand.get()), "426 Connection closed; transfer aborted. (9)") << upload;
    EXPECT_EQ(ReadFile("kept.txt"), "kept");
  }
  // A close without a transfer stays silent, and the next data path works.
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  m_pServer->PostLocalCommand(id, LOCALCMD_CLOSE_DATA);
  Pasv(m_pCommand.get(), &port, &id);
  ExpectDownload(port, id, "kept.txt", "kept");
}

TEST_P(DataServerTest, AnUnknownIdGetsFail) {
  Start();
  std::string answer;
  auto data = OpenSession(m_nLowPort, "0123456789ABCDEF", &answer);
  EXPECT_EQ(answer, "FAIL");
  EXPECT_EQ(data->RecvOne(), 0);
}

// A transfer that does not reach its end is never answered "226".
TEST_P(DataServerTest, TransfersCutShortAreNotReportedComplete) {
  Start();
  // Far more than the socket buffers hold, so the server cannot have sent it
  // all when the test stops reading.
  std::string content = Pattern(16 << 20, 1);
  WriteFile("cut.bin", content);
  uint16_t port;
  std::string id;
  std::string answer;

  // The client goes away in the middle of a download.
  Pasv(m_pCommand.get(), &port, &id);
  PrepareDownload("cut.bin");
  {
    auto data = OpenSession(port, id, &answer, "", 65536);
    std::string some;
    ASSERT_TRUE(data->ReadExact(100000, &some));
  }
  EXPECT_EQ(Reply(m_pCommand.get()), "426 Connection closed; transfer aborted. (9)");

  // The file shrinks while it is being sent.
  Pasv(m_pCommand.get(), &port, &id);
  PrepareDownload("cut.bin");
  {
    auto data = OpenSession(port, id, &answer, "", 65536);
    std::string some;
    ASSERT_TRUE(data->ReadExact(100000, &some));
    std::filesystem::resize_file(m_strHome + "/cut.bin", 200000);
    while (data->ReadExact(65536, &some)) {
    }
  }
  EXPECT_EQ(Reply(m_pCommand.get()), "426 Connection closed; transfer aborted. (9)");

  // The client stops in the middle of an upload.
  Pasv(m_pCommand.get(), &port, &id);
  PrepareUpload("partial.bin");
  {
    auto data = OpenSession(port, id, &answer, Header(5000) + Pattern(1000));
    ASSERT_EQ(answer, "SUCCESS");
  }
  EXPECT_EQ(Reply(m_pCommand.get()), "426 Connection closed; transfer aborted. (9)");
}

TEST_P(DataServerTest, AFailedWriteEndsTheUploadWith450) {
  Start();
  auto faulty = std::make_unique<FaultInjectionFileSystem>(NewPosixFileSystem(m_strHome));
  FaultInjectionFileSystem* fs = faulty.get();
  SetHomeFileSystem(std::move(faulty));
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  PrepareUpload("full.bin");
  fs->SetWriteLimit(40000);
  std::string answer;
  auto data = OpenSession(port, id, &answer, Header(100000));
  ASSERT_EQ(answer, "SUCCESS");
  data->Send(Pattern(100000));
  EXPECT_EQ(Reply(m_pCommand.get()), "450 Can't access file. (7)");
  EXPECT_TRUE(data->SeesClose());
}

TEST_P(DataServerTest, AFullServerRefusesTheNextConnection) {
  Start(1, 1);
  uint16_t port;
  std::string id;
  Pasv(m_pCommand.get(), &port, &id);
  std::string answer;
  auto first = OpenSession(port, id, &answer);
  ASSERT_EQ(answer, "SUCCESS");
  TestPeer second(port);
  EXPECT_TRUE(second.SeesReset());
}

TEST(SessionIdTest, IdsAreUpperCaseHexOfElevenToThirtyTwoCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = CDataServerManager::NewSessionId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{11,32}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace strova

/*
 * Hosts a command server and two data servers inside the fuzzing process and plays the single
 * client that talks to them. The constructor wires and starts the servers once; NewSession then
 * replaces the client connection for each input, and Send, Reply, Ask and Pasv all work on that
 * connection. The plain flag set at construction decides both the server's settings and how lines
 * and replies are coded, so the two sides agree.
 */
#include "fuzz/fuzz_server.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <regex>

#include "ftp/client_data.h"
#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "fuzz/fuzz_check.h"
#include "tests/e2e/free_port.h"
#include "wire/cipher_process.h"
#include "transfer/data_server_manager.h"
#include "transfer/data_transfer.h"

namespace strova {
namespace {

// Also bounds the slot search in NewSession, so it must match what StartServer is given.
constexpr int32_t kSlots = 4;

// Waits, bounded, until cond holds; polls often, since every input waits.
bool WaitFor(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace

FuzzServer::FuzzServer(bool plain) : m_bPlain(plain) {
  m_Settings.qc_test_strova2_flag = plain ? 1 : 0;
  m_Settings.qc_test_strova2_client_type = plain ? 1 : 0;
  FUZZ_CHECK(CCipherProcess::GetInstance()->SetKey("      1234567890"));
  m_pServer = std::make_unique<CCommandServer>(&m_Settings);
  m_pManager = std::make_unique<CDataServerManager>();
  m_pTransfer = std::make_unique<CDataTransfer>(m_pManager.get());
  m_pServer->SetDataSide(m_pTransfer.get());
  FUZZ_CHECK(m_pServer->StartServer(0, kSlots, 2));
  m_pManager->SetCommandServer(m_pServer.get());
  bool started = false;
  // The ports are free only at the moment of the search; another process can take one before the
  // servers bind it, so each attempt looks for a new pair.
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    uint16_t low = e2e::FindFreePortRange(2);
    FUZZ_CHECK(low != 0);
    FUZZ_CHECK(m_pManager->CreateDataServers(low + 1, low) == 1);
    started = m_pManager->StartDataServers(8, 1, DataSessionLimits()) == 2;
  }
  FUZZ_CHECK(started);
}

// The client goes first, then the data servers, and the command server they point to last.
FuzzServer::~FuzzServer() {
  m_pCommand.reset();
  m_pManager->DestroyDataServers();
  m_pServer->CloseServer();
}

void FuzzServer::NewSession() {
  m_pCommand.reset();
  // With no slot in use, the client found below can only be the new connection's.
  FUZZ_CHECK(WaitFor([&] { return m_pServer->client_index_q()->used() == 0; }));
  m_pCommand = std::make_unique<TestPeer>(m_pServer->port());
  if (!m_pCommand->connected()) {
    std::fprintf(stderr, "command connection: %s\n", std::strerror(m_pCommand->connect_error()));
    FUZZ_CHECK(false);
  }
  std::string welcome;
  FUZZ_CHECK(Reply(&welcome));
  CLIENT_DATA* client = nullptr;
  FUZZ_CHECK(WaitFor([&] {
    for (int32_t i = 0; i < kSlots && client == nullptr; ++i) client = m_pServer->FindClient(i);
    return client != nullptr && client->m_nCommandConnection.load() == client->connection();
  }));
  // Logs in directly on the server's object, with no USER or PASS exchange.
  FUZZ_CHECK(client->LogIn(client->connection(), FuzzTree::kMember));
}

void FuzzServer::Send(const std::string& line) {
  std::string payload = m_bPlain ? line : CCipherProcess::GetInstance()->EncodeText(line);
  FUZZ_CHECK(m_pCommand->SendFrame(payload));
}

bool FuzzServer::Reply(std::string* text) {
  std::string bytes;
  // An orderly close leaves errno alone, so a stale EAGAIN would pass for a time-out.
  errno = 0;
  bool ok = m_bPlain ? m_pCommand->ReadPlainReply(&bytes) : m_pCommand->ReadFrame(&bytes);
  if (!ok) {
    // The peer's receive time-out: the server neither answered nor closed.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      std::fprintf(stderr, "no reply and no close within the time-out\n");
      FUZZ_CHECK(false);
    }
    std::fprintf(stderr, "the command connection ended: %s\n", errno != 0 ? std::strerror(errno) : "closed");
    return false;
  }
  if (m_bPlain) {
    // The explicit length 3 keeps the zero byte, which a plain C string would drop.
    FUZZ_CHECK(bytes.size() >= 3 && bytes.compare(bytes.size() - 3, 3, std::string("\r\n\0", 3)) == 0);
    *text = bytes.substr(0, bytes.size() - 3);
  } else {
    FUZZ_CHECK(!bytes.empty() && bytes.back() == '\0');
    *text = CCipherProcess::GetInstance()->DecodeText(bytes.c_str());
    FUZZ_CHECK(!text->empty());
  }
  return true;
}

std::string FuzzServer::Ask(const std::string& line) {
  Send(line);
  std::string text;
  FUZZ_CHECK(Reply(&text));
  return text;
}

// The last two numbers are the port's high and low bytes: 195,80 gives 195 * 256 + 80 = 50000.
void FuzzServer::Pasv(uint16_t* port, std::string* id) {
  std::string reply = Ask("PASV");
  std::smatch m;
  static const std::regex kPasv(R"(227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\) \(([0-9A-F]+)\))");
  if (!std::regex_match(reply, m, kPasv)) {
    std::fprintf(stderr, "PASV: %s\n", reply.c_str());
    FUZZ_CHECK(false);
  }
  *port = static_cast<uint16_t>(std::stoi(m[5]) * 256 + std::stoi(m[6]));
  *id = m[7];
}

std::string FuzzServer::IdMessage(const std::string& id) {
  return TestPeer::Frame(CCipherProcess::GetInstance()->EncodeText(id));
}

}  // namespace strova

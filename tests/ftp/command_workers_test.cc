// The command workers: each client's work runs in order on its strand while
// other clients' strands run beside it; a command that waits holds up no
// other client; the stop and the shutdown wait for the commands in flight on
// every worker.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftp/command_server.h"
#include "ftp/server_settings.h"
#include "platform/instance.h"
#include "tests/ftp/test_peer.h"
#include "tests/support/eventually.h"

namespace strova {
namespace {

const std::string kWelcome = "220 Welcome to Brelvox's Strova2 Service.";
const std::string kSyst = "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.";
const std::string kClosing = "421 Service not available, closing control connection.";
const std::string kWaited = "331 Password required for waited";
constexpr int32_t kWorkers = 8;

std::string PlainReply(const std::string& text) { return text + "\r\n" + std::string(1, '\0'); }

// Where the "WAIT" commands stop, as a slow database or file system would
// make a handler stop, until the test opens it; counts the arrivals.
class WaitingRoom {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nArrived;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_bOpen; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOpen = true;
    m_cv.notify_all();
  }
  bool WaitArrived(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_nArrived >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_nArrived = 0;
  bool m_bOpen = false;
};

// A command server whose "WAIT" command waits in the room, then runs as
// "USER waited".
class WaitingServer : public CCommandServer {
 public:
  using CCommandServer::CCommandServer;
  ~WaitingServer() override {
    room.Open();
    CloseServer();
  }
  WaitingRoom room;

 protected:
  void RunCommand(CLIENT_DATA* client, const CommandLine& command) override {
    if (command.command != "WAIT") return CCommandServer::RunCommand(client, command);
    room.Wait();
    CCommandServer::RunCommand(client, SplitCommandLine("USER waited"));
  }
};

class CommandWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "strova_workers_XXXXXX").string();
    m_strDir = mkdtemp(pattern.data());
    InitInstanceDirectory(m_strDir);
    setenv("HOME", m_strDir.c_str(), 1);
    settings_.qc_test_strova2_flag = 1;
    settings_.qc_test_strova2_client_type = 1;
    server_.SetCommandWorkers(kWorkers);
    ASSERT_TRUE(server_.StartServer(0, 32, 2));
  }
  void TearDown() override {
    server_.room.Open();
    server_.CloseServer();
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }
  std::unique_ptr<TestPeer> Connect() {
    auto peer = std::make_unique<TestPeer>(server_.port());
    std::string reply;
    EXPECT_TRUE(peer->ReadPlainReply(&reply));
    EXPECT_EQ(reply, PlainReply(kWelcome));
    return peer;
  }
  static std::string Ask(TestPeer* peer, const std::string& line) {
    std::string reply;
    if (!peer->SendFrame(line) || !peer->ReadPlainReply(&reply)) return "(no reply)";
    return reply;
  }

  std::string m_strDir;
  ServerSettings settings_;
  WaitingServer server_{&settings_};
};

TEST_F(CommandWorkersTest, OneClientsPipelinedCommandsAreAnsweredInOrderWhileOthersRun) {
  constexpr int kCommands = 10000;
  auto pipelined = Connect();
  std::vector<std::unique_ptr<TestPeer>> others;
  for (int i = 0; i < 4; ++i) others.push_back(Connect());
  // Sent by a thread of its own while the replies are read, so that neither
  // side waits for the other's buffers.
  std::thread sender([&] {
    std::string bytes;
    for (int i = 0; i < kCommands; ++i) {
      bytes += TestPeer::Frame("USER m" + std::to_string(i));
      if (bytes.size() > 16 * 1024 || i + 1 == kCommands) {
        EXPECT_TRUE(pipelined->Send(bytes));
        bytes.clear();
      }
    }
  });
  std::vector<std::thread> askers;
  std::atomic<int> wrong{0};
  for (auto& other : others) {
    askers.emplace_back([&wrong, peer = other.get()] {
      for (int i = 0; i < 200; ++i) {
        if (Ask(peer, "SYST") != PlainReply(kSyst)) ++wrong;
      }
    });
  }
  int out_of_order = 0;
  for (int i = 0; i < kCommands; ++i) {
    std::string reply;
    ASSERT_TRUE(pipelined->ReadPlainReply(&reply)) << i;
    if (reply != PlainReply("331 Password required for m" + std::to_string(i))) ++out_of_order;
  }
  sender.join();
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Commands that run where they arrive (USER) and commands for the workers
// (CWD before a login, a word the table does not know) take turns in one
// pipeline: each is answered in its place.
TEST_F(CommandWorkersTest, CommandsForTheLoopAndForTheWorkersKeepTheirOrder) {
  constexpr int kCommands = 6000;
  auto pipelined = Connect();
  const auto line = [](int i) {
    if (i % 3 == 1) return std::string("CWD /");
    if (i % 7 == 5) return std::string("FOO");
    return "USER m" + std::to_string(i);
  };
  const auto expected = [](int i) {
    if (i % 3 == 1) return PlainReply("530 Not logged in. (3)");
    if (i % 7 == 5) return PlainReply("502 Command not implemented. (1)");
    return PlainReply("331 Password required for m" + std::to_string(i));
  };
  std::thread sender([&] {
    std::string bytes;
    for (int i = 0; i < kCommands; ++i) {
      bytes += TestPeer::Frame(line(i));
      // Now and then a pause for the replies, so that the strand also goes
      // idle between commands and the next one finds it so.
      if (bytes.size() > 4 * 1024 || i % 50 == 0 || i + 1 == kCommands) {
        EXPECT_TRUE(pipelined->Send(bytes));
        bytes.clear();
      }
    }
  });
  int out_of_order = 0;
  for (int i = 0; i < kCommands; ++i) {
    std::string reply;
    ASSERT_TRUE(pipelined->ReadPlainReply(&reply)) << i;
    if (reply != expected(i)) ++out_of_order;
  }
  sender.join();
  EXPECT_EQ(out_of_order, 0);
}

// With every worker held up, as by a slow database, a new client is still
// welcomed and its commands that need no worker are answered; one that needs
// a worker waits for a free one.
TEST_F(CommandWorkersTest, WithEveryWorkerWaitingTheWelcomeAndSystStillCome) {
  std::vector<std::unique_ptr<TestPeer>> waiting;
  for (int i = 0; i < kWorkers; ++i) {
    waiting.push_back(Connect());
    ASSERT_TRUE(waiting.back()->SendFrame("WAIT"));
  }
  ASSERT_TRUE(server_.room.WaitArrived(kWorkers));
  auto late = Connect();
  EXPECT_EQ(Ask(late.get(), "SYST"), PlainReply(kSyst));
  EXPECT_EQ(Ask(late.get(), "USER ann"), PlainReply("331 Password required for ann"));
  ASSERT_TRUE(late->SendFrame("CWD /"));
  server_.room.Open();
  std::string reply;
  ASSERT_TRUE(late->ReadPlainReply(&reply));
  EXPECT_EQ(reply, PlainReply("530 Not logged in. (3)"));
  for (auto& peer : waiting) {
    ASSERT_TRUE(peer->ReadPlainReply(&reply));
    EXPECT_EQ(reply, PlainReply(kWaited));
  }
}

TEST_F(CommandWorkersTest, ACommandThatWaitsHoldsUpNoOtherClient) {
  auto waiting = Connect();
  auto other = Connect();
  // The waiting client's later command waits behind its first.
  ASSERT_TRUE(waiting->Send(TestPeer::Frame("WAIT") + TestPeer::Frame("SYST")));
  ASSERT_TRUE(server_.room.WaitArrived(1));
  EXPECT_EQ(Ask(other.get(), "SYST"), PlainReply(kSyst));
  EXPECT_EQ(Ask(other.get(), "USER ann"), PlainReply("331 Password required for ann"));
  server_.room.Open();
  std::string reply;
  ASSERT_TRUE(waiting->ReadPlainReply(&reply));
  EXPECT_EQ(reply, PlainReply(kWaited));
  ASSERT_TRUE(waiting->ReadPlainReply(&reply));
  EXPECT_EQ(reply, PlainReply(kSyst));
}

// Posted for the connection and data path that hold the slot, a local
// command runs; for a connection or a data path that has gone it is
// dropped, and the next reply is the next command's.
TEST_F(CommandWorkersTest, LocalCommandsOfAGoneConnectionOrDataPathAreDropped) {
  auto peer = Connect();
  ASSERT_TRUE(Eventually([&] { return server_.FindClient(0) != nullptr; }));
  CLIENT_DATA* client = server_.FindClient(0);
  const uint64_t connection = client->connection();
  const uint64_t serial = client->data_serial();
  struct Case {
    const char* name;
    uint64_t connection;
    uint64_t data_serial;
    bool runs;
  } cases[] = {
      {"current", connection, serial, true},
      {"closed connection", connection - 1, serial, false},
      {"ended data path", connection, serial + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.PostLocalCommand(client, c.connection, LOCALCMD_FILE_NOT_ACCESSIBLE, c.data_serial);
    if (c.runs) {
      std::string reply;
      ASSERT_TRUE(peer->ReadPlainReply(&reply));
      EXPECT_EQ(reply, PlainReply("450 Can't access file. (7)"));
    }
    EXPECT_EQ(Ask(peer.get(), "SYST"), PlainReply(kSyst));
  }
}

TEST_F(CommandWorkersTest, TheStopWaitsForTheCommandsInFlightOnEveryWorker) {
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < kWorkers; ++i) {
    peers.push_back(Connect());
    ASSERT_TRUE(peers.back()->Send(TestPeer::Frame("WAIT") + TestPeer::Frame("SYST")));
  }
  ASSERT_TRUE(server_.room.WaitArrived(kWorkers));
  std::atomic<bool> begun{false};
  std::thread stopper([&] {
    server_.BeginStop([] {});
    begun = true;
  });
  // Once the listener has closed, the stop waits for the commands.
  ASSERT_TRUE(Eventually([&] { return !TestPeer(server_.port()).connected(); }));
  EXPECT_FALSE(begun.load());
  server_.room.Open();
  stopper.join();
  // Each command in flight gets its own reply; the next one the stop's.
  for (auto& peer : peers) {
    std::string reply;
    ASSERT_TRUE(peer->ReadPlainReply(&reply));
    EXPECT_EQ(reply, PlainReply(kWaited));
    ASSERT_TRUE(peer->ReadPlainReply(&reply));
    EXPECT_EQ(reply, PlainReply(kClosing));
    EXPECT_TRUE(peer->SeesClose());
  }
  server_.EndStop();
}

TEST_F(CommandWorkersTest, CloseServerEndsWithWorkInFlightOnEveryWorker) {
  std::vector<std::unique_ptr<TestPeer>> peers;
  for (int i = 0; i < kWorkers; ++i) {
    peers.push_back(Connect());
    std::string bytes = TestPeer::Frame("WAIT");
    for (int j = 0; j < 100; ++j) bytes += TestPeer::Frame("SYST");
    ASSERT_TRUE(peers.back()->Send(bytes));
  }
  ASSERT_TRUE(server_.room.WaitArrived(kWorkers));
  std::thread closer([&] { server_.CloseServer(); });
  // The clients lose their connections while their commands still wait.
  for (auto& peer : peers) EXPECT_TRUE(peer->SeesClose());
  server_.room.Open();
  closer.join();
  EXPECT_EQ(server_.client_index_q(), nullptr);
}

}  // namespace
}  // namespace strova

// Faults against the real strova2d, over both data paths in both modes: a
// disk that fills during an upload, a client that leaves at every step of
// every transfer, clients that stop reading or trickle their bytes, and one
// client more than the slot table holds. After each, the server still runs,
// holds no descriptor of what went away, and serves the next client whole.
// And once, on the default path: the PostgreSQL server going away in the
// middle of a run and coming back.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "tests/db/db_test_util.h"
#include "tests/db/tcp_proxy.h"
#include "tests/e2e/process_probe.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"
#include "wire/packet_buffer.h"

namespace strova::e2e {
namespace {

constexpr char kFileNotAccessible[] = "450 Can't access file. (7)";

// The 8-byte length header of `n` bytes.
std::string Header(uint64_t n) {
  char field[kPacketHeaderSize];
  CMemWriter(field, sizeof field).WriteInt64(n);
  return std::string(field, sizeof field);
}

// What the descriptors of a process lead to, one per line.
std::string DescribeDescriptors(pid_t pid) {
  std::string out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    char target[512];
    ssize_t n = readlink((dir + entry->d_name).c_str(), target, sizeof target - 1);
    out += std::string(entry->d_name) + " -> " + std::string(target, n > 0 ? n : 0) + "\n";
  }
  closedir(d);
  return out;
}

// Whether a process holds a descriptor of a file below the folder `dir`
// (given with its trailing slash), also once the file is deleted. An upload
// is written to a hidden file beside its target, so the test asks for the
// whole home directory rather than for one name. The transfer lock file of
// the home directory, which the service keeps open from its first transfer
// on, is none of a transfer's files.
bool HoldsOpenBelow(pid_t pid, const std::string& dir) {
  const std::string lock_file = dir + ".{#STROVA}.transfer-locks";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* d = opendir(fds.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    ssize_t n = readlink((fds + entry->d_name).c_str(), target, sizeof target - 1);
    std::string link(target, n > 0 ? static_cast<size_t>(n) : 0);
    if (link.compare(0, dir.size(), dir) == 0 && link != lock_file) found = true;
  }
  closedir(d);
  return found;
}

class FaultsTest : public TransferTest {
 protected:
  void StartServer(TestServerOptions options) {
    CreateServer(options);
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
  }
  ChannelMode mode() const { return plain() ? ChannelMode::kPlain : ChannelMode::kEncoded; }
  // Logs in where a slot has just been freed: the engine logs a close just
  // before it frees the slot, so a refused connection is tried again.
  std::unique_ptr<CCommandClient> LoggedIn() {
    for (int attempt = 0;; ++attempt) {
      auto client = std::make_unique<CCommandClient>(mode());
      if (client->Connect("127.0.0.1", m_server->port())) {
        EXPECT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
        return client;
      }
      if (!client->socket().peer_closed() || attempt == 200) {
        ADD_FAILURE() << client->last_error();
        return client;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  pid_t pid() { return m_server->process().pid(); }
  // An upload whose data connection the server may cut.
  TransferResult StoreMayBreak(CCommandClient* client, const std::string& path, const std::string& bytes,
                               bool append) {
    CTransferClient transfers(client);
    CStringSource source(bytes);
    TransferResult result;
    append ? transfers.Append(path, &source, &result) : transfers.Store(path, &source, &result);
    // A closing reply the client did not wait for is read now.
    if (result.closing.code == 0 && result.preliminary.code == 150) client->ReadReply(&result.closing);
    return result;
  }
  // A whole download and upload by a fresh client.
  void ExpectServedWhole(const std::string& name, const std::string& bytes) {
    auto client = LoggedIn();
    std::string got;
    EXPECT_EQ(Retrieve(client.get(), name, &got).closing.text, "226 Transfer complete.");
    EXPECT_TRUE(got == bytes) << name;
    EXPECT_TRUE(Store(client.get(), "probe.bin", "probe").succeeded());
    EXPECT_EQ(ReadFile("probe.bin"), "probe");
  }
  // The first sessions open what the server then keeps: database
  // connections of its pool, and the poll set of each event loop the data
  // sessions are spread over, made when its first socket comes.
  void WarmUp(const std::string& name, const std::string& bytes) {
    for (int i = 0; i < 4; ++i) ExpectServedWhole(name, bytes);
  }
  // The server's descriptors besides the database's pooled connections
  // (a later peak of the load may add one, which the pool bounds).
  int ServerDescriptors() { return OpenDescriptors(pid(), m_server->instance().Path("BrelDB.db")); }
  // The server's descriptors once the sessions before have gone (the count
  // held still for half a second), to compare with later.
  int Descriptors() {
    int fds = ServerDescriptors();
    for (int same = 0, polls = 0; same < 5 && polls < 100; ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int now = ServerDescriptors();
      same = now == fds ? same + 1 : 0;
      fds = now;
    }
    m_strDescriptors = DescribeDescriptors(pid());
    return fds;
  }
  // Waits until the server holds `fds` descriptors again.
  void ExpectDescriptorsBackTo(int fds) {
    EXPECT_TRUE(Eventually([&] { return ServerDescriptors() == fds; }))
        << ServerDescriptors() << " open, " << fds << " before:\n"
        << m_strDescriptors << "now:\n" << DescribeDescriptors(pid());
  }
  std::string m_strDescriptors;
};

INSTANTIATE_TEST_SUITE_P(Paths, FaultsTest, ::testing::ValuesIn(kAllPaths), PathName);

// The home directory on a small file system of its own: a tmpfs where this
// process may mount one, else a file size limit on the server, with the
// signal it raises ignored, so that a write beyond it fails as on a full disk.
class SmallDisk {
 public:
  static constexpr size_t kBytes = 1 << 20;

  explicit SmallDisk(const std::string& dir) : m_strDir(dir) {
    m_bMounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (m_bMounted) umount2(m_strDir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_bMounted; }

  // Runs `launch` (which starts the server) under the file size limit when
  // no tmpfs could be mounted.
  void Launch(const std::function<void()>& launch) {
    if (m_bMounted) return launch();
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = kBytes;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    launch();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
  }

 private:
  std::string m_strDir;
  bool m_bMounted = false;
};

TEST_P(FaultsTest, ADiskThatFillsDuringAnUploadFailsItAndTheServerGoesOn) {
  StartServer(Options());
  SmallDisk disk(m_strHome);
  const std::string kept = Pattern(1000, 1);
  WriteFile("kept.txt", kept);
  disk.Launch([this] { Launch(); });
  if (HasFatalFailure()) return;
  WarmUp("kept.txt", kept);
  const int fds = Descriptors();
  auto client = LoggedIn();

  // An upload larger than the disk: the write that finds it full ends it
  // (the data connection may break under the client's sending then), and
  // nothing of it is to be seen.
  const std::string big = Pattern(2 * SmallDisk::kBytes, 2);
  TransferResult stored = StoreMayBreak(client.get(), "big.bin", big, false);
  EXPECT_EQ(stored.closing.text, kFileNotAccessible) << (disk.mounted() ? "tmpfs" : "file size limit");
  EXPECT_FALSE(stored.succeeded());
  EXPECT_EQ(Ask(client.get(), "DELE big.bin"), "550 File not found. (8)");
  // The failed upload's file is given up at once.
  EXPECT_TRUE(Eventually([&] { return !HoldsOpenBelow(pid(), HomePath("")); }))
      << DescribeDescriptors(pid());

  // An append that cannot fit (refused at once when not even the copy it
  // starts from fits) leaves the file as it was.
  TransferResult appended = StoreMayBreak(client.get(), "kept.txt", big, true);
  EXPECT_EQ(appended.closing.text, kFileNotAccessible);
  EXPECT_TRUE(Eventually([&] { return !HoldsOpenBelow(pid(), HomePath("")); }))
      << DescribeDescriptors(pid());
  EXPECT_TRUE(ReadFile("kept.txt") == kept);

  // A new upload of the name drops the member's pending one, which gives
  // the room back, without a restart.
  EXPECT_TRUE(Store(client.get(), "big.bin", "x").succeeded());
  EXPECT_EQ(Ask(client.get(), "DELE big.bin").substr(0, 4), "250 ");
  EXPECT_EQ(Ask(client.get(), "DELE kept.txt").substr(0, 4), "250 ");
  const std::string small = Pattern(100000, 3);
  EXPECT_TRUE(Store(client.get(), "small.bin", small).succeeded());
  EXPECT_EQ(ReadFile("small.bin"), small);
  client.reset();
  EXPECT_TRUE(m_server->process().Running());
  ExpectServedWhole("small.bin", small);
  ExpectDescriptorsBackTo(fds);
}

// strova2 put onto a full disk exits 3 (the server refused) with the
// server's reply, not as if the connection had broken; the service log names
// the member, the file and the system's reason.
TEST_P(FaultsTest, Strova2PutOntoAFullDiskReportsTheServersRefusal) {
  StartServer(Options());
  SmallDisk disk(m_strHome);
  disk.Launch([this] { Launch(); });
  if (HasFatalFailure()) return;
  // Far more than the sockets' buffers hold, so that the server's refusal
  // cuts the client's sending short.
  const std::string local = m_server->instance().Path("big.bin");
  std::ofstream(local, std::ios::binary) << Pattern(64 << 20, 2);
  ProgramRun run;
  run.args = {Strova2Path()};
  if (plain()) run.args.push_back("--plain");
  run.args.insert(run.args.end(), {"put", local, "big.bin"});
  run.env = {"STROVA2_HOST=127.0.0.1", "STROVA2_PORT=" + std::to_string(m_server->port()), "STROVA2_USER=ann",
             "STROVA2_PASSWORD=pw", "STROVA2_KEY_VALUE=" + m_server->cipher_key_value(), "STROVA2_INSTANCE"};
  ProgramResult put = RunProgram(run, m_server->instance().dir());
  EXPECT_EQ(put.exit_code, 3) << put.err;
  EXPECT_NE(put.err.find(kFileNotAccessible), std::string::npos) << put.err;
  const std::string reason = std::strerror(disk.mounted() ? ENOSPC : EFBIG);
  EXPECT_TRUE(m_server->WaitForLog("WriteFile Error : ClientID = ann, Path = " + HomePath("big.bin") + ", " +
                                   reason))
      << m_server->Log();
}

// A transfer cut short gives its file up at once, not at the session's next
// transfer or its end: the space of a partial file deleted meanwhile comes
// back, and nothing else waits for the file.
TEST_P(FaultsTest, ATransferCutShortClosesItsFileAtOnce) {
  StartServer(Options());
  WriteFile("down.bin", Pattern(32 << 20, 8));
  Launch();
  auto client = LoggedIn();
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const std::string name = upload ? "up.bin" : "down.bin";
    PasvReply pasv;
    CommandReply reply;
    ASSERT_TRUE(client->Command("PASV", &reply) && ParsePasvReply(reply.text, &pasv)) << reply.text;
    CDataConnection data(client.get(), pasv);
    if (!pasv.data_server()) {
      ASSERT_TRUE(data.Connect()) << data.last_error();
    }
    ASSERT_TRUE(client->Command((upload ? "STOR " : "RETR ") + name, &reply));
    ASSERT_EQ(reply.code, 150) << reply.text;
    if (pasv.data_server()) {
      ASSERT_TRUE(data.Connect() && data.OpenSession()) << data.last_error();
    }
    if (upload) {
      // Classic plain uploads carry no header.
      std::string head = pasv.data_server() || !plain() ? Header(4 << 20) : std::string();
      ASSERT_TRUE(data.socket().SendAll(head + Pattern(100000, 9)));
    } else {
      std::string some;
      ASSERT_TRUE(data.socket().ReadExact(100000, &some));
    }
    EXPECT_TRUE(Eventually([&] { return HoldsOpenBelow(pid(), HomePath("")); }));
    data.socket().Reset();
    // The data servers answer a cut transfer with 426; so does the classic
    // path for an upload (its download gets no closing reply).
    if (upload || pasv.data_server()) {
      ASSERT_TRUE(client->ReadReply(&reply));
      if (pasv.data_server()) {
        EXPECT_EQ(reply.text, "426 Connection closed; transfer aborted. (9)");
      }
    }
    EXPECT_TRUE(Eventually([&] { return !HoldsOpenBelow(pid(), HomePath("")); }))
        << DescribeDescriptors(pid());
  }
}

// One transfer, step by step, so that the client can leave after any step.
class SteppedTransfer {
 public:
  enum Kind { kRetr, kStor, kAppe, kList };

  SteppedTransfer(CCommandClient* command, Kind kind, const std::string& path, const std::string& upload)
      : m_pCommand(command), m_kind(kind), m_strPath(path), m_strUpload(upload) {}

  // The steps of this path, in wire order; the last one reads the closing
  // reply.
  int StepCount() const { return 8; }
  // Runs step i; false when it could not (a test failure).
  bool Step(int i) {
    CommandReply reply;
    switch (i) {
      case 0:
        if (!m_pCommand->Command("PASV", &reply) || !ParsePasvReply(reply.text, &m_pasv)) return false;
        m_pData = std::make_unique<CDataConnection>(m_pCommand, m_pasv);
        return true;
      case 1:  // the classic path connects right after PASV
        return m_pasv.data_server() || m_pData->Connect();
      case 2:
        return m_pCommand->Send(Line());
      case 3:
        return m_pCommand->ReadReply(&reply) && reply.code == 150;
      case 4:
        return !m_pasv.data_server() || m_pData->Connect();
      case 5:
        return !m_pasv.data_server() || m_pData->OpenSession();
      case 6:
        return HalfOfTheData();
      case 7:
        return TheRestOfTheData() && m_pCommand->ReadReply(&reply) && reply.code == 226;
    }
    return false;
  }
  // Leaves: both connections close, by a reset when `reset`.
  void Leave(bool reset) {
    if (m_pData) reset ? m_pData->socket().Reset() : m_pData->Close();
    reset ? m_pCommand->socket().Reset() : m_pCommand->socket().Close();
  }

 private:
  std::string Line() const {
    const char* const kWords[] = {"RETR ", "STOR ", "APPE ", "LIST"};
    return m_kind == kList ? "LIST" : kWords[m_kind] + m_strPath;
  }
  // Downloads and listings: some bytes read; uploads: the header and half.
  bool HalfOfTheData() {
    if (m_kind == kRetr || m_kind == kList) {
      char buf[4096];
      size_t got = 0;
      return m_pData->socket().ReadSome(buf, sizeof buf, &got);
    }
    m_strHalf = m_strUpload.substr(0, m_strUpload.size() / 2);
    // Classic plain uploads carry no header.
    std::string head = m_pasv.data_server() || !Plain() ? Header(m_strUpload.size()) : std::string();
    return m_pData->socket().SendAll(head + m_strHalf);
  }
  bool TheRestOfTheData() {
    if (m_kind == kRetr) {
      char buf[65536];
      size_t got = 0;
      while (m_pData->socket().ReadSome(buf, sizeof buf, &got) && got > 0) {
      }
      return true;
    }
    if (m_kind == kList) {
      std::vector<std::string> lines;
      bool end = false;
      m_pData->ReceiveListing(&lines, &end);
      return true;
    }
    bool sent = m_pData->socket().SendAll(m_strUpload.substr(m_strHalf.size()));
    if (!m_pasv.data_server() && Plain()) m_pData->socket().ShutdownWrite();
    return sent;
  }
  bool Plain() const { return m_pCommand->mode() == ChannelMode::kPlain; }

  CCommandClient* m_pCommand;
  Kind m_kind;
  std::string m_strPath;
  std::string m_strUpload;
  PasvReply m_pasv;
  std::unique_ptr<CDataConnection> m_pData;
  std::string m_strHalf;
};

TEST_P(FaultsTest, AClientThatLeavesAtAnyStepOfATransferCostsNothing) {
  StartServer(Options());
  // Large enough that a transfer is still running when the client leaves.
  const std::string original = Pattern(4 << 20, 4);
  WriteFile("file.bin", original);
  for (int i = 0; i < 300; ++i) WriteFile("entry" + std::to_string(i) + ".txt", "x");
  Launch();
  WarmUp("file.bin", original);
  const int fds = Descriptors();
  const std::string upload = Pattern(4 << 20, 5);

  for (int kind = SteppedTransfer::kRetr; kind <= SteppedTransfer::kList; ++kind) {
    for (int leave_after = 0; leave_after < 7; ++leave_after) {
      SCOPED_TRACE("transfer " + std::to_string(kind) + ", leaving after step " + std::to_string(leave_after));
      // A target of its own per kind: an upload cut short stays the
      // member's pending upload of its name, which an append continues.
      const std::string target = "target" + std::to_string(kind) + ".bin";
      WriteFile(target, original);
      auto client = LoggedIn();
      SteppedTransfer transfer(client.get(), static_cast<SteppedTransfer::Kind>(kind), target, upload);
      bool ran = true;
      for (int step = 0; step <= leave_after && ran; ++step) ran = transfer.Step(step);
      EXPECT_TRUE(ran);
      transfer.Leave(leave_after % 2 == 1);
      client.reset();
      ExpectDescriptorsBackTo(fds);
      EXPECT_TRUE(m_server->process().Running());
      // A download or listing never changes the file, nor does an upload
      // cut short. Only the plain classic path, which ends an upload by the
      // client's close, takes one that ends so once its command is in: an
      // append then keeps what the file had in front.
      std::string now = ReadFile(target);
      const bool ends_by_close = classic() && plain();
      if (kind == SteppedTransfer::kRetr || kind == SteppedTransfer::kList || !ends_by_close ||
          leave_after < 2) {
        EXPECT_TRUE(now == original);
      } else if (kind == SteppedTransfer::kAppe) {
        EXPECT_TRUE(now.compare(0, original.size(), original) == 0);
      }
      if (HasFailure()) return;
    }
  }
  ExpectServedWhole("file.bin", original);
}

TEST_P(FaultsTest, ClientsThatStopReadingOrTrickleCostOneSlotEachAndBlockNoOne) {
  TestServerOptions options = Options();
  options.user_count = 1;
  options.max_user_count = 5;
  StartServer(options);
  const std::string content = Pattern(8 << 20, 6);
  WriteFile("big.bin", content);
  Launch();

  // Two clients that send commands and never read a reply.
  std::vector<std::unique_ptr<CCommandClient>> deaf;
  for (int i = 0; i < 2; ++i) {
    deaf.push_back(LoggedIn());
    std::string payload;
    ASSERT_TRUE(deaf.back()->MakePayload("SYST", &payload));
    std::string flood;
    while (flood.size() < (4u << 20)) flood += Header(payload.size()) + payload;
    // The send stops once the server stops reading: that is the point.
    deaf.back()->socket().set_timeout_ms(2000);
    deaf.back()->socket().SendAll(flood);
  }
  // A client that stops reading in the middle of a large download.
  auto stalled = LoggedIn();
  SteppedTransfer download(stalled.get(), SteppedTransfer::kRetr, "big.bin", "");
  for (int step = 0; step <= 6; ++step) ASSERT_TRUE(download.Step(step)) << step;
  // A client that sends its command a byte a second.
  auto trickle = LoggedIn();
  std::string payload;
  ASSERT_TRUE(trickle->MakePayload("PWD", &payload));
  const std::string frame = Header(payload.size()) + payload;
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    for (size_t i = 0; i < frame.size() && trickling; ++i) {
      trickle->socket().SendAll(frame.substr(i, 1));
      for (int t = 0; t < 10 && trickling; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // Meanwhile another client is served whole, and the table holds just one
  // more: each of the four took one slot.
  ExpectServedWhole("big.bin", content);
  auto last = LoggedIn();
  CCommandClient refused(mode());
  EXPECT_FALSE(refused.Connect("127.0.0.1", m_server->port()));
  EXPECT_EQ(Ask(last.get(), "PWD").substr(0, 4), "257 ");
  trickling = false;
  trickler.join();
}

TEST_P(FaultsTest, OneClientMoreThanTheMaximumIsRefusedAndTheOthersGoOn) {
  TestServerOptions options = Options();
  options.user_count = 1;
  options.max_user_count = 12;
  StartServer(options);
  const std::string content = Pattern(100000, 7);
  WriteFile("a.bin", content);
  Launch();
  // In plain mode the start probe's slot may still be in use for a moment.
  std::vector<std::unique_ptr<CCommandClient>> clients;
  for (int i = 0; i < 12; ++i) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto client = std::make_unique<CCommandClient>(mode());
      if (client->Connect("127.0.0.1", m_server->port())) {
        EXPECT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
        clients.push_back(std::move(client));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_EQ(clients.size(), 12u);
  CCommandClient extra(mode());
  EXPECT_FALSE(extra.Connect("127.0.0.1", m_server->port()));
  // Every admitted client still transfers whole.
  for (auto& client : clients) {
    std::string got;
    EXPECT_TRUE(Retrieve(client.get(), "a.bin", &got).succeeded());
    EXPECT_TRUE(got == content);
  }
  // One leaves; the next comes in.
  clients.front()->socket().Close();
  clients.erase(clients.begin());
  EXPECT_TRUE(Eventually([&] {
    CCommandClient next(mode());
    return next.Connect("127.0.0.1", m_server->port());
  }));
}

class DatabaseOutageTest : public FaultsTest {};

INSTANTIATE_TEST_SUITE_P(Paths, DatabaseOutageTest, ::testing::Values(Path{false, false}), PathName);

// The server reaches PostgreSQL through a proxy that the test takes away (new
// connections refused, open ones cut) and brings back on the same port.
TEST_P(DatabaseOutageTest, LoginsFailWhileTheDatabaseIsAwayAndWorkWhenItIsBack) {
  CreateServer(Options(), DBTYPE_POSTGRESQL);
  if (IsSkipped()) return;
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  Grant(1, "/secret", "X");
  MakeDir("secret");
  WriteFile("secret/s.txt", "secret");
  WriteFile("a.txt", "open");
  std::smatch port;
  const std::string direct = ServerConnectionString();
  ASSERT_TRUE(std::regex_search(direct, port, std::regex("Port=([0-9]+);")));
  TcpProxy proxy(static_cast<uint16_t>(std::stoi(port[1])));
  ASSERT_TRUE(proxy.Start());
  m_server->instance().SetString("SOFTWARE\\Velmora\\Services\\Database", "ConnectionString",
                                 std::regex_replace(direct, std::regex("Port=[0-9]+;"),
                                                    "Port=" + std::to_string(proxy.port()) + ";"));
  Launch();
  auto before = LoggedIn();
  std::string got;
  EXPECT_TRUE(Retrieve(before.get(), "a.txt", &got).succeeded());

  proxy.Stop();
  for (int i = 0; i < 3; ++i) {
    auto client = Connect();
    EXPECT_EQ(Login(client.get(), "ann", "pw"), "530 Not logged in, user not found! (24)");
  }
  // The session that logged in before is never granted what the rows deny.
  got.clear();
  CTransferClient transfers(before.get());
  CStringSink sink(&got);
  TransferResult secret;
  transfers.Retrieve("secret/s.txt", 0, &sink, &secret);
  EXPECT_FALSE(secret.succeeded());
  EXPECT_NE(got, "secret");
  EXPECT_TRUE(m_server->process().Running());

  // Back again: logins and transfers work without a restart.
  ASSERT_TRUE(proxy.Start());
  auto after = LoggedIn();
  got.clear();
  EXPECT_TRUE(Retrieve(after.get(), "a.txt", &got).succeeded());
  EXPECT_EQ(got, "open");
  got.clear();
  EXPECT_TRUE(Retrieve(before.get(), "a.txt", &got).succeeded());
  EXPECT_EQ(Ask(after.get(), "RETR secret/s.txt"), "550 Permission denied. (4)");
}


// The member's authority rows cannot be read (the table taken away, as when
// the database has no connection left for the look-up) while the member
// table still can: a database failure, answered as such, never as a right
// the member lacks, and never counted against the member.
class AuthorityOutageTest : public FaultsTest {
 protected:
  void TakeRowsAway() {
    ASSERT_TRUE(database()->ExecuteSQL("ALTER TABLE CB_UserAuthority RENAME TO CB_UserAuthority_away"));
  }
  void BringRowsBack() {
    ASSERT_TRUE(database()->ExecuteSQL("ALTER TABLE CB_UserAuthority_away RENAME TO CB_UserAuthority"));
  }
  // PostgreSQL when the test run has a server, where the outage was seen.
  static DBType Database() {
    return PostgresConnectionString().empty() ? DBTYPE_SQLITE : DBTYPE_POSTGRESQL;
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, AuthorityOutageTest, ::testing::ValuesIn(kAllPaths), PathName);

TEST_P(AuthorityOutageTest, ALoginWhoseRightsCannotBeReadIsAnsweredAsAnOutage) {
  CreateServer(Options(), Database());
  if (IsSkipped()) return;
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  Launch();
  TakeRowsAway();
  // More answers than refusals close a connection: none is counted.
  auto client = Connect();
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Login(client.get(), "ann", "pw"), "530 Not logged in, user not found! (24)") << i;
  }
  EXPECT_EQ(m_server->CountInLog("Permission denied"), 0u);
  EXPECT_GE(m_server->CountInLog("The authority rows cannot be read"), 7u) << m_server->Log();
  BringRowsBack();
  EXPECT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
}

TEST_P(AuthorityOutageTest, CommandsWhoseRightsCannotBeReadAreAnsweredAsAFailureNotARefusal) {
  CreateServer(Options(), Database());
  if (IsSkipped()) return;
  AddMember(1, "ann", "pw");
  Grant(1, "/", "D");
  MakeDir("docs");
  WriteFile("a.txt", "open");
  Launch();
  auto ann = LoggedIn();
  // Renames asked before the rows went, whose RNTO checks the rights again.
  auto file_rename = LoggedIn();
  auto folder_rename = LoggedIn();
  ASSERT_EQ(Ask(file_rename.get(), "RNFR a.txt").substr(0, 4), "350 ");
  ASSERT_EQ(Ask(folder_rename.get(), "RNFR /docs").substr(0, 4), "350 ");
  TakeRowsAway();
  constexpr char kFailure[] = "450 Can't access file. (7)";
  EXPECT_EQ(Ask(file_rename.get(), "RNTO c.txt"), kFailure);
  EXPECT_EQ(Ask(folder_rename.get(), "RNTO /docs2"), kFailure);
  for (const char* line : {"CWD /docs", "RETR a.txt", "STOR b.txt", "APPE b.txt", "DELE a.txt",
                           "MKD /new", "RMD /docs", "DLD /docs", "RNFR a.txt", "RNFR /docs"}) {
    EXPECT_EQ(Ask(ann.get(), line), kFailure) << line;
  }
  EXPECT_EQ(List(ann.get(), "LIST", "/docs").closing.text, kFailure);
  // Nothing was changed meanwhile.
  EXPECT_EQ(ReadFile("a.txt"), "open");
  EXPECT_TRUE(std::filesystem::is_directory(m_strHome + "/docs"));
  BringRowsBack();
  EXPECT_EQ(Ask(ann.get(), "CWD /docs").substr(0, 4), "250 ");
  std::string got;
  EXPECT_TRUE(Retrieve(ann.get(), "/a.txt", &got).succeeded());
  EXPECT_EQ(got, "open");
}

}  // namespace
}  // namespace strova::e2e

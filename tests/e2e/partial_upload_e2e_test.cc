// Uploads cut short, against the real strova2d over both data paths in both
// modes: the file they would replace stays as it was for everyone, nothing of
// them is listed, and what they wrote stays the member's pending upload of
// the name, which the member's APPE continues (its 150 reply names how much
// is there), also after the server was killed and started again, until the
// configured age has passed.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/data_connection.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"
#include "wire/packet_buffer.h"

namespace strova::e2e {
namespace {

constexpr char kRestarting[] = "150 Opening data channel for file transfer, restarting at offset ";
constexpr char kCutShort[] = "426 Connection closed; transfer aborted. (9)";

// Members ann and bob, both with D on the root, and the file both see.
class PartialUploadTest : public TransferTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    AddMemberAtRoot(1, "ann", "D");
    AddMemberAtRoot(2, "bob", "D");
    WriteFile("file.bin", m_strOld);
  }

  // An upload under way: its data connection and the path it takes.
  struct Upload {
    std::unique_ptr<CDataConnection> data;
    bool data_server = false;
  };

  // PASV, the command (`line` and the path) and its 150 reply, whose offset
  // goes to *offset for an APPE, and the data connection.
  void BeginUpload(CCommandClient* client, const std::string& line, Upload* upload,
                   uint64_t* offset = nullptr) {
    CommandReply reply;
    PasvReply pasv;
    ASSERT_TRUE(client->Command("PASV", &reply) && ParsePasvReply(reply.text, &pasv)) << reply.text;
    upload->data = std::make_unique<CDataConnection>(client, pasv);
    upload->data_server = pasv.data_server();
    if (!pasv.data_server()) {
      ASSERT_TRUE(upload->data->Connect()) << upload->data->last_error();
    }
    ASSERT_TRUE(client->Command(line, &reply));
    ASSERT_EQ(reply.code, 150) << reply.text;
    if (offset != nullptr) {
      ASSERT_EQ(reply.text.compare(0, sizeof kRestarting - 1, kRestarting), 0) << reply.text;
      *offset = std::stoull(reply.text.substr(sizeof kRestarting - 1));
    }
    if (pasv.data_server()) {
      ASSERT_TRUE(upload->data->Connect() && upload->data->OpenSession()) << upload->data->last_error();
    }
  }

  // The header announcing `announced` bytes (none on the plain classic
  // path), then `bytes`.
  void SendPart(Upload* upload, uint64_t announced, const std::string& bytes) {
    std::string head;
    if (upload->data_server || !plain()) {
      char field[kPacketHeaderSize];
      CMemWriter(field, sizeof field).WriteInt64(announced);
      head.assign(field, sizeof field);
    }
    ASSERT_TRUE(upload->data->socket().SendAll(head + bytes));
  }

  // A STOR of `bytes` that the client cuts after `count` of them: it closes
  // its data connection (with a reset on the plain classic path, where a
  // close ends an upload whole) and gets 426.
  void CutStore(CCommandClient* client, const std::string& bytes, size_t count) {
    Upload upload;
    ASSERT_NO_FATAL_FAILURE(BeginUpload(client, "STOR file.bin", &upload));
    ASSERT_NO_FATAL_FAILURE(SendPart(&upload, bytes.size(), bytes.substr(0, count)));
    classic() && plain() ? upload.data->socket().Reset() : upload.data->Close();
    CommandReply reply;
    ASSERT_TRUE(client->ReadReply(&reply));
    EXPECT_EQ(reply.text, kCutShort);
  }

  // An APPE that continues the upload of `whole` from the offset its 150
  // reply names, as the suite's clients do; that offset.
  uint64_t ContinueUpload(CCommandClient* client, const std::string& whole) {
    Upload upload;
    uint64_t offset = 0;
    BeginUpload(client, "APPE file.bin", &upload, &offset);
    if (HasFatalFailure() || offset > whole.size()) {
      ADD_FAILURE() << "offset " << offset;
      return offset;
    }
    const std::string rest = whole.substr(offset);
    SendPart(&upload, rest.size(), rest);
    if (!upload.data_server && plain()) upload.data->socket().ShutdownWrite();
    CommandReply reply;
    EXPECT_TRUE(client->ReadReply(&reply));
    EXPECT_EQ(reply.text, "226 Transfer complete.");
    return offset;
  }

  // The names LIST shows at the root.
  std::vector<std::string> Names(CCommandClient* client) {
    TransferResult listing = List(client, "LIST");
    EXPECT_TRUE(listing.succeeded()) << listing.closing.text;
    std::vector<std::string> names;
    for (const std::string& line : listing.lines) names.push_back(line.substr(line.rfind(' ') + 1));
    return names;
  }

  // The hidden files of uploads in the home directory's root (not the lock
  // file of the transfers, which stays there).
  std::vector<std::string> HiddenFiles() {
    std::vector<std::string> names;
    DIR* dir = opendir(m_strHome.c_str());
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.compare(0, 10, ".{#STROVA}") == 0 && name != kTransferLockFile) {
        names.push_back(name);
      }
    }
    closedir(dir);
    return names;
  }

  uint64_t HiddenSize() {
    std::vector<std::string> names = HiddenFiles();
    struct stat st;
    if (names.size() != 1 || stat(HomePath(names[0]).c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  std::string Downloaded(CCommandClient* client) {
    std::string bytes;
    TransferResult got = Retrieve(client, "file.bin", &bytes);
    EXPECT_TRUE(got.succeeded()) << got.closing.text;
    return bytes;
  }

  const std::string m_strOld = Pattern(300000, 1);
  const std::string m_strNew = Pattern(1 << 20, 2);
};

INSTANTIATE_TEST_SUITE_P(Paths, PartialUploadTest, ::testing::ValuesIn(kAllPaths), PathName);

TEST_P(PartialUploadTest, ACutUploadKeepsTheOldFileAndTheMembersAppendCompletesIt) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  auto bob = LoggedIn("bob");
  const size_t half = m_strNew.size() / 2;
  ASSERT_NO_FATAL_FAILURE(CutStore(ann.get(), m_strNew, half));

  // Everyone else sees the old file, byte for byte, and nothing more.
  EXPECT_TRUE(ReadFile("file.bin") == m_strOld);
  EXPECT_TRUE(Downloaded(bob.get()) == m_strOld);
  EXPECT_EQ(Names(bob.get()), std::vector<std::string>{"file.bin"});
  EXPECT_EQ(Names(ann.get()), std::vector<std::string>{"file.bin"});
  EXPECT_EQ(HiddenFiles().size(), 1u);

  // Another member's append goes to the file, not to ann's upload.
  const std::string tail = Pattern(1000, 3);
  TransferResult appended = Store(bob.get(), "file.bin", tail, true);
  EXPECT_EQ(appended.preliminary.text, kRestarting + std::to_string(m_strOld.size()));
  EXPECT_EQ(appended.closing.text, "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("file.bin") == m_strOld + tail);

  // Ann's append continues her upload and, whole, replaces the file.
  const uint64_t offset = ContinueUpload(ann.get(), m_strNew);
  if (!(classic() && plain())) {
    EXPECT_EQ(offset, half);  // a reset may lose bytes the server had not read
  }
  EXPECT_LE(offset, half);
  EXPECT_TRUE(ReadFile("file.bin") == m_strNew);
  EXPECT_TRUE(Downloaded(bob.get()) == m_strNew);
  EXPECT_TRUE(HiddenFiles().empty());

  // Nothing is pending any more: the next append starts from the file.
  TransferResult again = Store(ann.get(), "file.bin", "x", true);
  EXPECT_EQ(again.preliminary.text, kRestarting + std::to_string(m_strNew.size()));
  EXPECT_TRUE(ReadFile("file.bin") == m_strNew + "x");
}

// The hidden file that holds a cut upload answers to no command of anyone,
// in whatever case it is named, and stays as it was.
TEST_P(PartialUploadTest, TheHiddenFileOfAnUploadAnswersToNoCommand) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  auto bob = LoggedIn("bob");
  const size_t half = m_strNew.size() / 2;
  ASSERT_NO_FATAL_FAILURE(CutStore(ann.get(), m_strNew, half));
  const std::vector<std::string> hidden = HiddenFiles();
  ASSERT_EQ(hidden.size(), 1u);
  const uint64_t size = HiddenSize();
  std::string upper = hidden[0];
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  constexpr char kNotFound[] = "550 File not found. (8)";
  for (CCommandClient* client : {ann.get(), bob.get()}) {
    for (const std::string& name : {hidden[0], upper, "/" + hidden[0]}) {
      SCOPED_TRACE(name);
      std::string bytes;
      EXPECT_EQ(Retrieve(client, name, &bytes).closing.text, kNotFound);
      EXPECT_EQ(Ask(client, "DELE " + name), kNotFound);
      EXPECT_EQ(Store(client, name, "x").closing.text, kNotFound);
      EXPECT_EQ(Store(client, name, "x", true).closing.text, kNotFound);
      EXPECT_EQ(Ask(client, "RNFR " + name), "550 File/Directory not found. (17)");
      EXPECT_EQ(Ask(client, "RNFR file.bin"), "350 File exists, ready for destination name.");
      EXPECT_EQ(Ask(client, "RNTO " + name), "550 File exists. (20)");
    }
  }
  EXPECT_EQ(HiddenFiles(), hidden);
  EXPECT_EQ(HiddenSize(), size);
  EXPECT_TRUE(ReadFile("file.bin") == m_strOld);
  EXPECT_EQ(ContinueUpload(ann.get(), m_strNew), size);
  EXPECT_TRUE(ReadFile("file.bin") == m_strNew);
}

// A new STOR by the member drops the pending upload and starts afresh.
TEST_P(PartialUploadTest, ANewUploadOfTheNameStartsAfresh) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  ASSERT_NO_FATAL_FAILURE(CutStore(ann.get(), m_strNew, m_strNew.size() / 2));
  const std::string other = Pattern(5000, 4);
  EXPECT_TRUE(Store(ann.get(), "file.bin", other).succeeded());
  EXPECT_TRUE(ReadFile("file.bin") == other);
  EXPECT_TRUE(HiddenFiles().empty());
}

// The server killed in the middle of an upload: after a restart the old file
// is whole and the member continues the upload from what had arrived.
TEST_P(PartialUploadTest, AnUploadTheServerDiesInIsContinuedAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  const size_t half = m_strNew.size() / 2;
  Upload upload;
  ASSERT_NO_FATAL_FAILURE(BeginUpload(ann.get(), "STOR file.bin", &upload));
  ASSERT_NO_FATAL_FAILURE(SendPart(&upload, m_strNew.size(), m_strNew.substr(0, half)));
  ASSERT_TRUE(Eventually([&] { return HiddenSize() == half; })) << HiddenSize();
  ASSERT_EQ(kill(m_server->process().pid(), SIGKILL), 0);
  ASSERT_TRUE(m_server->process().WaitExit(30000));
  upload.data.reset();
  ann.reset();
  EXPECT_TRUE(ReadFile("file.bin") == m_strOld);

  ASSERT_NO_FATAL_FAILURE(Launch());
  auto bob = LoggedIn("bob");
  EXPECT_TRUE(Downloaded(bob.get()) == m_strOld);
  EXPECT_EQ(Names(bob.get()), std::vector<std::string>{"file.bin"});
  ann = LoggedIn("ann");
  EXPECT_EQ(ContinueUpload(ann.get(), m_strNew), half);
  EXPECT_TRUE(ReadFile("file.bin") == m_strNew);
}

// A pending upload older than "Pending upload hours" is removed by the
// service's job (which also runs at start), and the removal is logged.
TEST_P(PartialUploadTest, APendingUploadIsRemovedOnceOlderThanTheSetting) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto ann = LoggedIn("ann");
  ASSERT_NO_FATAL_FAILURE(CutStore(ann.get(), m_strNew, m_strNew.size() / 2));
  ann.reset();
  ASSERT_TRUE(m_server->Stop());
  ASSERT_EQ(HiddenFiles().size(), 1u);

  // Younger than the default of 24 hours: kept over a restart.
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_EQ(HiddenFiles().size(), 1u);
  ASSERT_TRUE(m_server->Stop());

  m_server->instance().SetDword(kServiceKey, "Pending upload hours", 0);
  ASSERT_NO_FATAL_FAILURE(Launch());
  EXPECT_TRUE(HiddenFiles().empty());
  EXPECT_EQ(m_server->CountInLog("Pending upload removed, MemberKey = 1, Path = /file.bin"), 1u);
  ann = LoggedIn("ann");
  TransferResult appended = Store(ann.get(), "file.bin", "x", true);
  EXPECT_EQ(appended.preliminary.text, kRestarting + std::to_string(m_strOld.size()));
  EXPECT_TRUE(ReadFile("file.bin") == m_strOld + "x");
}

}  // namespace
}  // namespace strova::e2e

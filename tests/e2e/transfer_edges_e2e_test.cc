// Transfers at their edges over both data paths in both modes: a restart
// offset that survives an upload, uploads and downloads that name a
// directory, and a file above 4 GiB (sparse), whose size, restart offset
// and append offset need all 64 bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

// Member "max" with D on the root.
class TransferEdgesTest : public TransferTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    AddMember(1, "max", "max-pw");
    Grant(1, "/", "D");
    MakeDir("Dir/Inner");
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_client = Connect();
    ASSERT_EQ(Login(m_client.get(), "max", "max-pw"), "230 User successfully logged in. (\"/\" : D)");
  }

  std::unique_ptr<CCommandClient> m_client;
};

// REST is used by the next download only; an upload in between leaves it.
TEST_P(TransferEdgesTest, ARestartOffsetWaitsForTheNextDownload) {
  const std::string content = Pattern(1000, 1);
  WriteFile("r.bin", content);
  ASSERT_EQ(Ask(m_client.get(), "REST 100"), "350 Rest supported. Restarting at 100");
  const std::string upload = Pattern(700, 2);
  EXPECT_EQ(Store(m_client.get(), "up.bin", upload).closing.text, "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("up.bin") == upload);
  std::string bytes;
  TransferResult first = Retrieve(m_client.get(), "r.bin", &bytes);
  EXPECT_TRUE(first.succeeded()) << first.closing.text;
  EXPECT_TRUE(bytes == content.substr(100)) << bytes.size();
  bytes.clear();
  TransferResult second = Retrieve(m_client.get(), "r.bin", &bytes);
  EXPECT_TRUE(second.succeeded()) << second.closing.text;
  EXPECT_TRUE(bytes == content) << bytes.size();
}

// A directory cannot be a transfer file: the command is refused on its
// prepared channel, the directory stays, and the next transfer works.
TEST_P(TransferEdgesTest, TransfersThatNameADirectory) {
  const struct {
    const char* command;
    const char* path;
    const char* reply;
  } cases[] = {
      {"STOR", "Dir", "450 Can't access file. (7)"},
      {"STOR", "/dir/INNER", "450 Can't access file. (7)"},
      {"APPE", "Dir", "450 Can't access file. (7)"},
      {"RETR", "Dir", "550 File not found. (8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    std::string bytes;
    TransferResult result = c.command == std::string("RETR")
                                ? Retrieve(m_client.get(), c.path, &bytes)
                                : Store(m_client.get(), c.path, "data", c.command == std::string("APPE"));
    EXPECT_EQ(result.preliminary.code, 0) << result.preliminary.text;
    EXPECT_EQ(result.closing.text, c.reply);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(std::filesystem::is_directory(HomePath("Dir/Inner")));
    const std::string after = Pattern(300, 3);
    EXPECT_EQ(Store(m_client.get(), "after.bin", after).closing.text, "226 Transfer complete.");
    EXPECT_TRUE(ReadFile("after.bin") == after);
  }
}

// A name with a control character, DEL among them, is never listed, so none
// is made: uploads, MKD and RNTO refuse it with the reply of a failed
// creation, and nothing appears on disk.
TEST_P(TransferEdgesTest, NamesWithAControlCharacterAreNotCreated) {
  WriteFile("old.txt", "old");
  for (const std::string name : {"tab\there", "del\x7fname", "\x7f"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    for (bool append : {false, true}) {
      TransferResult result = Store(m_client.get(), name, "data", append);
      EXPECT_EQ(result.preliminary.code, 0) << result.preliminary.text;
      EXPECT_EQ(result.closing.text, "450 Can't access file. (7)");
    }
    EXPECT_EQ(Ask(m_client.get(), "MKD " + name), "450 Internal error creating the directory. (11)");
    EXPECT_EQ(Ask(m_client.get(), "MKD Dir/" + name + "/x"),
              "450 Internal error creating the directory. (11)");
    EXPECT_EQ(Ask(m_client.get(), "RNFR old.txt"), "350 File exists, ready for destination name.");
    EXPECT_EQ(Ask(m_client.get(), "RNTO " + name), "450 Internal error renaming the file. (18)");
    EXPECT_EQ(Ask(m_client.get(), "RNFR Dir/Inner"), "350 Directory exists, ready for destination name.");
    EXPECT_EQ(Ask(m_client.get(), "RNTO " + name), "450 Internal error renaming the file. (18)");
  }
  std::set<std::string> root, dir;
  for (const auto& e : std::filesystem::directory_iterator(HomePath(""))) {
    if (e.path().filename() != kTransferLockFile) root.insert(e.path().filename().string());
  }
  for (const auto& e : std::filesystem::directory_iterator(HomePath("Dir"))) {
    dir.insert(e.path().filename().string());
  }
  EXPECT_EQ(root, (std::set<std::string>{"Dir", "old.txt"}));
  EXPECT_EQ(dir, (std::set<std::string>{"Inner"}));
}

// A sparse file of 5 GiB and 3000 bytes, with data in its last 3000 bytes.
TEST_P(TransferEdgesTest, AFileAboveFourGiB) {
  const uint64_t base = uint64_t{5} << 30;
  const std::string tail = Pattern(3000, 4);
  const std::string path = HomePath("big.bin");
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool written = pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(base)) ==
                         static_cast<ssize_t>(tail.size());
    close(fd);
    if (!written) GTEST_SKIP() << "this file system holds no sparse file above 4 GiB";
  }
  const uint64_t size = base + tail.size();

  // The listing shows the whole size.
  TransferResult listing = List(m_client.get(), "LIST");
  ASSERT_TRUE(listing.succeeded()) << listing.closing.text;
  std::string line;
  for (const std::string& l : listing.lines) {
    if (l.size() > 8 && l.compare(l.size() - 8, 8, " big.bin") == 0) line = l;
  }
  EXPECT_NE(line.find(" ftp ftp     " + std::to_string(size) + " "), std::string::npos) << line;

  // A restart beyond 4 GiB sends the tail from there.
  std::string bytes;
  TransferResult got = Retrieve(m_client.get(), "big.bin", &bytes, size - 2000);
  EXPECT_TRUE(got.succeeded()) << got.closing.text;
  EXPECT_EQ(got.bytes, 2000u);
  EXPECT_TRUE(bytes == tail.substr(1000)) << bytes.size();

  // An append starts at the whole size and lands there.
  const std::string more = Pattern(500, 5);
  TransferResult appended = Store(m_client.get(), "big.bin", more, true);
  EXPECT_EQ(appended.preliminary.text,
            "150 Opening data channel for file transfer, restarting at offset " + std::to_string(size));
  EXPECT_EQ(appended.closing.text, "226 Transfer complete.");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size + more.size());
  std::string end(tail.size() + more.size(), '\0');
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pread(fd, end.data(), end.size(), static_cast<off_t>(base)), static_cast<ssize_t>(end.size()));
  close(fd);
  EXPECT_TRUE(end == tail + more);
}

INSTANTIATE_TEST_SUITE_P(Paths, TransferEdgesTest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e

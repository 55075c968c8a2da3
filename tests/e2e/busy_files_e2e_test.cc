// Files in running transfers, against the real strova2d over both data paths
// in both modes. An upload holds its file alone from its preparation until
// its closing reply; downloads share theirs. While a file is held, another
// session's upload or download of it is refused as busy, and neither it nor
// a folder above it is deleted or moved; a session's own running transfer
// answers the session's next transfer or listing with its busy reply.
//
// The window is made by the client: its upload sends a first part and then
// waits while the test speaks, and its download waits after the first bytes
// arrive (the file is far larger than what the sockets can buffer, so the
// server is still sending).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

constexpr char kBusy[] = "450 Can't access file. (7)";
constexpr char kRenameFailed[] = "450 Internal error renaming the file. (18)";
constexpr char kDirDeleteFailed[] = "450 Internal error deleting the directory. (14)";
constexpr size_t kUploadSize = 256 * 1024;
// Well beyond the sockets' buffers on both ends of a loopback connection
// whose reader has stopped.
constexpr size_t kDownloadSize = 24 * 1024 * 1024;

// Members "ann" and "bob", both with D on the root, a folder Team/Docs and a
// file beside it.
class BusyFilesTest : public TransferTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    AddMemberAtRoot(1, "ann", "D");
    AddMemberAtRoot(2, "bob", "D");
    MakeDir("Team/Docs");
    WriteFile("Team/other.txt", "other");
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_ann = Connect();
    m_bob = Connect();
    ASSERT_EQ(Login(m_ann.get(), "ann", "ann-pw").substr(0, 4), "230 ");
    ASSERT_EQ(Login(m_bob.get(), "bob", "bob-pw").substr(0, 4), "230 ");
  }

  bool Exists(const std::string& rel) const { return std::filesystem::exists(HomePath(rel)); }

  std::unique_ptr<CCommandClient> m_ann;
  std::unique_ptr<CCommandClient> m_bob;
};

// While ann uploads Team/Docs/up.bin, bob can neither delete nor move it or
// a folder above it (a rename named before the upload began included); the
// file beside it is his to delete. The upload lands whole, and once it is
// answered the file is free.
TEST_P(BusyFilesTest, AFileBeingUploadedAndItsFoldersStay) {
  WriteFile("Team/Docs/up.bin", Pattern(1000, 9));
  ASSERT_EQ(Ask(m_bob.get(), "RNFR /Team/Docs/up.bin"),
            "350 File exists, ready for destination name.");
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"RNTO /Team/Docs/moved.bin", kRenameFailed},
      {"DELE /Team/Docs/up.bin", "450 Internal error deleting the file: \"/team/docs/up.bin\". (13)"},
      {"DELE /team/docs/UP.BIN", "450 Internal error deleting the file: \"/team/docs/up.bin\". (13)"},
      {"DLD /Team/Docs", kDirDeleteFailed},
      {"DLD /Team", kDirDeleteFailed},
      {"RNFR /Team/Docs/up.bin", "350 File exists, ready for destination name."},
      {"RNTO /up.bin", kRenameFailed},
      {"RNFR /Team/Docs", "350 Directory exists, ready for destination name."},
      {"RNTO /Team/Moved", kRenameFailed},
      {"RNFR /Team", "350 Directory exists, ready for destination name."},
      {"RNTO /Crew", kRenameFailed},
      {"DELE /Team/other.txt", "250 File \"/team/other.txt\" was deleted successfully."},
  };
  const std::string bytes = Pattern(kUploadSize, 1);
  TransferResult result = UploadWhile(m_ann.get(), "STOR", "/Team/Docs/up.bin", bytes, [&] {
    for (const auto& c : cases) EXPECT_EQ(Ask(m_bob.get(), c.line), c.reply) << c.line;
  });
  EXPECT_TRUE(result.succeeded()) << result.closing.text;
  EXPECT_TRUE(ReadFile("Team/Docs/up.bin") == bytes);
  for (const char* gone : {"Team/Docs/moved.bin", "up.bin", "Team/Moved", "Crew", "Team/other.txt"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_EQ(Ask(m_bob.get(), "DELE /Team/Docs/up.bin"),
            "250 File \"/team/docs/up.bin\" was deleted successfully.");
  EXPECT_EQ(Ask(m_bob.get(), "DLD /Team"), "250 Directory deleted successfully.");
}

// Two uploads of one file, in every pairing of STOR and APPE: the second is
// refused as busy and so is a download, the file is the first upload whole,
// and once that is answered the file takes another upload.
TEST_P(BusyFilesTest, TwoUploadsOfOneFileOneIsRefused) {
  ExpectTheFirstOfTwoUploads(m_ann.get(), m_bob.get(), "two.bin", "/TWO.bin");
}

// Two downloads of one file run at once and both arrive whole; meanwhile the
// file takes no upload and is not deleted.
TEST_P(BusyFilesTest, TwoDownloadsOfOneFileBothComplete) {
  const std::string content = Pattern(kDownloadSize, 6);
  WriteFile("big.bin", content);
  std::string mine;
  TransferResult result = RetrieveWhile(m_ann.get(), "big.bin", &mine, [&] {
    std::string theirs;
    TransferResult other = Retrieve(m_bob.get(), "big.bin", &theirs);
    EXPECT_TRUE(other.succeeded()) << other.closing.text;
    EXPECT_TRUE(theirs == content) << theirs.size();
    EXPECT_EQ(Store(m_bob.get(), "big.bin", "small").closing.text, kBusy);
    EXPECT_EQ(Ask(m_bob.get(), "DELE big.bin"),
              "450 Internal error deleting the file: \"/big.bin\". (13)");
  });
  EXPECT_TRUE(result.succeeded()) << result.closing.text;
  EXPECT_TRUE(mine == content) << mine.size();
  EXPECT_TRUE(ReadFile("big.bin") == content);
}

// A transfer or listing asked for while the session's own transfer runs gets
// its busy reply, creates nothing, and the running transfer ends whole.
TEST_P(BusyFilesTest, ASessionsOwnTransferAnswersItsNextTransfer) {
  auto ask_during = [&] {
    for (const char* line : {"RETR /Team/other.txt", "STOR /Team/new.bin", "APPE /Team/new.bin"}) {
      EXPECT_EQ(Ask(m_ann.get(), line), kBusy) << line;
    }
    EXPECT_EQ(Ask(m_ann.get(), "LIST"), "550 \"/\": Directory not found. (5)");
    EXPECT_EQ(Ask(m_ann.get(), "LTPN /Team"), "550 \"/Team\": Directory not found. (5)");
  };
  const std::string bytes = Pattern(kUploadSize, 7);
  TransferResult upload = UploadWhile(m_ann.get(), "STOR", "up.bin", bytes, ask_during);
  EXPECT_TRUE(upload.succeeded()) << upload.closing.text;
  EXPECT_TRUE(ReadFile("up.bin") == bytes);

  const std::string content = Pattern(kDownloadSize, 8);
  WriteFile("big.bin", content);
  std::string got;
  TransferResult download = RetrieveWhile(m_ann.get(), "big.bin", &got, ask_during);
  EXPECT_TRUE(download.succeeded()) << download.closing.text;
  EXPECT_TRUE(got == content) << got.size();
  EXPECT_FALSE(Exists("Team/new.bin"));
}

// An upload cut short (the client resets its data connection) lets go of
// its file before its closing reply: another session may upload the file at
// once.
TEST_P(BusyFilesTest, AnUploadCutShortLetsGoOfItsFile) {
  const std::string bytes = Pattern(kUploadSize, 10);
  CTransferClient transfers(m_ann.get());
  PausingSource source(bytes, kUploadPause, [] {}, true);
  TransferResult cut;
  EXPECT_FALSE(transfers.Store("cut.bin", &source, &cut));
  EXPECT_EQ(cut.closing.text, "426 Connection closed; transfer aborted. (9)");
  EXPECT_TRUE(Store(m_bob.get(), "cut.bin", "whole").succeeded());
  EXPECT_EQ(ReadFile("cut.bin"), "whole");
}

INSTANTIATE_TEST_SUITE_P(Paths, BusyFilesTest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e

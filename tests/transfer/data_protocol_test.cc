#include "transfer/data_protocol.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/file_system.h"
#include "platform/instance.h"
#include "store/home_directory.h"
#include "wire/packet_buffer.h"

namespace strova {
namespace {

std::string Header(uint64_t length) {
  char bytes[kPacketHeaderSize];
  WriteLengthHeader(bytes, length);
  return std::string(bytes, sizeof bytes);
}

TEST(DataProtocolTest, TheLengthHeaderIsTheLowWordThenTheHighWord) {
  EXPECT_EQ(Header(5), std::string("\0\0\0\x05\0\0\0\0", 8));
  for (uint64_t length : {uint64_t{0}, uint64_t{4096}, uint64_t{1} << 40, std::numeric_limits<uint64_t>::max()}) {
    EXPECT_EQ(ReadLengthHeader(Header(length).data()), length);
  }
}

// Lines go into a send while they fit, each after its header when framed;
// one that does not fit leaves the send as it is.
TEST(DataProtocolTest, ListingLinesArePackedWhileTheyFit) {
  struct Case {
    bool framed;
    size_t capacity;
    std::string packed;  // of "ab", "cde", "f" in turn
  };
  const Case cases[] = {
      {false, 16, "abcdef"},
      {false, 5, "abcde"},
      {false, 1, ""},
      {true, 64, Header(2) + "ab" + Header(3) + "cde" + Header(1) + "f"},
      {true, 21, Header(2) + "ab" + Header(3) + "cde"},
      {true, 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.framed) + " " + std::to_string(c.capacity));
    std::string out(c.capacity, '\x7f');
    size_t used = 0;
    for (const char* line : {"ab", "cde", "f"}) {
      if (!PackListingLine(line, std::strlen(line), c.framed, out.data(), c.capacity, &used)) break;
    }
    EXPECT_EQ(out.substr(0, used), c.packed);
  }
}

class UploadStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "strova_protocol_XXXXXX").string();
    m_strDir = mkdtemp(pattern.data());
    InitInstanceDirectory(m_strDir);
    m_strHome = m_strDir + "/home/";
    std::filesystem::create_directories(m_strHome);
    SetHomeFileSystem(NewPosixFileSystem(m_strHome));
    std::ofstream(m_strHome + "report.txt") << "0123456789";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }
  std::string m_strDir;
  std::string m_strHome;
};

TEST_F(UploadStartTest, AnUploadRunsFromItsPreparedSizeForTheAnnouncedBytes) {
  Transfer transfer;
  {
    Transfer::Lock files(&transfer);
    EXPECT_EQ(StartAnnouncedUpload(&files, 4), UploadStart::kNoFile);
  }

  ASSERT_EQ(transfer.AppendFileReady(1, m_strHome + "report.txt"), kFilePrepared);
  {
    Transfer::Lock files(&transfer);
    // Ten bytes are there: no size may pass the largest one from them.
    EXPECT_EQ(StartAnnouncedUpload(&files, std::numeric_limits<uint64_t>::max() - 9), UploadStart::kTooLarge);
    EXPECT_EQ(files.size(), 10u);
    EXPECT_EQ(files.header(), Transfer::Header::kPending);
    ASSERT_EQ(StartAnnouncedUpload(&files, 4), UploadStart::kStarted);
    EXPECT_EQ(files.position(), 10u);
    EXPECT_EQ(files.size(), 14u);
    EXPECT_EQ(files.header(), Transfer::Header::kDone);
  }
  transfer.Close();
}

}  // namespace
}  // namespace strova

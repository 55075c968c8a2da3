// Listing lines as a client receives them over a real data connection, on
// both data paths in both modes: the line layout byte for byte (before
// encoding), the authority and sub-folder flag of each entry, the size
// field at its narrowest and beyond its width, empty folders, LTPN beside
// the current directory, and the silence of a listing without a channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

// Seconds since the epoch of a local date and time.
time_t Local(int year, int month, int day, int hour, int minute) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Member "lee": no row on the root (so "R"), D on /Team, W on /Files, X on
// /Locked, nothing on /Empty. Every entry was last written on 5 March 2024
// at 14:07, report.txt at 09:30.
class ListingLinesTest : public TransferTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    AddMember(1, "lee", "lee-pw");
    Grant(1, "/Team", "D");
    Grant(1, "/Files", "W");
    Grant(1, "/Locked", "X");
    for (const char* dir : {"Team/Docs", "Files", "Locked/Inner", "Empty", "Sizes"}) MakeDir(dir);
    WriteFile("report.txt", Pattern(1234));
    WriteFile("zero.bin", "");
    WriteFile("Files/a.txt", "a");
    for (const char* entry : {"Team/Docs", "Team", "Files/a.txt", "Files", "Locked/Inner", "Locked",
                              "Empty", "Sizes", "zero.bin"}) {
      Stamp(entry, Local(2024, 3, 5, 14, 7));
    }
    Stamp("report.txt", Local(2024, 3, 5, 9, 30));
    ASSERT_NO_FATAL_FAILURE(Launch());
  }

  void Stamp(const std::string& rel, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, HomePath(rel).c_str(), times, 0), 0) << rel;
  }

  std::unique_ptr<CCommandClient> LoggedIn() {
    auto client = Connect();
    EXPECT_EQ(Login(client.get(), "lee", "lee-pw"), "230 User successfully logged in. (\"/\" : R)");
    return client;
  }

  // One line dated 5 March 2024: the size in its field of 14 (widened when
  // longer, a blank always before it), and the date part of this mode, which
  // in plain mode shows the year alone.
  std::string Line(const std::string& head, long long size, const std::string& time,
                   const std::string& name) const {
    char field[32];
    snprintf(field, sizeof field, "% 14lld", size);
    return head + " 1 ftp ftp " + field + " Mar 05" + (plain() ? "  2024 " : " 2024 " + time + " ") +
           name;
  }

  // The lines of the root, sorted.
  std::vector<std::string> RootLines() const {
    return Sorted({
        Line("drwx------ s", 0, "14:07", "Team"),
        Line("-r-------- n", 1234, "09:30", "report.txt"),
        Line("drw------- n", 0, "14:07", "Files"),
        Line("d--------- n", 0, "14:07", "Locked"),
        Line("dr-------- n", 0, "14:07", "Empty"),
        Line("dr-------- n", 0, "14:07", "Sizes"),
        Line("-r-------- n", 0, "14:07", "zero.bin"),
    });
  }
};

// The two lines of the documented example, spelled out in each mode.
TEST_P(ListingLinesTest, TheExampleLinesByteForByte) {
  auto client = LoggedIn();
  const char* team = plain() ? "drwx------ s 1 ftp ftp              0 Mar 05  2024 Team"
                             : "drwx------ s 1 ftp ftp              0 Mar 05 2024 14:07 Team";
  const char* report = plain() ? "-r-------- n 1 ftp ftp           1234 Mar 05  2024 report.txt"
                               : "-r-------- n 1 ftp ftp           1234 Mar 05 2024 09:30 report.txt";
  for (const char* command : {"LIST", "LTPN"}) {
    TransferResult result = List(client.get(), command, command == std::string("LTPN") ? "/" : "");
    EXPECT_TRUE(result.succeeded()) << command << ": " << result.closing.text;
    EXPECT_EQ(result.preliminary.text, "150 Opening BINARY mode data connection for file transfer.");
    EXPECT_EQ(result.closing.text, std::string("226 ") + command + " command successful.");
    EXPECT_EQ(result.list_end, !plain()) << command;
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), team), 1) << command;
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), report), 1) << command;
    EXPECT_EQ(Sorted(result.lines), RootLines()) << command;
  }
}

// LTPN lists another folder and leaves the current one; an empty folder
// sends "LIST_END" alone in encoded mode and nothing in plain mode.
TEST_P(ListingLinesTest, LtpnBesideTheCurrentDirectoryAndEmptyFolders) {
  auto client = LoggedIn();
  ASSERT_EQ(Ask(client.get(), "CWD Team/Docs"), "250 \"/team/docs\": is current directory.");
  TransferResult root = List(client.get(), "LTPN", "/");
  EXPECT_EQ(root.closing.text, "226 LTPN command successful.");
  EXPECT_EQ(Sorted(root.lines), RootLines());
  EXPECT_EQ(Ask(client.get(), "PWD"), "257 \"/team/docs\" is current directory.");
  TransferResult files = List(client.get(), "LTPN", "/Files");
  EXPECT_EQ(files.lines, std::vector<std::string>{Line("-rw------- n", 1, "14:07", "a.txt")});

  struct {
    const char* command;
    const char* path;
  } empties[] = {{"LIST", ""}, {"LTPN", "/Empty"}, {"LTPN", "../../empty"}};
  for (const auto& e : empties) {
    TransferResult result = List(client.get(), e.command, e.path);
    EXPECT_TRUE(result.succeeded()) << e.command << " " << e.path << ": " << result.closing.text;
    EXPECT_TRUE(result.lines.empty()) << e.command << " " << e.path << ": " << result.lines.front();
    EXPECT_EQ(result.list_end, !plain()) << e.command << " " << e.path;
  }
  EXPECT_EQ(Ask(client.get(), "PWD"), "257 \"/team/docs\" is current directory.");
}

// A size of 14 digits keeps its leading blank and widens the field (the
// zero-byte size is in every listing of the root). The file is sparse, so it
// costs no disk space.
TEST_P(ListingLinesTest, ASizeOfFourteenDigits) {
  const long long huge = 12345678901234;
  WriteFile("Sizes/huge.bin", "");
  if (truncate(HomePath("Sizes/huge.bin").c_str(), huge) != 0) {
    GTEST_SKIP() << "this file system holds no sparse file of " << huge << " bytes";
  }
  Stamp("Sizes/huge.bin", Local(2024, 3, 5, 14, 7));
  auto client = LoggedIn();
  TransferResult result = List(client.get(), "LTPN", "/Sizes");
  EXPECT_TRUE(result.succeeded()) << result.closing.text;
  const std::string line = Line("-r-------- n", huge, "14:07", "huge.bin");
  EXPECT_EQ(result.lines, std::vector<std::string>{line});
  EXPECT_NE(line.find(" ftp  12345678901234 Mar"), std::string::npos) << line;
}

// Without PASV neither path has a channel: nothing is answered, and a later
// listing on a prepared channel is whole.
TEST_P(ListingLinesTest, AListingWithoutADataChannelSendsNothing) {
  auto client = LoggedIn();
  ExpectNoReply(client.get(), "LIST");
  ExpectNoReply(client.get(), "LTPN /");
  ExpectNoReply(client.get(), "LTPN /Missing");
  TransferResult result = List(client.get(), "LIST");
  EXPECT_TRUE(result.succeeded()) << result.closing.text;
  EXPECT_EQ(Sorted(result.lines), RootLines());
}

INSTANTIATE_TEST_SUITE_P(Paths, ListingLinesTest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e

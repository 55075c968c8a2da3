/*
 * Checks the text an audit record turns into and how the audit file behaves on disk. Record()
 * supplies a filled-in record that the tests alter field by field; the AuditLine tests pass such
 * records to the formatting functions and compare whole lines or field lists. The AuditLogTest
 * tests work in a temporary directory, where they open, write, rename, reopen and close the log in
 * a set order and then read the files back to see which one got each record.
 */
#include "log/audit_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "log/log_text.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

// bytes is left unset, so a line made from this record has no bytes field until a test assigns
// one.
AuditRecord Record(const std::string& path) {
  AuditRecord r;
  r.member = "ann";
  r.peer = "127.0.0.1";
  r.command = "MKD";
  r.path = path;
  r.result = "ok";
  r.code = 250;
  return r;
}

TEST(AuditLine, ClientTextIsEscapedAsJsonWhereTheServiceLogEscapesIt) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case needs its explicit length of 5, since a plain literal would end at the NUL and
  // test only "nul". In the last case 0xFF can never begin a character and 0xC3 lacks its second
  // byte; each is replaced by its own U+FFFD (EF BF BD), and the x between them stays.
  const Case cases[] = {
      {"/docs/a.txt", "/docs/a.txt"},
      {"say \"hi\"\\", "say \\\"hi\\\"\\\\"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"esc\x1b[31m", "esc\\u001B[31m"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"del\x7f", "del\\u007F"},
      {"nel\xC2\x85", "nel\\u0085"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      // Other text outside ASCII stays as it is.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x81"},
      // Invalid UTF-8 becomes U+FFFD, so that the file stays UTF-8.
      {"bad\xFFx\xC3", "bad\xEF\xBF\xBDx\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonText(c.in), c.out) << c.in;
  // Every character the service log escapes is escaped here too.
  for (int c = 0; c < 0x20; ++c) {
    // Built from a count and a character, so that c = 0 gives one NUL byte and not an empty
    // string, on which front() would be undefined.
    const std::string one(1, static_cast<char>(c));
    EXPECT_NE(EscapeLogText(one), one);
    EXPECT_EQ(JsonText(one).front(), '\\') << c;
  }
}

TEST(AuditLine, LongTextIsCutAtTheLimitOnACharacterBoundary) {
  // Each character here takes two bytes, so kAuditTextLimit kept characters are 2 *
  // kAuditTextLimit bytes. A limit that counted bytes would keep half of that and fail.
  std::string wide;
  for (size_t i = 0; i < kAuditTextLimit + 5; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(JsonText(wide), wide.substr(0, 2 * kAuditTextLimit) + kLogTextCutMarker);
  // Text of exactly the limit is whole and gets no marker.
  const std::string exact(kAuditTextLimit, 'a');
  EXPECT_EQ(JsonText(exact), exact);
}

TEST(AuditLine, TheLineCarriesEveryFieldAndOnlyTheOnesThatApply) {
  AuditRecord rename = Record("/a\nb");
  rename.command = "RNTO";
  rename.to = "/c";
  // The time is in milliseconds since 1970: 1798935746123 splits into 1798935746 s, which is
  // 00:22:26 UTC on 2027-01-03, and .123.
  EXPECT_EQ(FormatAuditLine(rename, 1798935746123),
            "{\"time\":\"2027-01-03T00:22:26.123Z\",\"member\":\"ann\",\"peer\":\"127.0.0.1\","
            "\"command\":\"RNTO\",\"path\":\"/a\\nb\",\"to\":\"/c\",\"result\":\"ok\",\"code\":250}\n");
  AuditRecord cut = Record("/big.bin");
  cut.command = "RETR";
  // A count of 0 is still a count and is printed, while a code of 0 leaves the code field out of
  // the line.
  cut.bytes = 0;
  cut.result = "cut";
  cut.code = 0;
  // 5 ms is padded to three digits, .005.
  EXPECT_EQ(FormatAuditLine(cut, 5),
            "{\"time\":\"1970-01-01T00:00:00.005Z\",\"member\":\"ann\",\"peer\":\"127.0.0.1\","
            "\"command\":\"RETR\",\"path\":\"/big.bin\",\"bytes\":0,\"result\":\"cut\"}\n");
}

TEST(AuditLine, ReplyCodesGiveTheResultWord) {
  // The first digit decides for these codes: 2 and 3 give ok, 4 gives failed, 5 gives refused.
  EXPECT_STREQ(AuditResultOf(226), "ok");
  EXPECT_STREQ(AuditResultOf(350), "ok");
  EXPECT_STREQ(AuditResultOf(450), "failed");
  EXPECT_STREQ(AuditResultOf(426), "failed");
  EXPECT_STREQ(AuditResultOf(530), "refused");
  EXPECT_STREQ(AuditResultOf(550), "refused");
}

TEST(AuditLine, JournalFieldsAreStructuredAndTheirClientTextEscaped) {
  AuditRecord r = Record("/x\x1b]0;owned\x07\n");
  r.member = "ann\nfake";
  r.command = "STOR";
  r.bytes = 1234;
  r.code = 226;
  // Whole vectors are compared, so the order of the fields counts too. The byte count appears
  // twice, in the message and in a field of its own.
  const std::vector<std::string> expected = {
      "MESSAGE=ann\\nfake at 127.0.0.1: STOR /x\\x1B]0;owned\\x07\\n, 1234 bytes: ok 226",
      "PRIORITY=6",
      "SYSLOG_IDENTIFIER=Brel_Strova2D",
      "STROVA2_MEMBER=ann\\nfake",
      "STROVA2_PEER=127.0.0.1",
      "STROVA2_COMMAND=STOR",
      "STROVA2_PATH=/x\\x1B]0;owned\\x07\\n",
      "STROVA2_BYTES=1234",
      "STROVA2_RESULT=ok",
      "STROVA2_CODE=226",
  };
  EXPECT_EQ(AuditJournalFields(r, "Brel_Strova2D"), expected);
  // A refused PASS: no path, no bytes.
  AuditRecord login;
  login.member = "bob";
  login.peer = "10.0.0.7";
  login.command = "PASS";
  login.result = "refused";
  login.code = 530;
  // An empty path still gets its STROVA2_PATH= field, whereas an unset byte count drops both its
  // field and its part of the message. The priority stays 6 for a refusal as well.
  const std::vector<std::string> login_fields = {
      "MESSAGE=bob at 10.0.0.7: PASS: refused 530", "PRIORITY=6", "SYSLOG_IDENTIFIER=s",
      "STROVA2_MEMBER=bob", "STROVA2_PEER=10.0.0.7", "STROVA2_COMMAND=PASS", "STROVA2_PATH=",
      "STROVA2_RESULT=refused", "STROVA2_CODE=530",
  };
  EXPECT_EQ(AuditJournalFields(login, "s"), login_fields);
}

// A new fixture object is built for each test, so no test sees another's files.
class AuditLogTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return m_dir.File(name); }
  TempDir m_dir;
};

TEST_F(AuditLogTest, TheFileIsTheOwnersAloneWhateverTheUmask) {
  // A umask of 0 takes no permission bits away, so the 0600 below can only come from the log. The
  // umask belongs to the whole process and is therefore put back before an assertion can leave the
  // test.
  const mode_t old = umask(0);
  AuditLog audit;
  std::string error;
  const bool opened = audit.Open(Path("audit.jsonl"), &error);
  umask(old);
  ASSERT_TRUE(opened) << error;
  struct stat st {};
  ASSERT_EQ(stat(Path("audit.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuditLogTest, LinesAreAppendedAndAReopenFollowsARotation) {
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // Open; it must still lead the file afterwards.
  ASSERT_TRUE(std::ofstream(Path("audit.jsonl")) << "earlier\n");
  AuditLog audit;
  std::string error;
  ASSERT_TRUE(audit.Open(Path("audit.jsonl"), &error)) << error;
  audit.Write(Record("/one"));
  // Renaming does not disturb an open descriptor, so "/two" follows "/one" into audit.jsonl.1.
  // Only Reopen goes by the name again and creates a new audit.jsonl.
  ASSERT_EQ(std::rename(Path("audit.jsonl").c_str(), Path("audit.jsonl.1").c_str()), 0);
  audit.Write(Record("/two"));  // still the file that was moved
  ASSERT_TRUE(audit.Reopen(&error)) << error;
  audit.Write(Record("/three"));
  audit.Close();
  audit.Write(Record("/four"));  // closed: nowhere

  const std::string rotated = ReadFileBytes(Path("audit.jsonl.1"));
  const std::string current = ReadFileBytes(Path("audit.jsonl"));
  EXPECT_EQ(rotated.substr(0, 8), "earlier\n");
  EXPECT_NE(rotated.find("\"path\":\"/one\""), std::string::npos);
  EXPECT_NE(rotated.find("\"path\":\"/two\""), std::string::npos);
  EXPECT_EQ(rotated.find("/three"), std::string::npos);
  // One line feed means one record: "/three" is there and "/four" is not.
  EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 1) << current;
  EXPECT_NE(current.find("\"path\":\"/three\""), std::string::npos);
  // The file that Reopen created must be as private as one made by Open.
  struct stat st {};
  ASSERT_EQ(stat(Path("audit.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AuditLogTest, AReopenThatCannotOpenKeepsTheOldFile) {
  AuditLog audit;
  std::string error;
  ASSERT_TRUE(audit.Open(Path("audit.jsonl"), &error));
  ASSERT_EQ(std::rename(Path("audit.jsonl").c_str(), Path("moved").c_str()), 0);
  // A directory now stands where the file was: it cannot be opened.
  ASSERT_EQ(mkdir(Path("audit.jsonl").c_str(), 0700), 0);
  EXPECT_FALSE(audit.Reopen(&error));
  EXPECT_NE(error.find("audit.jsonl"), std::string::npos);
  // The failed Reopen must not have closed the old descriptor: this record still reaches the file
  // under its new name.
  audit.Write(Record("/kept"));
  EXPECT_NE(ReadFileBytes(Path("moved")).find("/kept"), std::string::npos);
}

TEST_F(AuditLogTest, WithoutAFileNothingIsWrittenAndAReopenIsNoFault) {
  AuditLog audit;
  std::string error;
  // No file was ever opened, so there is nothing to reopen and the call reports success. Open
  // below does fail, because the parent directory does not exist.
  EXPECT_TRUE(audit.Reopen(&error));
  audit.Write(Record("/nowhere"));
  EXPECT_FALSE(audit.Open(Path("missing/audit.jsonl"), &error));
  EXPECT_NE(error.find("missing/audit.jsonl"), std::string::npos);
}

}  // namespace
}  // namespace strova

// The authority each command needs, against the real strova2d over both
// data paths in both modes: one member per authority ("X", "R", "W", "D",
// and one with no rows, which reads "R"), each with a folder of its own, and
// one table of commands saying which authorities may run each. Every
// granted transfer is compared byte for byte, every refused change is
// checked on disk to have changed nothing.
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

// A member whose own folder, named like it, carries `letter` ('N': no row
// at all); its folder "<id>-src" carries "D", as a source for RNTO.
struct Member {
  int key;
  const char* id;
  char letter;
  // The start of its folder's line in a listing of the root.
  const char* listed;
};
constexpr Member kMembers[] = {
    {1, "mx", 'X', "d--------- n 1 ftp ftp "},
    {2, "mr", 'R', "dr-------- s 1 ftp ftp "},
    {3, "mw", 'W', "drw------- s 1 ftp ftp "},
    {4, "md", 'D', "drwx------ s 1 ftp ftp "},
    {5, "mn", 'N', "dr-------- s 1 ftp ftp "},
};

// One command; "{}" stands for the member's folder name. LTPN, RETR, STOR
// and APPE run as whole transfers on a prepared data channel, their reply
// being the closing one.
struct RightsCase {
  const char* line;
  const char* allowed;  // the letters of the members that may
  const char* granted;
  const char* refused;
  const char* before;  // sent first, answered "350 ..." whatever the member (or nullptr)
  const char* made;    // exists afterwards exactly when allowed (or nullptr)
  const char* gone;    // is gone afterwards exactly when allowed (or nullptr)
};
constexpr char kDenied[] = "550 Permission denied. (4)";
constexpr RightsCase kCases[] = {
    {"CWD /{}", "RWDN", "250 \"/{}\": is current directory.", "550 \"/{}\": Permission denied. (4)",
     nullptr, nullptr, nullptr},
    {"LTPN /{}", "RWDN", "226 LTPN command successful.", "550 \"/{}\": Permission denied. (4)",
     nullptr, nullptr, nullptr},
    {"RETR /{}/f.txt", "RWDN", "226 Transfer complete.", kDenied, nullptr, nullptr, nullptr},
    {"STOR /{}/new.txt", "WD", "226 Transfer complete.", kDenied, nullptr, "{}/new.txt", nullptr},
    {"APPE /{}/f.txt", "WD", "226 Transfer complete.", kDenied, nullptr, nullptr, nullptr},
    {"DELE /{}/del.txt", "D", "250 File \"/{}/del.txt\" was deleted successfully.", kDenied, nullptr,
     nullptr, "{}/del.txt"},
    {"MKD /{}/made/deep", "WD", "250 Directory created successfully.",
     "550 Can't create directory. Permission denied. (4)", nullptr, "{}/made/deep", nullptr},
    {"RMD /{}/empty", "D", "250 Directory deleted successfully.", kDenied, nullptr, nullptr,
     "{}/empty"},
    {"DLD /{}/tree", "D", "250 Directory deleted successfully.", kDenied, nullptr, nullptr,
     "{}/tree"},
    {"RNFR /{}/ren.txt", "D", "350 File exists, ready for destination name.", kDenied, nullptr,
     nullptr, nullptr},
    {"RNFR /{}/rdir", "D", "350 Directory exists, ready for destination name.", kDenied, nullptr,
     nullptr, nullptr},
    {"RNTO /{}/mv.txt", "WD", "250 File renamed successfully.", kDenied, "RNFR /{}-src/mv.txt",
     "{}/mv.txt", "{}-src/mv.txt"},
    {"RNTO /{}/mvdir", "WD", "250 file renamed successfully.", kDenied, "RNFR /{}-src/mvdir",
     "{}/mvdir", "{}-src/mvdir"},
};

std::string Fill(const char* text, const std::string& folder) {
  std::string out = text;
  for (size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, folder);
  return out;
}

class TransferRightsTest : public TransferTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options()));
    for (const Member& m : kMembers) {
      const std::string f = m.id;
      AddMember(m.key, m.id, f + "-pw");
      if (m.letter != 'N') Grant(m.key, "/" + f, std::string(1, m.letter).c_str());
      Grant(m.key, "/" + f + "-src", "D");
      for (const char* dir : {"/empty", "/tree/sub", "/rdir", "-src/mvdir"}) MakeDir(f + dir);
      WriteFile(f + "/f.txt", Content(m));
      WriteFile(f + "/del.txt", "del");
      WriteFile(f + "/ren.txt", "ren");
      WriteFile(f + "/tree/sub/x.txt", "x");
      WriteFile(f + "-src/mv.txt", "mv");
    }
    ASSERT_NO_FATAL_FAILURE(Launch());
  }

  static std::string Content(const Member& m) { return Pattern(2000, static_cast<size_t>(m.key)); }

  // Runs one case for one member; the reply that ended it.
  std::string Run(CCommandClient* client, const Member& m, const RightsCase& c, bool allowed) {
    const std::string line = Fill(c.line, m.id);
    const std::string command = line.substr(0, line.find(' '));
    const std::string argument = line.substr(line.find(' ') + 1);
    const std::string upload = Pattern(700, 10 + static_cast<size_t>(m.key));
    if (command == "LTPN") {
      TransferResult result = List(client, command, argument);
      if (allowed) {
        EXPECT_EQ(result.lines.size(), 6u);  // f, del, ren, empty, tree, rdir
      }
      return result.closing.text;
    }
    if (command == "RETR") {
      std::string bytes;
      TransferResult result = Retrieve(client, argument, &bytes);
      if (allowed) {
        EXPECT_TRUE(bytes == Content(m)) << bytes.size();
      }
      return result.closing.text;
    }
    if (command == "STOR" || command == "APPE") {
      TransferResult result = Store(client, argument, upload, command == "APPE");
      const std::string file = argument.substr(1);
      if (command == "STOR" && allowed) {
        EXPECT_TRUE(ReadFile(file) == upload);
      }
      if (command == "APPE") {
        EXPECT_TRUE(ReadFile(file) == (allowed ? Content(m) + upload : Content(m)));
      }
      return result.closing.text;
    }
    return Ask(client, line);
  }
};

TEST_P(TransferRightsTest, EachCommandNeedsItsAuthority) {
  for (const Member& m : kMembers) {
    auto client = Connect();
    ASSERT_EQ(Login(client.get(), m.id, std::string(m.id) + "-pw").substr(0, 4), "230 ") << m.id;
    for (const RightsCase& c : kCases) {
      const bool allowed = std::string(c.allowed).find(m.letter) != std::string::npos;
      SCOPED_TRACE(std::string(m.id) + " (" + m.letter + "): " + Fill(c.line, m.id));
      if (c.before != nullptr) {
        EXPECT_EQ(Ask(client.get(), Fill(c.before, m.id)).substr(0, 4), "350 ");
      }
      EXPECT_EQ(Run(client.get(), m, c, allowed), Fill(allowed ? c.granted : c.refused, m.id));
      if (c.made != nullptr) {
        EXPECT_EQ(std::filesystem::exists(HomePath(Fill(c.made, m.id))), allowed);
      }
      if (c.gone != nullptr) {
        EXPECT_EQ(std::filesystem::exists(HomePath(Fill(c.gone, m.id))), !allowed);
      }
      ASSERT_EQ(Ask(client.get(), "CWD /"), "250 \"/\": is current directory.");
    }
  }
}

// LIST needs no authority of its own; each member's folder shows its
// authority, and a folder with "X" never shows its sub-folders.
TEST_P(TransferRightsTest, EveryMemberListsTheRootWithItsAuthority) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.id);
    auto client = Connect();
    ASSERT_EQ(Login(client.get(), m.id, std::string(m.id) + "-pw").substr(0, 4), "230 ");
    TransferResult result = List(client.get(), "LIST");
    EXPECT_EQ(result.closing.text, "226 LIST command successful.");
    int found = 0;
    for (const std::string& line : result.lines) {
      if (line.size() > 3 && line.compare(line.size() - 3, 3, std::string(" ") + m.id) == 0) {
        ++found;
        EXPECT_EQ(line.substr(0, 23), m.listed) << line;
      }
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(result.lines.size(), 2 * std::size(kMembers));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TransferRightsTest, ::testing::ValuesIn(kAllPaths), PathName);

}  // namespace
}  // namespace strova::e2e

// The main flows of a session once more with the service's database on
// PostgreSQL (skipped when no test server runs), over both data paths in
// encoded mode: login, listing, upload, restarted download, append, renames
// of a file and of a folder with the rows of its subtree, and tree removal
// with and without the rights below.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

// Has no SetUp, so the test body creates the server itself and chooses the database.
class TransferPostgresTest : public TransferTest {};

TEST_P(TransferPostgresTest, TheMainFlows) {
  ASSERT_NO_FATAL_FAILURE(CreateServer(Options(), DBTYPE_POSTGRESQL));
  // A skip is no fatal failure, so the line above lets it pass; without this return the test would
  // run on with no schema.
  if (IsSkipped()) return;
  AddMember(1, "pat", "pat-pw");
  // The order fixes the row keys: "/" is 1, "/old/sub" is 5 and "/keep/inner" below is 6. The
  // expected maps further down depend on it.
  for (const char* folder : {"/", "/team", "/team/docs", "/teamwork", "/old/sub"}) Grant(1, folder, "D");
  Grant(1, "/keep/inner", "W");
  for (const char* dir : {"team/docs", "teamwork/w", "keep/inner", "old/sub"}) MakeDir(dir);
  WriteFile("team/docs/plan.txt", Pattern(4000, 1));
  WriteFile("old/sub/f.txt", "f");
  ASSERT_NO_FATAL_FAILURE(Launch());
  auto client = Connect();
  ASSERT_EQ(Login(client.get(), "pat", "pat-pw"), "230 User successfully logged in. (\"/\" : D)");

  TransferResult listing = List(client.get(), "LIST");
  EXPECT_TRUE(listing.succeeded()) << listing.closing.text;
  // team, teamwork, keep and old; nothing else lies in the root until up.bin is stored. Each holds
  // a sub-folder, hence the "s".
  EXPECT_EQ(listing.lines.size(), 4u);
  for (const std::string& line : listing.lines) EXPECT_EQ(line.substr(0, 12), "drwx------ s") << line;
  TransferResult keep = List(client.get(), "LTPN", "/keep");
  ASSERT_EQ(keep.lines.size(), 1u);
  // The W row on inner overrides the D it would get from the root, and "n" shows that it has no
  // sub-folder.
  EXPECT_EQ(keep.lines[0].substr(0, 12), "drw------- n");

  const std::string upload = Pattern(300000, 2);
  EXPECT_EQ(Store(client.get(), "up.bin", upload).closing.text, "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("up.bin") == upload);
  std::string bytes;
  TransferResult got = Retrieve(client.get(), "up.bin", &bytes, 1000);
  EXPECT_TRUE(got.succeeded()) << got.closing.text;
  // Restarting at 1000 leaves 299000 of the 300000 bytes.
  EXPECT_TRUE(bytes == upload.substr(1000)) << bytes.size();
  const std::string more = Pattern(500, 3);
  TransferResult appended = Store(client.get(), "up.bin", more, true);
  EXPECT_EQ(appended.preliminary.text,
            "150 Opening data channel for file transfer, restarting at offset 300000");
  EXPECT_EQ(appended.closing.text, "226 Transfer complete.");
  EXPECT_TRUE(ReadFile("up.bin") == upload + more);

  EXPECT_EQ(Ask(client.get(), "RNFR /team/docs/plan.txt"), "350 File exists, ready for destination name.");
  EXPECT_EQ(Ask(client.get(), "RNTO /plan.txt"), "250 File renamed successfully.");
  EXPECT_TRUE(ReadFile("plan.txt") == Pattern(4000, 1));
  // The file has already moved to the root, so this rename takes only docs along.
  EXPECT_EQ(Ask(client.get(), "RNFR /team"), "350 Directory exists, ready for destination name.");
  EXPECT_EQ(Ask(client.get(), "RNTO /crew"), "250 file renamed successfully.");
  EXPECT_TRUE(std::filesystem::is_directory(HomePath("crew/docs")));
  // Rows 2 and 3 follow the rename. Row 4 must stay, since "/teamwork" shares only leading letters
  // with "/team" and is no folder below it.
  const std::map<int, std::string> renamed = {
      {1, "\\\\"},        {2, "\\\\crew"},         {3, "\\\\crew\\\\docs"},
      {4, "\\\\teamwork"}, {5, "\\\\old\\\\sub"}, {6, "\\\\keep\\\\inner"}};
  EXPECT_EQ(Folders(), renamed);

  // The member has D on /keep through the root, but inner carries only W, so the whole removal is
  // refused and inner stays on disk.
  EXPECT_EQ(Ask(client.get(), "DLD /keep"), "550 Sub Directory Permission denied. (25)");
  EXPECT_TRUE(std::filesystem::is_directory(HomePath("keep/inner")));
  EXPECT_EQ(Ask(client.get(), "DLD /old"), "250 Directory deleted successfully.");
  EXPECT_FALSE(std::filesystem::exists(HomePath("old")));
  std::map<int, std::string> removed = renamed;
  // Only the row of /old/sub goes with its tree; row 6 is still there because the removal of /keep
  // was refused.
  removed.erase(5);
  EXPECT_EQ(Folders(), removed);

  // The moved folder still carries its rights.
  bytes.clear();
  EXPECT_TRUE(Retrieve(client.get(), "/plan.txt", &bytes).succeeded());
  EXPECT_TRUE(bytes == Pattern(4000, 1));
  TransferResult crew = List(client.get(), "LTPN", "/crew");
  // Only docs is left, as plan.txt was moved out before the folder was renamed.
  ASSERT_EQ(crew.lines.size(), 1u);
  EXPECT_EQ(crew.lines[0].substr(0, 12), "drwx------ n");
}

// Path lists plain first, then classic, so these runs are ClassicEncoded and DataServerEncoded.
INSTANTIATE_TEST_SUITE_P(Paths, TransferPostgresTest,
                         ::testing::Values(Path{false, true}, Path{false, false}), PathName);

}  // namespace
}  // namespace strova::e2e

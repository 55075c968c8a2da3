// Listing folder rows by path prefix, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/db/query_fixture.h"

namespace strova {
namespace {

// Each test starts from the same folder rows, inserted through the fixture into the backend under
// test, and asks a fresh master object for the paths under a prefix. Results are sorted before
// comparison, so row order is not checked.
class FolderMaintenanceTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check rows would be added to an unprepared database.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [key, path] : kFolders) AddFolder(key, path);
  }

  std::vector<std::string> SubFolders(const std::string& prefix) {
    std::vector<std::string> paths;
    EXPECT_EQ(1, NewMaster()->GetSubFolderPathList(prefix, &paths)) << prefix;
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static inline const std::vector<std::pair<int32_t, std::string>> kFolders = {
      {1, R"(\\Doc)"},      {2, R"(\\Doc\\A)"},   {3, R"(\\Docs)"},     {4, R"(\\Bob's)"},
      {5, R"(\\Bob's\\x)"}, {6, R"(\\100%)"},     {7, R"(\\1000)"},     {8, R"(\\a_b)"},
      {9, R"(\\axb)"},      {10, R"(\\[x])"},     {11, R"(\\why?)"},    {12, R"(\\why)"},
      {13, R"(\\100%\\y)"}, {14, R"(\\whyy)"},
  };
};

TEST_P(FolderMaintenanceTest, SubFolderListIsAPrefixMatch) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ((Paths{R"(\\Doc)", R"(\\Doc\\A)", R"(\\Docs)"}), SubFolders(R"(\\Doc)"));
  EXPECT_EQ((Paths{R"(\\Doc\\A)"}), SubFolders(R"(\\Doc\\)"));
  EXPECT_EQ((Paths{R"(\\Bob's)", R"(\\Bob's\\x)"}), SubFolders(R"(\\Bob's)"));
  // As a wildcard, the percent sign would also let in \\1000.
  EXPECT_EQ((Paths{R"(\\100%)", R"(\\100%\\y)"}), SubFolders(R"(\\100%)"));
  EXPECT_EQ((Paths{R"(\\why?)"}), SubFolders(R"(\\why?)"));
  // No match still returns 1 with an empty list; 0 means failure.
  EXPECT_EQ((Paths{}), SubFolders(R"(\\Nope)"));
}

TEST_P(FolderMaintenanceTest, UnreachableDatabaseIsAFailure) {
  auto db = NewMaster();
  // SQLite creates a missing file but not its directories, so opening fails.
  db->SetConnectionString(SqliteConnectionString(m_dir.path() + "/missing/dir/x.db"));
  std::vector<std::string> paths;
  EXPECT_EQ(0, db->GetSubFolderPathList(R"(\\Doc)", &paths));
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderMaintenanceTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova

// The folder rows that follow folders on disk, on SQLite and PostgreSQL: a
// renamed folder carries the rows of its subtree (stored paths compared
// without regard to case, names that merely begin alike left alone), a
// removed folder takes all rows stored under its path, and a tree removal
// that stops half way keeps the rows of what is still there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "db/db_master.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "platform/registry_format.h"
#include "store/directory_tree.h"
#include "store/folder_rows.h"
#include "store/home_directory.h"
#include "tests/queries/query_fixture.h"

namespace strova {
namespace {

class FolderRowsTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The helpers open their own database objects, as the service's: the
    // registry names the test database.
    InitInstanceDirectory(m_dir.path());
    InitRegistryFile(m_dir.path() + "/registry.reg");
    const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kDatabaseKeyPath;
    ASSERT_EQ(kRegistrySuccess, ProcessRegistryFile().Update([&](RegistryData* data) {
      data->SetValue(key, "SetDBType", kRegSz, RegistryStringData(DBTypeName(GetParam())));
      data->SetValue(key, "ConnectionString", kRegSz, RegistryStringData(m_strConnectionString));
      return kRegistrySuccess;
    }));
    m_strHome = m_dir.path() + "/home/";
    ASSERT_EQ(0, mkdir(m_strHome.c_str(), 0700));
    auto fs = std::make_unique<FaultInjectionFileSystem>(NewPosixFileSystem(m_strHome));
    m_pFs = fs.get();
    SetHomeFileSystem(std::move(fs));
  }

  // The physical path of a virtual one, as the directory manager builds it.
  std::string Physical(const std::string& virtual_path) const { return m_strHome + virtual_path; }

  // Every folder row: key to stored path.
  std::map<int, std::string> Folders() {
    std::map<int, std::string> rows;
    auto db = NewMaster();
    std::unique_ptr<CRecordSet> rs = db->SelectDB("SELECT K_FolderID, FolderPath FROM CB_Folder", {});
    EXPECT_TRUE(rs != nullptr);
    for (; rs != nullptr && !rs->IsEOF(); rs->MoveNext()) {
      int32_t key = 0;
      std::string path;
      EXPECT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "K_FolderID", &key));
      EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "FolderPath", &path));
      rows[key] = path;
    }
    return rows;
  }

  void MakeDirs(const std::string& rel) {
    std::string path = m_strHome;
    size_t pos = 0;
    while (pos != std::string::npos) {
      size_t slash = rel.find('/', pos);
      path = m_strHome + rel.substr(0, slash);
      mkdir(path.c_str(), 0700);
      pos = slash == std::string::npos ? slash : slash + 1;
    }
  }
  void WriteFile(const std::string& rel) {
    FILE* f = fopen((m_strHome + rel).c_str(), "w");
    ASSERT_NE(f, nullptr) << rel;
    fputs("x", f);
    fclose(f);
  }
  bool Exists(const std::string& rel) {
    struct stat st;
    return lstat((m_strHome + rel).c_str(), &st) == 0;
  }

  std::string m_strHome;
  FaultInjectionFileSystem* m_pFs = nullptr;
};

TEST_P(FolderRowsTest, RenameCarriesTheSubtreeAndLeavesLookAlikes) {
  const std::map<int, std::string> before = {
      {1, "\\\\"},
      {2, "\\\\Team"},
      {3, "\\\\team\\\\Docs"},         // stored in another case than on disk
      {4, "\\\\TEAM\\\\docs\\\\Old"},
      {5, "\\\\Teamwork"},             // begins with the same letters
      {6, "\\\\Teamwork\\\\x"},
      {7, "\\\\Other\\\\Team"},        // the same name elsewhere
      {8, "\\\\Tea"},
  };
  for (const auto& [key, path] : before) AddFolder(key, path);
  RenameFolderRows(Physical("/Team"), Physical("/Other/crew"));
  std::map<int, std::string> expected = before;
  expected[2] = "\\\\Other\\\\crew";
  expected[3] = "\\\\Other\\\\crew\\\\Docs";
  expected[4] = "\\\\Other\\\\crew\\\\docs\\\\Old";
  EXPECT_EQ(Folders(), expected);

  // A change of case only: the rows take the new spelling.
  RenameFolderRows(Physical("/Other/CREW"), Physical("/Other/Crew"));
  expected[2] = "\\\\Other\\\\Crew";
  expected[3] = "\\\\Other\\\\Crew\\\\Docs";
  expected[4] = "\\\\Other\\\\Crew\\\\docs\\\\Old";
  expected[7] = "\\\\Other\\\\Team";
  EXPECT_EQ(Folders(), expected);

  // The home root never moves.
  RenameFolderRows(m_strHome, Physical("/x"));
  RenameFolderRows(Physical("/Tea"), m_strHome);
  EXPECT_EQ(Folders(), expected);
}

TEST_P(FolderRowsTest, RenameMatchesSpecialCharactersLiterally) {
  AddFolder(1, "\\\\50%_off");
  AddFolder(2, "\\\\50%_off\\\\O'Brien");
  AddFolder(3, "\\\\50xyoff");   // what % and _ would match as wildcards
  AddFolder(4, "\\\\50%_offer");
  AddFolder(5, "\\\\a?b");
  RenameFolderRows(Physical("/50%_off"), Physical("/half's"));
  RenameFolderRows(Physical("/A?B"), Physical("/c"));
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{1, "\\\\half's"},
                                                    {2, "\\\\half's\\\\O'Brien"},
                                                    {3, "\\\\50xyoff"},
                                                    {4, "\\\\50%_offer"},
                                                    {5, "\\\\c"}}));
}

TEST(StoredPrefixLengthTest, WholeFoldersOnlyWithoutRegardToCase) {
  struct Case {
    const char* stored;
    const char* key;
    size_t length;
  } cases[] = {
      {"\\\\Team", "\\\\Team", 6},
      {"\\\\team", "\\\\TEAM", 6},
      {"\\\\team\\\\Docs", "\\\\Team", 6},
      {"\\\\Team\\\\Docs", "\\\\team\\\\docs", 12},
      {"\\\\Teamwork", "\\\\Team", std::string::npos},
      {"\\\\Tea", "\\\\Team", std::string::npos},
      {"\\\\Other\\\\Team", "\\\\Team", std::string::npos},
      {"\\\\Ärger\\\\x", "\\\\ärger", 8},  // case folding beyond ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredPrefixLength(c.stored, c.key), c.length) << c.stored << " " << c.key;
  }
}

TEST_P(FolderRowsTest, DeleteTakesEveryRowStoredUnderThePath) {
  AddFolder(1, "\\\\Team");
  AddFolder(2, "\\\\TEAM");  // the same folder under a case-insensitive comparison
  AddFolder(3, "\\\\Teamwork");
  AddFolder(4, "\\\\Team\\\\Docs");
  for (int folder : {1, 2, 3, 4}) {
    AddUserAuthority("D", folder, 7);
    AddGroupAuthority("W", folder, 9);
  }
  DeleteFolderRows(Physical("/team"));
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{3, "\\\\Teamwork"}, {4, "\\\\Team\\\\Docs"}}));
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_UserAuthority"), 2);
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_GroupAuthority WHERE K_FolderID IN (1, 2)"), 0);

  // A folder without rows, and the home root, change nothing.
  DeleteFolderRows(Physical("/nothing"));
  DeleteFolderRows(m_strHome);
  EXPECT_EQ(Folders().size(), 2u);
}

TEST_P(FolderRowsTest, TreeRemovalTakesFilesOfEveryKindAndTheRowsOfEachFolder) {
  MakeDirs("Top/a/deep");
  MakeDirs("Top/b");
  WriteFile("Top/.hidden");
  WriteFile("Top/a/f.txt");
  WriteFile("Top/a/deep/g.txt");
  ASSERT_EQ(0, mkfifo((m_strHome + "Top/b/pipe").c_str(), 0600));  // a "system" entry
  AddFolder(1, "\\\\Top");
  AddFolder(2, "\\\\Top\\\\a");
  AddFolder(3, "\\\\top\\\\A\\\\Deep");
  AddFolder(4, "\\\\Top\\\\b");
  AddFolder(5, "\\\\Topper");
  AddUserAuthority("D", 3, 1);
  EXPECT_EQ(DeleteDirectoryTree(Physical("/Top")), 1);
  EXPECT_FALSE(Exists("Top"));
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{5, "\\\\Topper"}}));
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_UserAuthority"), 0);

  EXPECT_EQ(DeleteDirectoryTree(Physical("/Top")), 0);  // gone already
  EXPECT_EQ(DeleteDirectoryTree(""), 0);
}

TEST_P(FolderRowsTest, ARemovalThatStopsKeepsWhatIsLeftAndItsRows) {
  // "stuck" holds a link, which is never listed nor removed, so it cannot be
  // removed; its sibling "gone" can.
  MakeDirs("Top/stuck/gone");
  ASSERT_EQ(0, symlink("/", (m_strHome + "Top/stuck/link").c_str()));
  AddFolder(1, "\\\\Top");
  AddFolder(2, "\\\\Top\\\\stuck");
  AddFolder(3, "\\\\Top\\\\stuck\\\\gone");
  EXPECT_EQ(DeleteDirectoryTree(Physical("/Top")), 0);
  EXPECT_FALSE(Exists("Top/stuck/gone"));
  EXPECT_TRUE(Exists("Top/stuck/link"));
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{1, "\\\\Top"}, {2, "\\\\Top\\\\stuck"}}));

  // A file that cannot be deleted stops the removal before any folder goes.
  MakeDirs("Other/in");
  WriteFile("Other/in/f.txt");
  AddFolder(4, "\\\\Other\\\\in");
  m_pFs->SetError(FsOp::kDeleteFile, kFsAccessDenied);
  EXPECT_EQ(DeleteDirectoryTree(Physical("/Other")), 0);
  m_pFs->SetError(FsOp::kDeleteFile, 0);
  EXPECT_TRUE(Exists("Other/in/f.txt"));
  EXPECT_EQ(Folders().count(4), 1u);
}

TEST_P(FolderRowsTest, MakesTheMissingLevels) {
  MakeDirs("a");
  EXPECT_EQ(MakeDirectoryTree(Physical("/a/b/c")), 1);
  EXPECT_TRUE(Exists("a/b/c"));
  EXPECT_EQ(MakeDirectoryTree(Physical("/a/b/c")), 0);  // the last level exists
  WriteFile("a/file");
  EXPECT_EQ(MakeDirectoryTree(Physical("/a/file/x")), 0);
  EXPECT_EQ(MakeDirectoryTree(Physical("/a/bad:name/x")), 0);  // a name Windows cannot hold
  EXPECT_FALSE(Exists("a/bad:name"));
  EXPECT_EQ(MakeDirectoryTree(""), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderRowsTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova

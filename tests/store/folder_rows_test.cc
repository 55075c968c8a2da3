// The folder rows that follow folders on disk, on SQLite and PostgreSQL: a
// moved folder carries the rows of its subtree (stored paths compared
// without regard to case, names that merely begin alike left alone), a
// removed folder takes all rows stored under its path, a removed tree the
// rows of its whole subtree; disk and rows change together or not at all,
// and the journal lets a start finish or undo a change that was cut off.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "db/db_master.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "platform/registry_file.h"
#include "platform/registry_format.h"
#include "store/directory_tree.h"
#include "store/folder_change_journal.h"
#include "store/folder_rows.h"
#include "store/home_directory.h"
#include "tests/db/query_fixture.h"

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
  // The folders Top/in and Empty, on disk and in rows, with a right on Top/in.
  void MakeTopAndEmpty() {
    MakeDirs("Top/in");
    MakeDirs("Empty");
    AddFolder(1, "\\\\Top");
    AddFolder(2, "\\\\Top\\\\in");
    AddFolder(3, "\\\\Empty");
    AddUserAuthority("D", 2, 1);
  }

  // The names in the home directory, hidden ones included, sorted.
  std::vector<std::string> HomeNames() const {
    std::vector<std::string> names;
    DIR* dir = opendir(m_strHome.c_str());
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (dir != nullptr) closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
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
  MakeDirs("Team/Docs/Old");
  MakeDirs("Other");
  EXPECT_TRUE(MoveFolder(Physical("/Team"), Physical("/Other/crew")));
  EXPECT_TRUE(Exists("Other/crew/Docs/Old"));
  std::map<int, std::string> expected = before;
  expected[2] = "\\\\Other\\\\crew";
  expected[3] = "\\\\Other\\\\crew\\\\Docs";
  expected[4] = "\\\\Other\\\\crew\\\\docs\\\\Old";
  EXPECT_EQ(Folders(), expected);

  // A change of case only: the rows take the new spelling.
  EXPECT_TRUE(MoveFolder(Physical("/Other/crew"), Physical("/Other/Crew")));
  expected[2] = "\\\\Other\\\\Crew";
  expected[3] = "\\\\Other\\\\Crew\\\\Docs";
  expected[4] = "\\\\Other\\\\Crew\\\\docs\\\\Old";
  expected[7] = "\\\\Other\\\\Team";
  EXPECT_EQ(Folders(), expected);

  // The home root never moves.
  MakeDirs("Tea");
  EXPECT_FALSE(MoveFolder(m_strHome, Physical("/x")));
  EXPECT_FALSE(MoveFolder(Physical("/Tea"), m_strHome));
  EXPECT_EQ(Folders(), expected);
  EXPECT_TRUE(ReadFolderChangeRecords().empty());
}

TEST_P(FolderRowsTest, RenameMatchesSpecialCharactersLiterally) {
  AddFolder(1, "\\\\50%_off");
  AddFolder(2, "\\\\50%_off\\\\O'Brien");
  AddFolder(3, "\\\\50xyoff");   // what % and _ would match as wildcards
  AddFolder(4, "\\\\50%_offer");
  AddFolder(5, "\\\\a?b");
  MakeDirs("50%_off/O'Brien");
  MakeDirs("A?B");
  EXPECT_TRUE(MoveFolder(Physical("/50%_off"), Physical("/half's")));
  EXPECT_TRUE(MoveFolder(Physical("/A?B"), Physical("/c")));
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{1, "\\\\half's"},
                                                    {2, "\\\\half's\\\\O'Brien"},
                                                    {3, "\\\\50xyoff"},
                                                    {4, "\\\\50%_offer"},
                                                    {5, "\\\\c"}}));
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
  MakeDirs("Team");
  EXPECT_EQ(RemoveFolder(Physical("/Team")), kFsSuccess);
  EXPECT_FALSE(Exists("Team"));
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{3, "\\\\Teamwork"}, {4, "\\\\Team\\\\Docs"}}));
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_UserAuthority"), 2);
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_GroupAuthority WHERE K_FolderID IN (1, 2)"), 0);

  // A folder that cannot be removed, and the home root, change nothing.
  AddFolder(5, "\\\\Full");
  MakeDirs("Full/in");
  EXPECT_EQ(RemoveFolder(Physical("/Full")), kFsDirNotEmpty);
  EXPECT_NE(RemoveFolder(Physical("/nothing")), kFsSuccess);
  EXPECT_NE(RemoveFolder(m_strHome), kFsSuccess);
  EXPECT_EQ(Folders().size(), 3u);
  EXPECT_TRUE(ReadFolderChangeRecords().empty());
}

TEST_P(FolderRowsTest, TreeRemovalTakesFilesOfEveryKindAndTheRowsOfTheSubtree) {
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
  AddFolder(6, "\\\\Top\\\\gone");  // a row of a folder no longer on disk
  AddUserAuthority("D", 3, 1);
  AddUserAuthority("D", 5, 1);
  EXPECT_EQ(RemoveFolderTree(Physical("/Top")), 1);
  EXPECT_EQ(HomeNames(), std::vector<std::string>{});
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{5, "\\\\Topper"}}));
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_UserAuthority"), 1);
  EXPECT_TRUE(ReadFolderChangeRecords().empty());

  EXPECT_EQ(RemoveFolderTree(Physical("/Top")), 0);  // gone already
  EXPECT_EQ(RemoveFolderTree(""), 0);
  EXPECT_EQ(DeleteDirectoryTree(""), 0);
}

TEST_P(FolderRowsTest, ATreeThatCannotGoWholeStaysHiddenUntilAStartRemovesIt) {
  // "stuck" holds a link, which is never listed nor removed, so the moved
  // tree cannot be removed whole; the folder and its rows are gone all the
  // same.
  MakeDirs("Top/stuck/gone");
  ASSERT_EQ(0, symlink("/", (m_strHome + "Top/stuck/link").c_str()));
  AddFolder(1, "\\\\Top");
  AddFolder(2, "\\\\Top\\\\stuck");
  AddFolder(3, "\\\\Top\\\\stuck\\\\gone");
  EXPECT_EQ(RemoveFolderTree(Physical("/Top")), 1);
  EXPECT_FALSE(Exists("Top"));
  EXPECT_TRUE(Folders().empty());
  const std::vector<std::string> names = HomeNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".strova2d-deleting-", 0), 0u) << names[0];
  auto records = ReadFolderChangeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second.target, Physical("/" + names[0]));
  EXPECT_EQ(records[0].second.key, "");  // what is left takes no rows along

  AddFolder(4, "\\\\Top");  // a folder made again at the old name keeps its row
  RepairFolderChanges();
  EXPECT_EQ(ReadFolderChangeRecords().size(), 1u);
  ASSERT_EQ(0, unlink((m_strHome + names[0] + "/stuck/link").c_str()));
  RepairFolderChanges();
  EXPECT_TRUE(HomeNames().empty());
  EXPECT_TRUE(ReadFolderChangeRecords().empty());
  EXPECT_EQ(Folders(), (std::map<int, std::string>{{4, "\\\\Top"}}));
}

TEST_P(FolderRowsTest, RefusedRowsChangeNeitherDiskNorRows) {
  MakeTopAndEmpty();
  AddUserAuthority("D", 3, 1);
  const std::map<int, std::string> before = Folders();
  RefuseUpdates("CB_Folder");
  EXPECT_FALSE(MoveFolder(Physical("/Top"), Physical("/Moved")));
  RefuseDeletes("CB_UserAuthority");
  EXPECT_EQ(RemoveFolderTree(Physical("/Top")), 0);
  EXPECT_EQ(RemoveFolder(Physical("/Empty")), kFsGenericFailure);
  EXPECT_EQ(HomeNames(), (std::vector<std::string>{"Empty", "Top"}));
  EXPECT_TRUE(Exists("Top/in"));
  EXPECT_EQ(Folders(), before);
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_UserAuthority"), 2);
  EXPECT_TRUE(ReadFolderChangeRecords().empty());
}

TEST_P(FolderRowsTest, FailedDiskChangesRollTheRowsBack) {
  MakeTopAndEmpty();
  const std::map<int, std::string> before = Folders();
  m_pFs->SetError(FsOp::kRename, kFsAccessDenied);
  EXPECT_FALSE(MoveFolder(Physical("/Top"), Physical("/Moved")));
  EXPECT_EQ(RemoveFolderTree(Physical("/Top")), 0);
  m_pFs->SetError(FsOp::kRename, 0);
  m_pFs->SetError(FsOp::kRemoveDirectory, kFsAccessDenied);
  EXPECT_EQ(RemoveFolder(Physical("/Empty")), kFsAccessDenied);
  m_pFs->SetError(FsOp::kRemoveDirectory, 0);
  EXPECT_EQ(HomeNames(), (std::vector<std::string>{"Empty", "Top"}));
  EXPECT_EQ(Folders(), before);
  EXPECT_EQ(Count("SELECT K_FolderID FROM CB_UserAuthority"), 1);
  EXPECT_TRUE(ReadFolderChangeRecords().empty());
}

TEST_P(FolderRowsTest, AStartFinishesOrUndoesEachChangeOfTheJournal) {
  using Kind = FolderChange::Kind;
  struct Case {
    Kind kind;
    const char* folder;     // below the home directory
    const char* target;     // below the home directory, or ""
    const char* on_disk;    // what the cut-off change left on disk
    const char* rows_after; // the stored path of the folder's row afterwards, "" for none
  } cases[] = {
      {Kind::kMove, "A", "B", "B", "\\\\B"},             // renamed: the rows follow
      {Kind::kMove, "C", "D", "C", "\\\\C"},             // not renamed: the rows stay
      {Kind::kRemove, "E", "", "", ""},                  // removed: the rows go
      {Kind::kRemove, "F", "", "F", "\\\\F"},            // not removed: the rows stay
      {Kind::kDeleteTree, "G", ".g", ".g/x/y", ""},      // moved aside: rows and tree go
      {Kind::kDeleteTree, "H", ".h", "H/x", "\\\\H"},    // not moved aside: all stays
  };
  int key = 0;
  for (const Case& c : cases) {
    AddFolder(++key, std::string("\\\\") + c.folder);
    AddFolder(++key, std::string("\\\\") + c.folder + "\\\\x");
    AddUserAuthority("X", key, 1);
    if (*c.on_disk != '\0') MakeDirs(c.on_disk);
    FolderChange change;
    change.kind = c.kind;
    change.folder = Physical(std::string("/") + c.folder);
    change.target = *c.target == '\0' ? "" : Physical(std::string("/") + c.target);
    change.key = std::string("\\\\") + c.folder;
    change.new_key = *c.target == '\0' ? "" : std::string("\\\\") + c.target;
    ASSERT_FALSE(WriteFolderChangeRecord(change).empty());
  }
  RepairFolderChanges();
  std::map<int, std::string> expected;
  key = 0;
  for (const Case& c : cases) {
    key += 2;
    // A removal takes the folder's own row; a tree removal also the rows below.
    if (*c.rows_after != '\0') expected[key - 1] = c.rows_after;
    if (*c.rows_after != '\0' || c.kind == Kind::kRemove) {
      expected[key] = (*c.rows_after != '\0' ? c.rows_after : std::string("\\\\") + c.folder) +
                      "\\\\x";
    }
  }
  EXPECT_EQ(Folders(), expected);
  EXPECT_EQ(HomeNames(), (std::vector<std::string>{"B", "C", "F", "H"}));
  EXPECT_TRUE(ReadFolderChangeRecords().empty());
}

TEST(FolderChangeRecordTest, ReadsBackWhatItWrote) {
  FolderChange change;
  change.kind = FolderChange::Kind::kDeleteTree;
  change.folder = "/home/x//odd\nname";
  change.target = "/home/x//.aside";
  change.key = "\\\\odd\nname";
  const std::string text = FolderChangeText(change);
  FolderChange back;
  ASSERT_TRUE(ParseFolderChange(text, &back));
  EXPECT_EQ(back.kind, change.kind);
  EXPECT_EQ(back.folder, change.folder);
  EXPECT_EQ(back.target, change.target);
  EXPECT_EQ(back.key, change.key);
  EXPECT_EQ(back.new_key, "");
  EXPECT_FALSE(ParseFolderChange(text.substr(0, text.size() - 1), &back));
  EXPECT_FALSE(ParseFolderChange(text + "x", &back));
  EXPECT_FALSE(ParseFolderChange("", &back));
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

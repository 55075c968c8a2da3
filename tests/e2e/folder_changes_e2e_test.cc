// Folder moves and removals against the real strova2d, on SQLite and
// PostgreSQL: disk and folder rows change together or not at all. A row
// change that the database refuses leaves the disk as it was and answers the
// command's failure; a commit that fails puts the disk back; and a server
// killed while a large move waits for its commit agrees with itself after
// the restart, so that a member refused before is refused after.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/transfer_fixture.h"
#include "tests/support/eventually.h"

namespace strova::e2e {
namespace {

constexpr char kDenied[] = "550 Permission denied. (4)";
constexpr char kRenameFailed[] = "450 Internal error renaming the file. (18)";
constexpr char kDeleteFailed[] = "450 Internal error deleting the directory. (14)";

// SQLite with a rollback journal, whose commit waits for the readers to go,
// and a wait for locks long enough for any test, or short enough that a
// commit gives up while a reader stays.
constexpr char kHeldCommitSqlite[] = "Timeout=600000;JournalMode=DELETE;SyncPragma=NORMAL;";
constexpr char kFailedCommitSqlite[] = "Timeout=1000;JournalMode=DELETE;SyncPragma=NORMAL;";

class FolderChangesTest : public TransferTest {
 protected:
  // ann may do everything; bob reads the tree but has no access to
  // /Team/Inner. /Team holds `subfolders` more folders with rows of ann's.
  void Populate(int subfolders) {
    AddMember(1, "ann", "pw");
    AddMember(2, "bob", "pw");
    ASSERT_TRUE(database()->BeginTrans());
    Grant(1, "/", "D");
    Grant(2, "/", "R");
    Grant(1, "/Team", "D");
    Grant(2, "/Team/Inner", "X");
    Grant(1, "/Team/Empty", "D");
    for (int i = 0; i < subfolders; ++i) Grant(1, "/Team/Many/f" + std::to_string(i), "D");
    ASSERT_TRUE(database()->CommitTrans());
    MakeDir("Team/Inner");
    MakeDir("Team/Empty");
    for (int i = 0; i < subfolders; ++i) MakeDir("Team/Many/f" + std::to_string(i));
    WriteFile("Team/Inner/secret.txt", "secret");
  }

  std::unique_ptr<CCommandClient> LoggedIn(const char* id) {
    auto client = Connect();
    EXPECT_EQ(Login(client.get(), id, "pw").substr(0, 4), "230 ") << id;
    return client;
  }

  // bob's answer to a download of the secret file below `folder`.
  std::string BobReads(const std::string& folder) {
    auto bob = LoggedIn("bob");
    std::string bytes;
    return Retrieve(bob.get(), folder + "/Inner/secret.txt", &bytes).closing.text;
  }

  // The names in the home directory, hidden ones included.
  std::vector<std::string> HomeNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_strHome)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The records of folder changes under way in the instance directory.
  size_t JournalRecords() const {
    const std::string dir = m_server->instance().Path("FolderChanges");
    if (!std::filesystem::exists(dir)) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                             std::filesystem::directory_iterator()));
  }

  void Sql(const std::string& sql) { ASSERT_TRUE(database()->ExecuteSQL(sql)) << sql; }

  // Makes every update of CB_Folder, or every delete of CB_UserAuthority,
  // fail; `on` false takes that away again.
  void RefuseFolderUpdates(DBType db, bool on) { Refuse(db, "UPDATE", "CB_Folder", on); }
  void RefuseAuthorityDeletes(DBType db, bool on) { Refuse(db, "DELETE", "CB_UserAuthority", on); }

  void Refuse(DBType db, const std::string& what, const std::string& table, bool on) {
    const std::string name = "refuse_" + what;
    if (!on) {
      Sql("DROP TRIGGER " + name + (db == DBTYPE_SQLITE ? "" : " ON " + table));
    } else if (db == DBTYPE_SQLITE) {
      Sql("CREATE TRIGGER " + name + " BEFORE " + what + " ON " + table +
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    } else {
      Sql("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
          "'refused'; END $$ LANGUAGE plpgsql");
      Sql("CREATE TRIGGER " + name + " BEFORE " + what + " ON " + table +
          " FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
  }

  // Makes the server's next commit that changes CB_Folder wait until
  // ReleaseCommits: on SQLite this test reads in an open transaction (a
  // rollback journal's commit waits for the readers); on PostgreSQL a
  // deferred trigger waits at the commit for an advisory lock this test holds.
  void HoldCommits(DBType db) {
    if (db == DBTYPE_SQLITE) {
      Sql("BEGIN");
      ASSERT_TRUE(database()->SelectDB("SELECT COUNT(*) FROM CB_Folder") != nullptr);
      return;
    }
    Sql("CREATE FUNCTION hold_commit() RETURNS trigger AS $$ BEGIN PERFORM "
        "pg_advisory_xact_lock(" + std::to_string(LockKey()) + "); RETURN NULL; END $$ "
        "LANGUAGE plpgsql");
    Sql("CREATE CONSTRAINT TRIGGER hold_commit AFTER UPDATE ON CB_Folder DEFERRABLE INITIALLY "
        "DEFERRED FOR EACH ROW EXECUTE FUNCTION hold_commit()");
    ASSERT_TRUE(database()->SelectDB("SELECT pg_advisory_lock(" + std::to_string(LockKey()) +
                                     ")") != nullptr);
  }

  // After the server was killed: its waiting commit is ended without
  // committing (PostgreSQL would otherwise carry it out once the lock goes).
  void ReleaseCommits(DBType db) {
    if (db == DBTYPE_SQLITE) {
      Sql("COMMIT");
      return;
    }
    ASSERT_TRUE(database()->SelectDB("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE "
                                     "locktype = 'advisory' AND NOT granted AND objid = " +
                                     std::to_string(LockKey())) != nullptr);
    ASSERT_TRUE(database()->SelectDB("SELECT pg_advisory_unlock(" + std::to_string(LockKey()) +
                                     ")") != nullptr);
    Sql("DROP TRIGGER hold_commit ON CB_Folder");
  }

  // Makes the server's commits that change CB_Folder fail until
  // EndFailedCommits: on SQLite (kFailedCommitSqlite) this test reads in an
  // open transaction, on PostgreSQL a deferred trigger raises at the commit.
  void FailCommits(DBType db) {
    if (db == DBTYPE_SQLITE) {
      HoldCommits(db);
      return;
    }
    Sql("CREATE FUNCTION fail_commit() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; "
        "END $$ LANGUAGE plpgsql");
    Sql("CREATE CONSTRAINT TRIGGER fail_commit AFTER UPDATE OR DELETE ON CB_Folder DEFERRABLE "
        "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION fail_commit()");
  }
  void EndFailedCommits(DBType db) {
    Sql(db == DBTYPE_SQLITE ? "COMMIT" : "DROP TRIGGER fail_commit ON CB_Folder");
  }

  // An advisory lock key of this test process alone.
  static int LockKey() { return static_cast<int>(getpid()); }

  // Every row below the root lies below `folder` ("\\\\Moved").
  void ExpectRowsBelow(const std::string& folder, size_t count) {
    const std::map<int, std::string> rows = Folders();
    EXPECT_EQ(rows.size(), count);
    size_t elsewhere = 0;
    std::string first;
    for (const auto& [key, path] : rows) {
      if (path == "\\\\" || path.compare(0, folder.size(), folder) == 0) continue;
      if (elsewhere++ == 0) first = path;
    }
    EXPECT_EQ(elsewhere, 0u) << "rows not below " << folder << ", the first " << first;
  }

  void RefusedChangesChangeNothing(DBType db) {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options(), db));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Populate(3));
    ASSERT_NO_FATAL_FAILURE(Launch());
    const std::map<int, std::string> rows = Folders();
    auto ann = LoggedIn("ann");

    RefuseFolderUpdates(db, true);
    EXPECT_EQ(Ask(ann.get(), "RNFR /Team"), "350 Directory exists, ready for destination name.");
    EXPECT_EQ(Ask(ann.get(), "RNTO /Moved"), kRenameFailed);
    EXPECT_EQ(HomeNames(), std::vector<std::string>{"Team"});
    EXPECT_EQ(Folders(), rows);
    EXPECT_EQ(BobReads("/Team"), kDenied);
    RefuseFolderUpdates(db, false);

    RefuseAuthorityDeletes(db, true);
    EXPECT_EQ(Ask(ann.get(), "DLD /Team"), kDeleteFailed);
    EXPECT_EQ(Ask(ann.get(), "RMD /Team/Empty"), kDeleteFailed);
    EXPECT_EQ(HomeNames(), std::vector<std::string>{"Team"});
    EXPECT_TRUE(std::filesystem::is_directory(HomePath("Team/Empty")));
    EXPECT_EQ(ReadFile("Team/Inner/secret.txt"), "secret");
    EXPECT_EQ(Folders(), rows);
    RefuseAuthorityDeletes(db, false);
    EXPECT_EQ(JournalRecords(), 0u);

    // Allowed again, the same commands change disk and rows together.
    EXPECT_EQ(Ask(ann.get(), "RNTO /Moved"), "250 file renamed successfully.");
    EXPECT_EQ(HomeNames(), std::vector<std::string>{"Moved"});
    ExpectRowsBelow("\\\\Moved", rows.size());
    EXPECT_EQ(BobReads("/Moved"), kDenied);
    EXPECT_EQ(Ask(ann.get(), "RMD /Moved/Empty"), "250 Directory deleted successfully.");
    EXPECT_EQ(Folders().size(), rows.size() - 1);
    EXPECT_EQ(Ask(ann.get(), "DLD /Moved"), "250 Directory deleted successfully.");
    EXPECT_TRUE(HomeNames().empty());
    ExpectRowsBelow("\\\\", 1);
    EXPECT_EQ(JournalRecords(), 0u);
  }

  void FailedCommitsPutTheDiskBack(DBType db) {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options(), db, kFailedCommitSqlite));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Populate(3));
    ASSERT_NO_FATAL_FAILURE(Launch());
    const std::map<int, std::string> rows = Folders();
    auto ann = LoggedIn("ann");

    ASSERT_NO_FATAL_FAILURE(FailCommits(db));
    EXPECT_EQ(Ask(ann.get(), "RNFR /Team"), "350 Directory exists, ready for destination name.");
    EXPECT_EQ(Ask(ann.get(), "RNTO /Moved"), kRenameFailed);
    EXPECT_EQ(HomeNames(), std::vector<std::string>{"Team"});
    EXPECT_EQ(Ask(ann.get(), "DLD /Team"), kDeleteFailed);
    EXPECT_EQ(Ask(ann.get(), "RMD /Team/Empty"), kDeleteFailed);
    EXPECT_EQ(HomeNames(), std::vector<std::string>{"Team"});
    EXPECT_TRUE(std::filesystem::is_directory(HomePath("Team/Empty")));
    EXPECT_EQ(ReadFile("Team/Inner/secret.txt"), "secret");
    ASSERT_NO_FATAL_FAILURE(EndFailedCommits(db));
    EXPECT_EQ(Folders(), rows);
    EXPECT_EQ(BobReads("/Team"), kDenied);
    EXPECT_EQ(JournalRecords(), 0u);
  }

  void KilledInAMoveAgreesAfterTheRestart(DBType db) {
    ASSERT_NO_FATAL_FAILURE(CreateServer(Options(), db, kHeldCommitSqlite));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Populate(1000));
    ASSERT_NO_FATAL_FAILURE(Launch());
    const size_t row_count = Folders().size();
    EXPECT_EQ(BobReads("/Team"), kDenied);

    auto ann = LoggedIn("ann");
    ASSERT_EQ(Ask(ann.get(), "RNFR /Team"), "350 Directory exists, ready for destination name.");
    ASSERT_NO_FATAL_FAILURE(HoldCommits(db));
    ASSERT_TRUE(ann->Send("RNTO /Moved"));
    // The rename is on disk; the commit of the rows cannot have happened.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(HomePath("Moved")); }));
    ASSERT_EQ(kill(m_server->process().pid(), SIGKILL), 0);
    ASSERT_TRUE(m_server->process().WaitExit(30000));
    ann.reset();
    ASSERT_NO_FATAL_FAILURE(ReleaseCommits(db));

    ASSERT_TRUE(m_server->Start()) << m_server->error();
    EXPECT_EQ(HomeNames(), std::vector<std::string>{"Moved"});
    ExpectRowsBelow("\\\\Moved", row_count);
    EXPECT_EQ(BobReads("/Moved"), kDenied);
    EXPECT_EQ(JournalRecords(), 0u);
  }
};

// Both modes, each on one of the data paths.
constexpr Path kPaths[] = {{false, false}, {true, true}};

class FolderChangesSqliteTest : public FolderChangesTest {};
class FolderChangesPostgresTest : public FolderChangesTest {};

TEST_P(FolderChangesSqliteTest, RefusedRowChangesChangeNothing) {
  RefusedChangesChangeNothing(DBTYPE_SQLITE);
}
TEST_P(FolderChangesPostgresTest, RefusedRowChangesChangeNothing) {
  RefusedChangesChangeNothing(DBTYPE_POSTGRESQL);
}
TEST_P(FolderChangesSqliteTest, FailedCommitsPutTheDiskBack) {
  FailedCommitsPutTheDiskBack(DBTYPE_SQLITE);
}
TEST_P(FolderChangesPostgresTest, FailedCommitsPutTheDiskBack) {
  FailedCommitsPutTheDiskBack(DBTYPE_POSTGRESQL);
}
TEST_P(FolderChangesSqliteTest, KilledInAMoveAgreesAfterTheRestart) {
  KilledInAMoveAgreesAfterTheRestart(DBTYPE_SQLITE);
}
TEST_P(FolderChangesPostgresTest, KilledInAMoveAgreesAfterTheRestart) {
  KilledInAMoveAgreesAfterTheRestart(DBTYPE_POSTGRESQL);
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderChangesSqliteTest, ::testing::ValuesIn(kPaths), PathName);
INSTANTIATE_TEST_SUITE_P(Paths, FolderChangesPostgresTest, ::testing::ValuesIn(kPaths), PathName);

}  // namespace
}  // namespace strova::e2e

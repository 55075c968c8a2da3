/*
 * Creates the tables the query tests read, on the backend given by the test parameter, and offers
 * helpers that fill them or make their deletes and updates fail. SetUp has to finish first, since
 * the helpers rely on its tables and, on PostgreSQL, on its trigger function. The row helpers
 * write through Run, while the code under test gets its own CDBMaster from NewMaster.
 */
#include "tests/db/query_fixture.h"

namespace strova {

void QueryFixture::SetUp() {
  DBFixture::SetUp();
  // A skip or fatal failure in the base SetUp only returns from that function, so without this
  // check the statements below would still run.
  if (IsSkipped() || HasFatalFailure()) return;
  const bool sqlite = GetParam() == DBTYPE_SQLITE;
  // NOCASE makes SQLite compare MEMBERID without regard to ASCII case, so 'Alice' finds 'alice'.
  // PostgreSQL has no collation of that name, so its column stays plain.
  Exec(std::string("CREATE TABLE CD_MEMBER (K_MEMBERID INTEGER, MEMBERID VARCHAR(100)") +
       (sqlite ? " COLLATE NOCASE" : "") + ", PASSWD VARCHAR(100))");
  Exec("CREATE TABLE CD_RELATION (K_MEMBERID INTEGER, K_GROUPID INTEGER)");
  // No key or unique constraint, so a test can store the same group twice.
  Exec("CREATE TABLE CD_Group (K_GroupID INTEGER, K_GroupID_P INTEGER, GroupName VARCHAR(100), "
       "Depth INTEGER, Position INTEGER, IsGuestGroup INTEGER)");
  Exec("CREATE TABLE CD_Server (CryptType INTEGER)");
  Exec("CREATE TABLE CB_Folder (K_FolderID INTEGER, FolderPath VARCHAR(1000))");
  Exec("CREATE TABLE CB_UserAuthority (Authority VARCHAR(1), K_FolderID INTEGER, K_MemberID INTEGER)");
  Exec("CREATE TABLE CB_GroupAuthority (Authority VARCHAR(1), K_FolderID INTEGER, K_GroupID INTEGER)");
  // A PostgreSQL trigger must call a function, while SQLite holds the body in the trigger itself.
  // Both Refuse helpers share this one.
  if (!sqlite) {
    Exec("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
         "LANGUAGE plpgsql");
  }
}

std::unique_ptr<CDBMaster> QueryFixture::NewMaster(int32_t type) const {
  auto db = std::make_unique<CDBMaster>();
  db->SetConnectionString(m_strConnectionString);
  db->SetDBType(type);
  return db;
}

void QueryFixture::Run(const std::string& sql, const DBParams& params) {
  auto db = NewDB();
  // A failed assertion leaves only this function: the test is marked failed but its body goes on.
  ASSERT_TRUE(db->ExecuteSQL(sql, params)) << sql << "\n" << LastDBErrorText();
}

void QueryFixture::AddMember(int32_t key, const std::string& id, const char* password) {
  // A null pointer stores SQL NULL, an empty string a real empty password; the login tests need
  // both.
  if (password == nullptr) {
    Run("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (?, ?, NULL)", {key, id});
  } else {
    Run("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (?, ?, ?)",
        {key, id, std::string(password)});
  }
}

void QueryFixture::AddRelation(int32_t member, int32_t group) {
  Run("INSERT INTO CD_RELATION (K_MEMBERID, K_GROUPID) VALUES (?, ?)", {member, group});
}

void QueryFixture::AddGroup(int32_t key, int32_t parent, int32_t depth, int32_t position,
                            const char* guest) {
  // The guest value becomes part of the SQL text instead of being bound, so it must be a literal
  // such as 1 or NULL.
  Run(std::string("INSERT INTO CD_Group (K_GroupID, K_GroupID_P, GroupName, Depth, Position, "
                  "IsGuestGroup) VALUES (?, ?, ?, ?, ?, ") +
          guest + ")",
      {key, parent, "group " + std::to_string(key), depth, position});
}

void QueryFixture::AddFolder(int32_t key, const std::string& path) {
  Run("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {key, path});
}

void QueryFixture::AddUserAuthority(const std::string& letter, int32_t folder, int32_t member) {
  Run("INSERT INTO CB_UserAuthority (Authority, K_FolderID, K_MemberID) VALUES (?, ?, ?)",
      {letter, folder, member});
}

void QueryFixture::AddGroupAuthority(const std::string& letter, int32_t folder, int32_t group) {
  Run("INSERT INTO CB_GroupAuthority (Authority, K_FolderID, K_GroupID) VALUES (?, ?, ?)",
      {letter, folder, group});
}

// The trigger fires per row, so a delete that matches no row still succeeds.
void QueryFixture::RefuseDeletes(const std::string& table) {
  if (GetParam() == DBTYPE_SQLITE) {
    Exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    Exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON " + table +
         " FOR EACH ROW EXECUTE FUNCTION refuse()");
  }
}

void QueryFixture::RefuseUpdates(const std::string& table) {
  if (GetParam() == DBTYPE_SQLITE) {
    Exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    Exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON " + table +
         " FOR EACH ROW EXECUTE FUNCTION refuse()");
  }
}

int QueryFixture::Count(const std::string& sql, const DBParams& params) {
  auto db = NewDB();
  auto rs = db->SelectDB(sql, params);
  // Keeps a failed query apart from one without rows, which gives 0. The result counts returned
  // rows, so a SELECT COUNT(*) would give 1 whatever its value.
  if (!rs) return -1;
  return static_cast<int>(rs->RowCount());
}

}  // namespace strova

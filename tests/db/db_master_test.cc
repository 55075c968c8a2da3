// How CDBMaster chooses its type and connection string from the registry.
#include "db/db_master.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/instance.h"
#include "platform/registry_file.h"
#include "tests/db/db_test_util.h"
#include "tests/db/log_capture.h"

namespace strova {
namespace {

// Each test gets its own temporary directory and registry file, so no settings carry over between
// tests. SetUp only names the registry file; a test writes the key first and constructs CDBMaster
// afterwards, because the constructor is what reads it.
class DBMasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitInstanceDirectory(m_dir.path());
    m_strRegistry = m_dir.path() + "/registry.reg";
    InitRegistryFile(m_strRegistry);
  }

  // Writes the Database key with the given value lines (none: no key at all).
  void WriteDatabaseKey(const std::string& values, bool with_key = true) {
    // Truncating makes each call replace the whole file, so a second call within a test leaves no
    // earlier values behind.
    std::ofstream out(m_strRegistry, std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    // The value lines go in unescaped. Callers must supply registry-file syntax themselves: quoted
    // names and texts, doubled backslashes and a CR LF after each line.
    if (with_key) out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database]\r\n" << values;
  }

  TempDir m_dir;
  std::string m_strRegistry;
};

TEST_F(DBMasterTest, NoKeyGivesSqliteAndTheEmbeddedDatabaseWithTwoMessages) {
  // The file keeps its header but has no key, so opening the key fails before any value is looked
  // up.
  WriteDatabaseKey("", false);
  LogCapture log;
  CDBMaster db;
  EXPECT_EQ(db.db_type(), DBTYPE_SQLITE);
  std::string expected = "Driver=SQLite3;Database=" + m_dir.path() +
                         "/BrelDB.db;Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
  EXPECT_EQ(db.connection_string(), expected);
  std::string text = log.Text();
  EXPECT_NE(text.find("[CDBMaster Error] (CDBMaster::CDBMaster) Register Open Error "
                      "[SOFTWARE\\Velmora\\Services\\Database]: Default DB Type = SQLITE"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[CDBMaster Error] Register Open Error [SOFTWARE\\Velmora\\Services\\"
                      "Database]: Default DB Path = " + expected),
            std::string::npos);
  // Lazy: nothing is created until the first query; then the embedded file is used.
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/BrelDB.db"));
  EXPECT_TRUE(db.ExecuteSQL("CREATE TABLE T (A INTEGER)"));
  EXPECT_TRUE(std::filesystem::exists(m_dir.path() + "/BrelDB.db"));
}

TEST_F(DBMasterTest, KeyWithoutValuesGivesReadMessages) {
  // An unrelated value makes the key exist. Opening it then succeeds, and each of the two missing
  // values is reported under its own name.
  WriteDatabaseKey("\"Other\"=\"x\"\r\n");
  LogCapture log;
  CDBMaster db;
  EXPECT_EQ(db.db_type(), DBTYPE_SQLITE);
  EXPECT_TRUE(log.Contains("[CDBMaster Error] (CDBMaster::CDBMaster) Register Read Error "
                           "[SetDBType]: Default DB Type = SQLITE"));
  EXPECT_TRUE(log.Contains("[CDBMaster Error] Register Read Error [ConnectionString]: "
                           "Default DB Path = Driver=SQLite3;Database="));
}

TEST_F(DBMasterTest, TypeNamesCompareWithoutRegardToCase) {
  // A name that is present but unknown, such as MDB or the empty text, gives DBTYPE_UNKNOWN. Only
  // a missing key or value falls back to SQLite.
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {{"oracle", DBTYPE_ORACLE},     {"MSSQL", DBTYPE_MSSQL},
               {"MsSqlCe", DBTYPE_MSSQLCE},   {"sqlite", DBTYPE_SQLITE},
               {"PostgreSQL", DBTYPE_POSTGRESQL}, {"MDB", DBTYPE_UNKNOWN},
               {"", DBTYPE_UNKNOWN}};
  for (const Case& c : cases) {
    WriteDatabaseKey(std::string("\"SetDBType\"=\"") + c.name +
                     "\"\r\n\"ConnectionString\"=\"Driver=X;\"\r\n");
    LogCapture log;
    CDBMaster db;
    EXPECT_EQ(db.db_type(), c.type) << c.name;
    // Any stored type counts as read, even an empty one, so no default message may appear.
    EXPECT_EQ(log.Text(), "") << c.name;
  }
}

// In the second row the lower-case keyword is not recognised, so ";SSCE:Max Database Size=2048;"
// is appended. The stored text already ends in a semicolon, which is why the result has two in a
// row.
TEST_F(DBMasterTest, ConnectionStringRules) {
  struct Case {
    const char* type;
    // The C++ literal a\\\\b puts a\\b into the file, and reading the file turns that into a\b,
    // the form that result expects.
    const char* stored;  // as the registry file spells it
    const char* result;
  } cases[] = {
      // SQL Server Compact: the size limit is ensured, searched case-sensitively.
      {"MSSQLCE", "Driver=SQLite3;Database=/x.db;SSCE:Max Database Size=4000;",
       "Driver=SQLite3;Database=/x.db;SSCE:Max Database Size=4000;"},
      {"MSSQLCE", "Driver=SQLite3;Database=/x.db;ssce:max database size=4000;",
       "Driver=SQLite3;Database=/x.db;ssce:max database size=4000;;SSCE:Max Database Size=2048;"},
      // Every other type uses the text as stored, "%" and all.
      {"ORACLE", "DSN=ora;PWD=100%s%d;", "DSN=ora;PWD=100%s%d;"},
      {"MSSQL", "Driver=FreeTDS;Server=a\\\\b;PWD=%n;", "Driver=FreeTDS;Server=a\\b;PWD=%n;"},
  };
  for (const Case& c : cases) {
    WriteDatabaseKey(std::string("\"SetDBType\"=\"") + c.type + "\"\r\n\"ConnectionString\"=\"" +
                     c.stored + "\"\r\n");
    CDBMaster db;
    EXPECT_EQ(db.connection_string(), c.result) << c.stored;
  }
}

// The first object is built before the file is rewritten but checked afterwards, so this also
// shows that a live object keeps the settings it started with.
TEST_F(DBMasterTest, EachObjectReadsTheSettingsAfresh) {
  WriteDatabaseKey("\"SetDBType\"=\"MSSQL\"\r\n\"ConnectionString\"=\"DSN=a;\"\r\n");
  CDBMaster first;
  WriteDatabaseKey("\"SetDBType\"=\"POSTGRESQL\"\r\n\"ConnectionString\"=\"DSN=b;\"\r\n");
  CDBMaster second;
  EXPECT_EQ(first.db_type(), DBTYPE_MSSQL);
  EXPECT_EQ(first.connection_string(), "DSN=a;");
  EXPECT_EQ(second.db_type(), DBTYPE_POSTGRESQL);
  EXPECT_EQ(second.connection_string(), "DSN=b;");
}

TEST_F(DBMasterTest, SqliteAcceptsTheCompactSizeKeyword) {
  std::string file = m_dir.path() + "/ce.db";
  // The stored text has no final semicolon here, so the appended part supplies the only separator
  // before the size keyword.
  WriteDatabaseKey("\"SetDBType\"=\"MSSQLCE\"\r\n\"ConnectionString\"=\"Driver=SQLite3;Database=" +
                   file + "\"\r\n");
  CDBMaster db;
  EXPECT_EQ(db.connection_string(),
            "Driver=SQLite3;Database=" + file + ";SSCE:Max Database Size=2048;");
  // Running a statement makes the driver really open the file with the extra keyword in its
  // connection string; comparing strings alone would not show that it is accepted.
  EXPECT_TRUE(db.ExecuteSQL("CREATE TABLE T (A INTEGER)")) << LastDBErrorText();
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace strova

// The system log's database retention on Log_System, on SQLite and, when the
// test run has a server, PostgreSQL.
#include <gtest/gtest.h>

#include <set>

#include "systemlog/system_log.h"
#include "schema/schema.h"
#include "tests/db/db_fixture.h"
#include "tests/log/log_settings.h"

namespace strova {
namespace {

// Checks that one retention run deletes the right rows of Log_System, once for each backend. SetUp
// builds the schema, points the LogManager settings at the test database and inserts four rows
// around the expected cut-off. A test then sets the two retention values and calls
// RowsAfterRetention, which reads the settings anew, so the values must be set before that call.
class SystemLogDBTest : public DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the schema
    // would be built on a missing server.
    if (IsSkipped()) return;
    UseLogSettingsIn(m_dir.path());
    auto db = NewDB();
    ASSERT_TRUE(CreateSchema(db.get())) << LastDBErrorText();
    SetLogManagerString("ConnectionString", m_strConnectionString);
    SetLogManagerString("SetDBType", DBTypeName(GetParam()));
    SetLogManagerDword("LogDB", 1);
    // The middle two rows lie one second before the cut-off and exactly on it.
    for (const char* date : {"2023-01-01 00:00:00", "2024-02-13 23:59:59", "2024-02-14 00:00:00",
                             "2024-03-15 09:00:00"}) {
      Exec(std::string("INSERT INTO Log_System (WriteDate, ServiceName, LogText) VALUES ('") + date +
           "', 'Brel_Strova2D', 'x')");
    }
  }
  void TearDown() override {
    ResetLogSettings();
    DBFixture::TearDown();
  }

  // The rows' WriteDate after one retention run at 2024-03-15 12:00.
  std::set<std::string> RowsAfterRetention() {
    CSystemLog::Options options;
    // Noon shows that whole dates count: 30 times 24 hours back is 14 February 12:00, yet the row
    // of that day's midnight must stay.
    options.clock = [] { return UtcTime(2024, 3, 15, 12); };
    CSystemLog log(std::move(options), ReadSystemLogSettings("Brel_Strova2D"));
    EXPECT_TRUE(log.Start("Brel_Strova2D"));
    EXPECT_EQ(log.database_log().db_type(), GetParam());
    log.RunRetention();
    std::set<std::string> dates;
    auto rs = NewDB()->SelectDB("SELECT WriteDate FROM Log_System");
    EXPECT_NE(rs, nullptr) << LastDBErrorText();
    for (; rs && !rs->IsEOF(); rs->MoveNext()) {
      std::string date;
      EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "WriteDate", &date));
      // The first 19 characters end at the seconds, so a fraction that a backend appends does not
      // matter.
      dates.insert(date.substr(0, 19));
    }
    return dates;
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, SystemLogDBTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

TEST_P(SystemLogDBTest, RemovesOnlyRowsWrittenBeforeTheCutOffDate) {
  SetLogManagerDword("DeleteLogAfterDuration", 1);
  SetLogManagerDword("KeepingDuration", 30);
  // 30 days before 15 March is 14 February: the rows of the 13th and before go.
  EXPECT_EQ(RowsAfterRetention(),
            (std::set<std::string>{"2024-02-14 00:00:00", "2024-03-15 09:00:00"}));
}

TEST_P(SystemLogDBTest, KeepsEveryRowWithoutDeletionOrWithKeepingDurationZero) {
  const std::set<std::string> all = {"2023-01-01 00:00:00", "2024-02-13 23:59:59",
                                     "2024-02-14 00:00:00", "2024-03-15 09:00:00"};
  SetLogManagerDword("DeleteLogAfterDuration", 0);
  EXPECT_EQ(RowsAfterRetention(), all);
  SetLogManagerDword("DeleteLogAfterDuration", 1);
  SetLogManagerDword("KeepingDuration", 0);
  EXPECT_EQ(RowsAfterRetention(), all);
}

}  // namespace
}  // namespace strova

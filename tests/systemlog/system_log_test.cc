// The system log in file mode on a temporary instance with a fixed clock: the
// dated files, their replacement, file retention, and what the database log
// takes from the LogManager key.
#include "systemlog/system_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "db/db_dialect.h"
#include "platform/registry_format.h"
#include "tests/db/log_capture.h"
#include "tests/log/log_settings.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

namespace fs = std::filesystem;

// Drives the log through its public calls and checks the files it leaves in a temporary directory,
// or the settings it took up. Tests write LogManager values and old files first, then build the
// log, because the settings are read at construction and Start already opens a file. Time comes
// from m_now, which a test moves forward to reach another hour without waiting.
constexpr char kService[] = "Brel_Strova2D";

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseLogSettingsIn(m_dir.path());
    m_now = UtcTime(2024, 3, 15, 9, 59);
  }
  void TearDown() override { ResetLogSettings(); }

  // With the default interval of an hour the log's own thread stays out of the way, and tests call
  // CreateLogFile themselves. The clock captures this, so a log must not outlive the fixture.
  std::unique_ptr<CSystemLog> NewLog(std::chrono::milliseconds interval = std::chrono::hours(1)) {
    CSystemLog::Options options;
    options.host_address = [] { return std::string("10.0.0.5"); };
    options.clock = [this] { return m_now.load(); };
    options.interval = interval;
    return std::make_unique<CSystemLog>(std::move(options), ReadSystemLogSettings(kService));
  }
  std::string LogDir() const { return m_dir.path() + "/LogFiles/Brel_Strova2D/"; }
  // Makes the directory too, since tests call this before Start. The temporary stream closes at
  // the end of its statement, so the bytes are written before a log opens the file.
  void WriteLogFile(const std::string& name, const std::string& bytes) {
    fs::create_directories(LogDir());
    std::ofstream(LogDir() + name, std::ios::binary) << bytes;
  }

  TempDir m_dir;
  // Atomic because the log's thread reads it through the clock while the test changes it.
  std::atomic<time_t> m_now{0};
};

TEST_F(SystemLogTest, DatedFileStartsWithTheMarkAndAnUnusedOneGoesAtTheNextHour) {
  auto log = NewLog();
  ASSERT_TRUE(log->Start(kService));
  EXPECT_EQ(log->host_address(), "10.0.0.5");
  const std::string first = LogDir() + "s2024031509_10.0.0.5.txt";
  EXPECT_EQ(log->CurrentFilePath(), first);
  // The mark is the UTF-16 little-endian byte order mark, and a file holding nothing else counts
  // as unused.
  EXPECT_EQ(ReadFileBytes(first), "\xFF\xFE");

  m_now = UtcTime(2024, 3, 15, 10, 59);
  log->CreateLogFile();
  EXPECT_EQ(log->CurrentFilePath(), LogDir() + "s2024031510_10.0.0.5.txt");
  EXPECT_EQ(ReadFileBytes(LogDir() + "s2024031510_10.0.0.5.txt"), "\xFF\xFE");
  EXPECT_FALSE(fs::exists(first));

  // Within the same hour the current file is opened again and kept.
  log->CreateLogFile();
  EXPECT_TRUE(fs::exists(LogDir() + "s2024031510_10.0.0.5.txt"));
}

TEST_F(SystemLogTest, FileOfTheHourWithDataIsAppendedToAndKept) {
  // The explicit lengths keep the zero byte of the UTF-16 "x", which a plain C string would drop.
  // These four bytes are more than the mark alone, so the file must survive the change of hour.
  const std::string held = std::string("\xFF\xFE", 2) + std::string("x\0", 2);
  WriteLogFile("s2024031509_10.0.0.5.txt", held);
  auto log = NewLog();
  ASSERT_TRUE(log->Start(kService));
  EXPECT_EQ(log->CurrentFilePath(), LogDir() + "s2024031509_10.0.0.5.txt");
  m_now = UtcTime(2024, 3, 15, 10, 0);
  log->CreateLogFile();
  EXPECT_EQ(ReadFileBytes(LogDir() + "s2024031509_10.0.0.5.txt"), held);
}

TEST_F(SystemLogTest, HourlyThreadOpensTheNextFile) {
  auto log = NewLog(std::chrono::milliseconds(10));
  ASSERT_TRUE(log->Start(kService));
  // Only the clock moves here; the thread has to notice the new hour on one of its 10 ms rounds.
  // The new file and the removal of the old one are awaited separately, as they need not appear at
  // the same moment.
  m_now = UtcTime(2024, 3, 15, 11, 0);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(LogDir() + "s2024031511_10.0.0.5.txt"); }));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(LogDir() + "s2024031509_10.0.0.5.txt"); }));
}

TEST_F(SystemLogTest, DatabaseModeMakesNoFile) {
  SetLogManagerDword("LogDB", 1);
  auto log = NewLog(std::chrono::milliseconds(5));
  ASSERT_TRUE(log->Start(kService));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a few hourly rounds
  EXPECT_EQ(log->CurrentFilePath(), "");
  EXPECT_TRUE(fs::is_directory(LogDir()));
  EXPECT_TRUE(fs::is_empty(LogDir()));
}

TEST_F(SystemLogTest, FileRetentionGoesByTheDateAndHourInTheName) {
  SetLogManagerDword("DeleteLogAfterDuration", 1);
  // The half hour shows that minutes are ignored: the file stamped 12 on 8 March began 7 days and
  // 30 minutes ago, yet it is kept.
  m_now = UtcTime(2024, 3, 15, 12, 30);
  struct Case {
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {"s2024030812_10.0.0.5.txt", true},    // 7 days and 0 hours old
      {"s2024030811_10.0.0.5.txt", false},   // 7 days and 1 hour
      {"s2024021512_10.0.0.5.txt", false},   // a month
      {"s2024031512_10.0.0.5.txt", true},    // this hour
      {"S2023010100_OTHER.TXT", false},      // the search ignores case
      {"s2024031612_10.0.0.5.txt", true},    // stamped in the future
      {"sNOTADATE12345.txt", true},
      {"s2024133109_10.0.0.5.txt", true},    // month 13
      {"s2024030025_10.0.0.5.txt", true},    // day 0, hour 25
      {"s1899010100_old.txt", true},         // year before 1900
      {"s2020010100.txt", false},            // 15 characters: long enough
      {"s202001010.txt", true},              // 14 characters
      {"x2020010100_10.0.0.5.txt", true},    // not s*.txt
      {"s2020010100_10.0.0.5.log", true},
  };
  // All these files are written just now, so a removal can only come from the stamp in the name,
  // not from the file's own time.
  for (const Case& c : cases) WriteLogFile(c.name, "\xFF\xFE");
  auto log = NewLog();
  ASSERT_TRUE(log->Start(kService));
  log->RunRetention();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(LogDir() + c.name), c.kept) << c.name;
  // The file opened at start is of the current hour.
  EXPECT_TRUE(fs::exists(log->CurrentFilePath()));
}

TEST_F(SystemLogTest, NothingIsRemovedWithoutDeletionOrWithKeepingDurationZero) {
  struct Case {
    uint32_t delete_after;
    uint32_t keeping;
  };
  // The first pair has a period but deletion off, the second has deletion on but a period of 0
  // days. The file from 2020 would go under any short period in force.
  for (const Case& c : {Case{0, 7}, Case{1, 0}}) {
    SetLogManagerDword("DeleteLogAfterDuration", c.delete_after);
    SetLogManagerDword("KeepingDuration", c.keeping);
    WriteLogFile("s2020010100_10.0.0.5.txt", "\xFF\xFE");
    auto log = NewLog();
    ASSERT_TRUE(log->Start(kService));
    log->RunRetention();
    // The file retention itself also keeps everything at 0 days.
    if (c.keeping == 0) log->DeleteOldLogFiles();
    EXPECT_TRUE(fs::exists(LogDir() + "s2020010100_10.0.0.5.txt")) << c.delete_after << " " << c.keeping;
  }
}

TEST_F(SystemLogTest, DatabaseTypeComesFromSetDBType) {
  // The string names SQLite3 in every case, so the differing types below show that SetDBType
  // decides over the driver.
  SetLogManagerString("ConnectionString", "Driver=SQLite3;Database=/nowhere.db;");
  struct Case {
    const char* set_db_type;  // null: no value
    int32_t type;
  };
  const Case cases[] = {
      {nullptr, DBTYPE_SQLITE}, {"oracle", DBTYPE_ORACLE}, {"MSSQL", DBTYPE_MSSQL},
      {"PostgreSQL", DBTYPE_POSTGRESQL}, {"MSSQLCE", DBTYPE_MSSQLCE}, {"Access", DBTYPE_MSSQL},
  };
  // The case without a value has to run first: once written, SetDBType stays set, and later cases
  // only overwrite it.
  for (const Case& c : cases) {
    if (c.set_db_type != nullptr) SetLogManagerString("SetDBType", c.set_db_type);
    CSystemLog log({}, ReadSystemLogSettings(kService));
    EXPECT_EQ(log.database_log().db_type(), c.type) << (c.set_db_type ? c.set_db_type : "none");
    EXPECT_EQ(log.database_log().connection_string(), "Driver=SQLite3;Database=/nowhere.db;");
  }
}

TEST_F(SystemLogTest, ConnectionStringLongerThanItsBufferIsRefusedAndSaidSo) {
  const std::string head = "Driver=SQLite3;Database=/x/";
  // The head takes 27 characters and the padding the rest, so the string has exactly the longest
  // accepted length.
  const std::string fits = head + std::string(CSystemLog::kMaxConnectionStringUnits - head.size(), 'a');
  {
    SetLogManagerString("ConnectionString", fits);
    // The capture starts before the log is built, since the refusal is reported by the
    // constructor. The block ends this capture before the next one begins.
    LogCapture capture;
    CSystemLog log({}, ReadSystemLogSettings(kService));
    EXPECT_EQ(log.database_log().connection_string(), fits);
    EXPECT_FALSE(capture.Contains("ConnectionString"));
  }
  // One character more: refused whole, never cut to another database.
  SetLogManagerString("ConnectionString", fits + "b");
  SetLogManagerDword("LogDB", 1);
  SetLogManagerDword("DeleteLogAfterDuration", 1);
  LogCapture capture;
  CSystemLog log({}, ReadSystemLogSettings(kService));
  EXPECT_EQ(log.database_log().connection_string(), "");
  EXPECT_TRUE(capture.Contains("[ERROR] (CSystemLog::CSystemLog) The ConnectionString of "
                               "SOFTWARE\\Velmora\\LogManager is longer than the 255 characters "
                               "that the database log holds: it is not used"))
      << capture.Text();
  EXPECT_FALSE(capture.Contains("aaaa"));  // the string is not shown
  // A refused string does not stop the log from starting; the retention run reports that it
  // removed nothing.
  ASSERT_TRUE(log.Start(kService));
  log.RunRetention();
  EXPECT_TRUE(capture.Contains("[ERROR] (CSystemLog::DeleteOldDBLog) No Log_System rows removed"))
      << capture.Text();

  // A short text in a value larger than the 1024 bytes it is read into.
  SetLogManagerRaw("ConnectionString", kRegSz,
                   RegistryStringData("Driver=SQLite3;") + std::string(1100, '\0'));
  // The text is only 15 characters, but the 1100 zero bytes behind it take the value past 1024.
  // The size of the stored value counts, not the length of the text, so the string stays empty.
  CSystemLog padded({}, ReadSystemLogSettings(kService));
  EXPECT_EQ(padded.database_log().connection_string(), "");
}

}  // namespace
}  // namespace strova

/*
 * Tests the hourly service log through its files: their names, UTF-16 content, modes and rollover,
 * and where a line goes when no file is open. MakeLog ties a log to the fixture's hand-set clock
 * and gathers its debug output in a list; a test then starts the log, moves the clock, writes, and
 * reads the file back. The default interval of an hour keeps the writer thread from rolling over
 * during a test, so most tests that need a new file call OpenNextFile themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/service_log_writer.h"
#include "platform/text.h"
#include "tests/service/test_support.h"
#include "tests/support/file_mode.h"

namespace strova {
namespace {

namespace fs = std::filesystem;

// A clock the test sets by hand.
class FakeClock {
 public:
  // The date is always 2024-03-15, which HourFile builds into its names. The mutex is there
  // because the log may read the clock from another thread while a test sets it.
  void Set(int hour, int minute = 0, int second = 0, int millisecond = 0) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_time = LogTime{2024, 3, 15, hour, minute, second, millisecond};
  }
  LogTime Now() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_time;
  }

 private:
  std::mutex m_mutex;
  LogTime m_time{2024, 3, 15, 10, 0, 0, 0};
};

class ServiceLogTest : public ::testing::Test {
 protected:
  // clock: the log's clock; empty for the test's fake clock.
  std::unique_ptr<CServiceLog> MakeLog(int use_spin_lock = 0,
                                       std::chrono::milliseconds interval = std::chrono::hours(1),
                                       std::function<LogTime()> clock = {}) {
    CServiceLog::Options options;
    options.module_directory = dir_.path() + "/";
    options.use_spin_lock = use_spin_lock;
    // Both lambdas refer to the fixture, so a log must not outlive it. The tests hold their logs
    // in local variables, which are gone before the fixture's members.
    options.clock = clock ? std::move(clock) : [this] { return clock_.Now(); };
    options.interval = interval;
    options.debug_output = [this](std::string_view line) {
      std::lock_guard<std::mutex> guard(debug_mutex_);
      debug_lines_.emplace_back(line);
    };
    return std::make_unique<CServiceLog>(std::move(options));
  }

  // Starts the log; the first file is open when Start returns.
  void StartLog(CServiceLog* log) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(log->Start("Test"));
    ASSERT_FALSE(log->CurrentFilePath().empty());
  }

  std::string HourFile(int hour) const {
    char name[64];
    // Hour 10 gives Log_TestServer/Test_Log_2024031510.txt.
    snprintf(name, sizeof name, "Log_TestServer/Test_Log_20240315%02d.txt", hour);
    return dir_.File(name);
  }

  std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> guard(debug_mutex_);
    return debug_lines_;
  }

  TempDir dir_;
  FakeClock clock_;
  std::mutex debug_mutex_;
  std::vector<std::string> debug_lines_;
};

// The kernel's id of the calling thread, so it has to be called on the thread whose id is expected
// in the line.
std::string Tid() { return std::to_string(static_cast<unsigned long>(gettid())); }



TEST_F(ServiceLogTest, LineFormatHasUnpaddedMillisecondsAndCrLf) {
  auto log = MakeLog();
  StartLog(log.get());
  EXPECT_EQ(log->CurrentFilePath(), HourFile(10));
  // Hours, minutes and seconds are padded to two digits but milliseconds are not: 5 ms ends the
  // stamp as ":5", not ":005".
  struct Case {
    int hour, minute, second, ms;
    const char* stamp;
  } cases[] = {
      {14, 3, 9, 5, "[14:03:09:5] "},
      {14, 3, 9, 42, "[14:03:09:42] "},
      {0, 0, 0, 0, "[00:00:00:0] "},
      {23, 59, 59, 999, "[23:59:59:999] "},
  };
  std::string expected;
  for (const Case& c : cases) {
    // The clock jumps to other hours, yet without a rollover each line goes into the file of hour
    // 10 that Start opened.
    clock_.Set(c.hour, c.minute, c.second, c.ms);
    log->Write("[INFO] (%s) value %d", "CTest::Method", 7);
    expected += std::string(c.stamp) + "(" + Tid() + ") [INFO] (CTest::Method) value 7\r\n";
  }
  log->Write("%s", "Grüße 한글 \xF0\x9F\x98\x80");  // UTF-8 becomes UTF-16, pairs included
  expected += "[23:59:59:999] (" + Tid() + ") Grüße 한글 \xF0\x9F\x98\x80\r\n";
  log->Close();
  EXPECT_EQ(ReadFileBytes(HourFile(10)), std::string("\xFF\xFE") + Utf16LeBytes(expected));
}

// The id in each line is that of the thread that wrote it: another thread's,
// and a forked child's, whose writing thread has a new id.
TEST_F(ServiceLogTest, EachLineCarriesTheIdOfTheThreadThatWroteIt) {
  auto log = MakeLog();
  StartLog(log.get());
  log->Write("[INFO] first");
  std::string other;
  // Joined at once, so that this line is in the file before the child's and the order below is
  // fixed.
  std::thread([&] {
    other = Tid();
    log->Write("[INFO] other");
  }).join();
  // The child has one thread, whose id equals its process id; that is why the pid is the id
  // expected in its line.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log->Write("[INFO] child");
    // Ends the child without destructors or a flush of stdio buffers, so its line must have
    // reached the file by the time Write returns. Falling through would run the rest of the test a
    // second time.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  log->Write("[INFO] last");
  log->Close();
  const std::string stamp = "[10:00:00:0] ";
  const std::string expected = stamp + "(" + Tid() + ") [INFO] first\r\n" + stamp + "(" + other +
                               ") [INFO] other\r\n" + stamp + "(" + std::to_string(child) +
                               ") [INFO] child\r\n" + stamp + "(" + Tid() + ") [INFO] last\r\n";
  EXPECT_NE(other, Tid());
  EXPECT_EQ(ReadFileBytes(HourFile(10)), std::string("\xFF\xFE") + Utf16LeBytes(expected));
}

TEST_F(ServiceLogTest, FolderAndFilesAreTheServiceUsersOnlyWhateverTheUmask) {
  // 0000 would let too much through and 0277 would take too much: a plain create with 0600 would
  // end up as 0400, and a folder with 0700 as 0500. The result has to be the same under each mask.
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE(mask);
    // Without this the later rounds would find the folder and files of the first and not test
    // their creation.
    fs::remove_all(dir_.File("Log_TestServer"));
    ScopedUmask scoped(mask);
    clock_.Set(10);
    auto log = MakeLog();
    StartLog(log.get());
    EXPECT_EQ(ModeOf(dir_.File("Log_TestServer")), 0700u);
    EXPECT_EQ(ModeOf(HourFile(10)), 0600u);
    clock_.Set(11);
    log->OpenNextFile();
    EXPECT_EQ(ModeOf(HourFile(11)), 0600u);
  }
}

TEST_F(ServiceLogTest, AnEarlierVersionsFolderAndFileAreTightenedOnOpening) {
  ScopedUmask scoped(0);
  fs::create_directories(dir_.File("Log_TestServer"));
  std::ofstream(HourFile(10)) << "\xFF\xFE";
  // The modes are set outright, wider than the log wants, so the checks below show that opening
  // narrows what already exists.
  fs::permissions(dir_.File("Log_TestServer"), static_cast<fs::perms>(0777));
  fs::permissions(HourFile(10), static_cast<fs::perms>(0644));
  auto log = MakeLog();
  StartLog(log.get());
  EXPECT_EQ(ModeOf(dir_.File("Log_TestServer")), 0700u);
  EXPECT_EQ(ModeOf(HourFile(10)), 0600u);
}

TEST_F(ServiceLogTest, ExistingHourFileIsAppendedWithoutSecondMark) {
  {
    // Close is not called in either block: the destructor has to leave the file complete.
    auto log = MakeLog();
    StartLog(log.get());
    log->Write("first run");
  }
  {
    auto log = MakeLog();
    StartLog(log.get());
    log->Write("second run");
  }
  std::string text = ReadLogText(HourFile(10));
  EXPECT_NE(text.find("first run\r\n"), std::string::npos);
  EXPECT_NE(text.find("second run\r\n"), std::string::npos);
  std::string bytes = ReadFileBytes(HourFile(10));
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The search starts behind the mark at the front; a second one would mean that appending wrote
  // it again.
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);
}

TEST_F(ServiceLogTest, RolloverRemovesAnHourThatGotOnlyTheMark) {
  auto log = MakeLog();
  StartLog(log.get());
  clock_.Set(11);
  // Hour 10 holds just the two bytes of the mark and is removed on rollover. Hour 11 gets a line
  // before the next rollover and is kept.
  log->OpenNextFile();
  EXPECT_FALSE(fs::exists(HourFile(10)));
  EXPECT_EQ(log->CurrentFilePath(), HourFile(11));
  log->Write("in eleven");
  clock_.Set(12);
  log->OpenNextFile();
  EXPECT_NE(ReadLogText(HourFile(11)).find("in eleven"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(HourFile(12)), "\xFF\xFE");
}

TEST_F(ServiceLogTest, ReopeningTheSameHourKeepsTheFile) {
  // The clock went back (end of summer time): the next file has the same name.
  auto log = MakeLog();
  StartLog(log.get());
  // The old and the new file are the same one here, still with nothing but the mark. Removing it
  // as an unused hour would lose the file that the next line goes to.
  log->OpenNextFile();
  log->Write("still here");
  log->Close();
  EXPECT_NE(ReadLogText(HourFile(10)).find("still here"), std::string::npos);
}

TEST_F(ServiceLogTest, WriterThreadRollsOverByItself) {
  auto log = MakeLog(0, std::chrono::milliseconds(20));
  StartLog(log.get());
  log->Write("at ten");
  clock_.Set(11);
  // The rollover comes from the writer thread after a real 20 ms interval, so the test has to wait
  // for it.
  ASSERT_TRUE(WaitUntil([&] { return log->CurrentFilePath() == HourFile(11); }));
  log->Close();
  EXPECT_NE(ReadLogText(HourFile(10)).find("at ten"), std::string::npos);
}

TEST_F(ServiceLogTest, ExitDeletesOnlyAnEmptyFile) {
  {
    auto log = MakeLog();
    StartLog(log.get());
    log->Close();
    EXPECT_EQ(ReadFileBytes(HourFile(10)), "\xFF\xFE");  // 2 bytes stay
  }
  clock_.Set(11);
  fs::create_directories(dir_.File("Log_TestServer"));
  std::ofstream(HourFile(11)).close();  // an existing 0-byte file is opened for appending
  auto log = MakeLog();
  StartLog(log.get());
  EXPECT_EQ(log->CurrentFilePath(), HourFile(11));
  // The file that was already there got no mark on opening and is still 0 bytes long, so Close
  // deletes it.
  log->Close();
  EXPECT_FALSE(fs::exists(HourFile(11)));
}

TEST_F(ServiceLogTest, NothingIsWrittenAfterClose) {
  auto log = MakeLog();
  log->Write("before start");
  StartLog(log.get());
  log->Close();
  log->Write("after close");
  EXPECT_FALSE(log->Start("Test"));
  EXPECT_EQ(ReadFileBytes(HourFile(10)), "\xFF\xFE");
  std::vector<std::string> debug = DebugLines();
  // Exactly one line: the one from before Start went to debug output, the one after Close went
  // nowhere. A closed log cannot be started again either.
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], "[10:00:00:0] (" + Tid() + ") before start");
}

TEST_F(ServiceLogTest, ALineUnderWayWhenTheLogClosesIsNotWritten) {
  // A line reads the clock after its closing test and before it takes the
  // lock: the log closes right there.
  CServiceLog* log_ptr = nullptr;
  bool close_now = false;
  auto log = MakeLog(0, std::chrono::hours(1), [&] {
    if (close_now) {
      // Cleared before the call, so that a clock read inside Close could not call Close again.
      close_now = false;
      log_ptr->Close();
    }
    return clock_.Now();
  });
  log_ptr = log.get();
  StartLog(log.get());
  // Set only now, because starting the log reads the clock as well.
  close_now = true;
  log->Write("under way");
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(ReadFileBytes(HourFile(10)), "\xFF\xFE");
}

TEST_F(ServiceLogTest, LinesGoToDebugOutputWhileNoFileCanBeOpened) {
  fs::create_directories(dir_.File("Log_TestServer"));
  fs::create_directory(HourFile(10));  // a directory where the file should be
  auto log = MakeLog();
  // Start succeeds even though no file could be opened. StartLog cannot be used here, since it
  // insists on a current file.
  ASSERT_TRUE(log->Start("Test"));
  log->Write("no file");
  ASSERT_FALSE(DebugLines().empty());
  EXPECT_EQ(DebugLines().back(), "[10:00:00:0] (" + Tid() + ") no file");
  EXPECT_TRUE(log->CurrentFilePath().empty());
}

TEST_F(ServiceLogTest, AnyUseSpinLockValueGivesAWorkingLock) {
  int hour = 10;
  for (int setting : {0, 1, 7, -1}) {
    SCOPED_TRACE(setting);
    // Each setting gets an hour of its own, 10 to 13, so the count below does not include lines of
    // an earlier round.
    clock_.Set(hour++);
    auto log = MakeLog(setting);
    StartLog(log.get());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log->Write("[INFO] thread %d line %d", t, i);
      });
    }
    for (std::thread& t : threads) t.join();
    std::string path = log->CurrentFilePath();
    log->Close();
    std::istringstream lines(ReadLogText(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      // getline stops at the line feed and leaves the carriage return. Lines mixed together by a
      // lock that does not hold would break one of these checks or the count of 4 * 200 = 800.
      ASSERT_EQ(line.back(), '\r');
      ASSERT_NE(line.find("] ("), std::string::npos) << line;
      ASSERT_NE(line.find(") [INFO] thread "), std::string::npos) << line;
      ++count;
    }
    EXPECT_EQ(count, 800);
  }
}

TEST_F(ServiceLogTest, OverlongMessageIsCut) {
  auto log = MakeLog();
  StartLog(log.get());
  std::string huge(300000, 'x');
  log->Write("%s", huge.c_str());
  log->Write("next");
  std::string path = log->CurrentFilePath();
  log->Close();
  std::string text = ReadLogText(path);
  size_t first_end = text.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  // Subtracts the stamp and thread id, which end with the first ") ". With the id 1234 that text
  // is found at 18, the message begins at 20 and the line is 200019 characters long, which leaves
  // 199999 of the 300000.
  EXPECT_EQ(text.substr(0, first_end).size() - text.find(") ") - 2, 199999u);
  // The cut line still ends in CR LF and the next one is whole.
  EXPECT_NE(text.find("next\r\n"), std::string::npos);
}

}  // namespace
}  // namespace strova

/*
 * Checks how ServerInfo.ini and QCTestInfo.ini reach the settings, both when read directly and
 * when TimerWindow reads them again. The fixture makes a temporary folder the instance directory,
 * so a file from WriteIni is the one the readers find. One timer test calls OnTimer itself; the
 * other runs the event loop with short intervals until a second thread has seen the effects.
 */
#include "service/server_info.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ftp/server_settings.h"
#include "systemlog/system_log.h"
#include "platform/instance.h"
#include "platform/service_frame.h"
#include "service/timer_window.h"
#include "tests/log/log_settings.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

class ServerInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { InitInstanceDirectory(dir_.path()); }
  void WriteIni(const std::string& name, const std::string& text) {
    // Replaces the whole file and closes it within the statement, so the next read sees the
    // complete text; binary mode keeps the line ends as given.
    std::ofstream(dir_.File(name), std::ios::binary) << text;
  }
  TempDir dir_;
  ServerSettings settings_;
};

TEST_F(ServerInfoTest, UserCountZeroOrMissingBecomesSeventy) {
  EXPECT_EQ(ReadServerInfoUserCount(), 70u);  // no file
  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nUserCount=0\r\n");
  EXPECT_EQ(ReadServerInfoUserCount(), 70u);
  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nUserCount=25\r\n");
  EXPECT_EQ(ReadServerInfoUserCount(), 25u);
}

TEST_F(ServerInfoTest, PlainModeNeedsBothTestValuesOne) {
  struct Case {
    const char* ini;
    bool plain;
  } cases[] = {
      {"", false},
      {"[Strova2Info]\r\nQCTestStrova2Flag=1\r\nQCTestStrova2ClientType=1\r\n", true},
      {"[Strova2Info]\r\nQCTestStrova2Flag=1\r\nQCTestStrova2ClientType=2\r\n", false},
      {"[Strova2Info]\r\nQCTestStrova2Flag=1\r\n", false},
  };
  // The cases share settings_, so the false results after the true one show that a new read also
  // ends plain mode.
  for (const Case& c : cases) {
    WriteIni("QCTestInfo.ini", c.ini);
    ReadQCTestInfo(&settings_);
    EXPECT_EQ(settings_.IsPlainMode(), c.plain) << c.ini;
  }
}

TEST_F(ServerInfoTest, HourlyTimerRereadsTheSwitchesAndKeepsRunning) {
  std::string error;
  auto loop = ServiceEventLoop::Create({SIGUSR1}, &error);
  ASSERT_NE(loop, nullptr) << error;
  CSystemLog system_log({}, SystemLogSettings());
  TimerWindow timers(loop.get(), &system_log, &settings_);
  ASSERT_TRUE(timers.StartTimers());

  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nStrova2DataServerType=1\r\nUseStrova=1\r\n");
  ReadServerInfoSwitches(&settings_);
  EXPECT_TRUE(settings_.IsClassicDataMode());
  EXPECT_TRUE(settings_.IsLoginAllowed());

  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nStrova2DataServerType=0\r\nUseStrova=0\r\n");
  // Called directly, since the loop does not run here and the hour need not pass.
  timers.OnTimer(kServerInfoReloadTimer);
  EXPECT_FALSE(settings_.IsClassicDataMode());
  EXPECT_FALSE(settings_.IsLoginAllowed());
  EXPECT_TRUE(loop->KillTimer(kServerInfoReloadTimer));  // restarted after the re-read
}

TEST_F(ServerInfoTest, TimersWithShortIntervalsRunTheRetentionAndTheReread) {
  UseLogSettingsIn(dir_.path());
  SetLogManagerDword("DeleteLogAfterDuration", 1);
  CSystemLog system_log({}, ReadSystemLogSettings("Brel_Strova2D"));
  ASSERT_TRUE(system_log.Start("Brel_Strova2D"));
  // The file is created just now, so only the date in its name, in the year 2000, can mark it as
  // old.
  const std::string old_file = dir_.File("LogFiles/Brel_Strova2D/s2000010100_10.0.0.5.txt");
  std::ofstream(old_file, std::ios::binary) << "\xFF\xFE";
  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nUseStrova=1\r\n");
  ReadServerInfoSwitches(&settings_);
  ASSERT_TRUE(settings_.IsLoginAllowed());
  // Written after the direct read, so that only the timer's re-read can turn the login off.
  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nUseStrova=0\r\n");

  std::string error;
  auto loop = ServiceEventLoop::Create({SIGUSR1}, &error);
  ASSERT_NE(loop, nullptr) << error;
  TimerIntervals intervals;
  intervals.log_retention = std::chrono::milliseconds(10);
  intervals.server_info_reload = std::chrono::milliseconds(10);
  TimerWindow timers(loop.get(), &system_log, &settings_, intervals);
  ASSERT_TRUE(timers.StartTimers());
  bool done = false;
  // Run() blocks this thread, so the waiting happens on another. Quit() is called even when
  // WaitUntil gives up, which makes the test fail instead of hang; done is read only after the
  // join.
  std::thread watcher([&] {
    done = WaitUntil([&] {
      return !std::filesystem::exists(old_file) && !settings_.IsLoginAllowed();
    });
    loop->Quit();
  });
  loop->Run();
  watcher.join();
  EXPECT_TRUE(done);
  // The retention must spare the log file in use.
  EXPECT_TRUE(std::filesystem::exists(system_log.CurrentFilePath()));
  ResetLogSettings();
}

}  // namespace
}  // namespace strova

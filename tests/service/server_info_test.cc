#include "service/server_info.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "ftp/server_settings.h"
#include "log/system_log.h"
#include "platform/instance.h"
#include "platform/service_frame.h"
#include "service/timer_window.h"
#include "tests/service/test_support.h"

namespace strova {
namespace {

class ServerInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { InitInstanceDirectory(dir_.path()); }
  void WriteIni(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name), std::ios::binary) << text;
  }
  TempDir dir_;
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
  for (const Case& c : cases) {
    WriteIni("QCTestInfo.ini", c.ini);
    ReadQCTestInfo();
    EXPECT_EQ(GetServerSettings().IsPlainMode(), c.plain) << c.ini;
  }
}

TEST_F(ServerInfoTest, HourlyTimerRereadsTheSwitchesAndKeepsRunning) {
  std::string error;
  auto loop = ServiceEventLoop::Create({SIGUSR1}, &error);
  ASSERT_NE(loop, nullptr) << error;
  CSystemLog system_log;
  TimerWindow timers(loop.get(), &system_log);
  ASSERT_TRUE(timers.StartTimers());

  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nStrova2DataServerType=1\r\nUseStrova=1\r\n");
  ReadServerInfoSwitches();
  EXPECT_TRUE(GetServerSettings().IsClassicDataMode());
  EXPECT_TRUE(GetServerSettings().IsLoginAllowed());

  WriteIni("ServerInfo.ini", "[ServerInfo]\r\nStrova2DataServerType=0\r\nUseStrova=0\r\n");
  timers.OnTimer(kServerInfoReloadTimer);
  EXPECT_FALSE(GetServerSettings().IsClassicDataMode());
  EXPECT_FALSE(GetServerSettings().IsLoginAllowed());
  EXPECT_TRUE(loop->KillTimer(kServerInfoReloadTimer));  // restarted after the re-read
}

}  // namespace
}  // namespace strova

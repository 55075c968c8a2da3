#include "ftp/client_data.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "ftp/server_settings.h"
#include "platform/instance.h"

namespace strova {
namespace {

// The records' directory managers fill the home directory, whose default is
// made below $HOME: both point into a directory of this program's own.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "strova_cd_XXXXXX").string();
    m_strDir = mkdtemp(pattern.data());
    InitInstanceDirectory(m_strDir);
    setenv("HOME", m_strDir.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
  }

 private:
  std::string m_strDir;
};
::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

LINE_RECORD Line(const char* text) {
  LINE_RECORD line;
  std::strcpy(line.data, text);
  line.length = static_cast<int32_t>(std::strlen(text)) + 1;
  return line;
}

TEST(ClientData, LineQueueInDataServerMode) {
  ServerSettings settings;
  CLIENT_DATA client(&settings);
  EXPECT_TRUE(client.IsLineQueueEmpty());
  char out[kLineRecordSize];
  EXPECT_EQ(client.PeekLine(out), 0);
  client.AddLine(Line("one"));
  client.AddLine(Line("two"));
  EXPECT_FALSE(client.IsLineQueueEmpty());
  EXPECT_EQ(client.PeekLine(out), 4);
  EXPECT_STREQ(out, "one");
  client.PopLine();
  EXPECT_EQ(client.PeekLine(out), 4);
  EXPECT_STREQ(out, "two");
  client.ClearLines();
  EXPECT_TRUE(client.IsLineQueueEmpty());
}

TEST(ClientData, SessionFieldsFollowTheMode) {
  ServerSettings settings;
  CLIENT_DATA client(&settings);
  client.SetSessionId("1A2B");
  client.set_port_in_use(55101);
  client.set_transfer_mode(TRANSFERMODE_SEND);
  EXPECT_TRUE(client.HasDataChannel());
  EXPECT_EQ(client.GetSessionId(), "1A2B");
  // After a switch to classic data connections the session is not seen.
  settings.strova2_data_server_type = 1;
  EXPECT_FALSE(client.HasDataChannel());
  EXPECT_EQ(client.GetSessionId(), "");
  client.AddLine(Line("dropped"));
  EXPECT_TRUE(client.IsLineQueueEmpty());
  settings.strova2_data_server_type = 0;
  client.OnCloseDataConnection();
  EXPECT_FALSE(client.HasDataChannel());
  EXPECT_EQ(client.port_in_use(), 0);
  EXPECT_EQ(client.transfer_mode(), 0);
}

TEST(ClientData, TransferModeNames) {
  EXPECT_STREQ(TransferModeName(TRANSFERMODE_LIST), "TRANSFERMODE_LIST");
  EXPECT_STREQ(TransferModeName(TRANSFERMODE_RECEIVE), "TRANSFERMODE_RECEIVE");
  EXPECT_STREQ(TransferModeName(TRANSFERMODE_SEND), "TRANSFERMODE_SEND");
  EXPECT_STREQ(TransferModeName(4), "TRANSFERMODE_NOTSET");
  EXPECT_STREQ(TransferModeName(0), "TRANSFERMODE_NOTSET");
  EXPECT_STREQ(TransferModeName(7), "TRANSFERMODE_NOTSET");
}

}  // namespace
}  // namespace strova

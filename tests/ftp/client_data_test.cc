#include "ftp/client_data.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ftp/data_server_path.h"
#include "ftp/ftp_metrics.h"
#include "ftp/server_settings.h"
#include "platform/instance.h"

namespace strova {
namespace {

// The records' directory managers fill the home directory, whose default is
// made below $HOME: both point into a directory of this program's own.
class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs a string that may be changed.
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

// The length counts the zero at the end: "one" gives 4, which PeekLine hands back. The text and
// its zero must fit line.data.
LINE_RECORD Line(const char* text) {
  LINE_RECORD line;
  std::strcpy(line.data, text);
  line.length = static_cast<int32_t>(std::strlen(text)) + 1;
  return line;
}

// A path that counts what the record does with it.
class CountingPath : public CDataPath {
 public:
  CountingPath(TransferPath kind, int* deleted, int* logged) : m_kind(kind), m_pDeleted(deleted), m_pLogged(logged) {}
  ~CountingPath() override { ++*m_pDeleted; }
  int32_t TransferMode() const override { return m_nMode; }
  int32_t Port() const override { return 55000; }
  std::string SessionId() const override { return std::string(); }
  TransferPath Kind() const override { return m_kind; }
  void AddLine(const LINE_RECORD& /*line*/) override { ++m_nLines; }
  bool IsLineQueueEmpty() const override { return m_nLines == 0; }
  void StartTransfer(int32_t mode) override { m_nMode = mode; }
  void LogClose(const std::string& /*user_id*/) const override { ++*m_pLogged; }

 private:
  const TransferPath m_kind;
  int* const m_pDeleted;
  int* const m_pLogged;
  int32_t m_nMode = 0;
  int m_nLines = 0;
};

void Install(CLIENT_DATA* client, std::unique_ptr<CDataPath> path) {
  MutexLock lock(&client->m_csClient);
  client->SetDataPath(std::move(path));
}

TEST(ClientData, LineQueueOfADataServerPath) {
  ServerSettings settings;
  CLIENT_DATA client(&settings);
  CDataServerPath path(&client, nullptr, nullptr, "1A2B", 55101);
  EXPECT_TRUE(path.IsLineQueueEmpty());
  char out[kLineRecordSize];
  EXPECT_EQ(path.PeekLine(out), 0);
  path.AddLine(Line("one"));
  path.AddLine(Line("two"));
  EXPECT_FALSE(path.IsLineQueueEmpty());
  EXPECT_EQ(path.PeekLine(out), 4);
  EXPECT_STREQ(out, "one");
  path.PopLine();
  EXPECT_EQ(path.PeekLine(out), 4);
  EXPECT_STREQ(out, "two");
  path.ClearLines();
  EXPECT_TRUE(path.IsLineQueueEmpty());
}

// The record answers from the path it holds, whatever the data mode says
// now: the mode decides only what the next PASV opens.
TEST(ClientData, SessionFieldsFollowThePathItHolds) {
  ServerSettings settings;
  CLIENT_DATA client(&settings);
  auto owned = std::make_unique<CDataServerPath>(&client, nullptr, nullptr, "1A2B", 55101);
  CDataServerPath* path = owned.get();
  Install(&client, std::move(owned));
  {
    MutexLock lock(&client.m_csClient);
    client.StartTransfer(TRANSFERMODE_SEND);
  }
  EXPECT_EQ(path->TransferMode(), TRANSFERMODE_SEND);
  EXPECT_TRUE(client.HasDataChannel());
  EXPECT_TRUE(client.HasRunningTransfer());
  settings.strova2_data_server_type = 1;
  EXPECT_TRUE(client.HasDataChannel());
  client.AddLine(Line("queued"));
  EXPECT_FALSE(client.IsLineQueueEmpty());
  // The close ends the path held, in either mode.
  client.OnCloseDataConnection();
  settings.strova2_data_server_type = 0;
  EXPECT_FALSE(client.HasDataChannel());
  EXPECT_FALSE(client.HasRunningTransfer());
  // Without a path a line has nowhere to go.
  client.AddLine(Line("dropped"));
  EXPECT_TRUE(client.IsLineQueueEmpty());
  client.EndTransfer(CLIENT_DATA::TransferEnd::kClosed);
}

// Every path the record held ends once, with its close line: replaced by
// the next, closed, or with the record.
TEST(ClientData, EachPathEndsOnceWithItsCloseLine) {
  int deleted = 0;
  int logged = 0;
  {
    ServerSettings settings;
    CLIENT_DATA client(&settings);
    Install(&client, std::make_unique<CountingPath>(TransferPath::kClassic, &deleted, &logged));
    Install(&client, std::make_unique<CountingPath>(TransferPath::kClassic, &deleted, &logged));
    EXPECT_EQ(deleted, 1);
    client.OnCloseDataConnection();
    client.OnCloseDataConnection();
    EXPECT_EQ(deleted, 2);
    Install(&client, std::make_unique<CountingPath>(TransferPath::kClassic, &deleted, &logged));
  }
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(logged, 3);
}

// A download handed to a path is counted once, by that path's kind, with
// the result of its one end; an end without a transfer counts nothing.
TEST(ClientData, ATransferIsCountedOnceByThePathItTook) {
  auto counted = [](TransferPath kind, TransferResult result) {
    return GetFtpMetrics()
        .transfers[static_cast<size_t>(TransferDirection::kDownload)][static_cast<size_t>(kind)]
                  [static_cast<size_t>(result)]
        .value();
  };
  const struct {
    TransferPath kind;
    CLIENT_DATA::TransferEnd end;
    TransferResult result;
  } cases[] = {
      {TransferPath::kClassic, CLIENT_DATA::TransferEnd::kComplete, TransferResult::kComplete},
      {TransferPath::kDataServer, CLIENT_DATA::TransferEnd::kComplete, TransferResult::kComplete},
      {TransferPath::kClassic, CLIENT_DATA::TransferEnd::kAborted, TransferResult::kCut},
      {TransferPath::kDataServer, CLIENT_DATA::TransferEnd::kFailed, TransferResult::kCut},
      {TransferPath::kClassic, CLIENT_DATA::TransferEnd::kClosed, TransferResult::kCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    int deleted = 0;
    int logged = 0;
    ServerSettings settings;
    CLIENT_DATA client(&settings);
    Install(&client, std::make_unique<CountingPath>(c.kind, &deleted, &logged));
    const uint64_t before = counted(c.kind, c.result);
    const int64_t running = GetFtpMetrics().transfers_running.value();
    {
      MutexLock lock(&client.m_csClient);
      client.StartTransfer(TRANSFERMODE_SEND);
    }
    EXPECT_EQ(GetFtpMetrics().transfers_running.value(), running + 1);
    client.EndTransfer(c.end);
    client.EndTransfer(CLIENT_DATA::TransferEnd::kComplete);
    EXPECT_EQ(counted(c.kind, c.result), before + 1);
    EXPECT_EQ(GetFtpMetrics().transfers_running.value(), running);
  }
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

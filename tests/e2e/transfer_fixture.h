// The fixture of the end-to-end tests that move data: one strova2d on a data
// path (classic data connections or data servers) and a channel mode
// (encoded or plain), its database (SQLite, or a schema of its own on the
// test run's PostgreSQL server) with members and folder authority rows, its
// home directory, and clients that log in, list, download and upload.
//
// Typical use:
//
//   CreateServer(Options());
//   AddMember(1, "ann", "pw");
//   Grant(1, "/", "D");
//   Launch();
//   auto client = Connect();
//   ASSERT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
//   std::string bytes;
//   EXPECT_TRUE(Retrieve(client.get(), "a.txt", &bytes).succeeded());
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/command_client.h"
#include "client/transfer_client.h"
#include "db/db_dialect.h"
#include "db/db_logic.h"
#include "tests/e2e/test_server.h"

namespace strova::e2e {

// The data path and channel mode of one run.
struct Path {
  bool plain;
  bool classic;
};

// The hidden file in the home directory's root whose bytes the transfers
// lock, made by the first transfer and left there.
inline constexpr char kTransferLockFile[] = ".{#STROVA}.transfer-locks";

// Both data paths in both modes.
inline constexpr Path kAllPaths[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// "ClassicEncoded", "DataServerPlain", ...
std::string PathName(const ::testing::TestParamInfo<Path>& info);

// n bytes that differ from those of another seed and do not repeat within a
// block, so that a shifted or cut stream never compares equal.
std::string Pattern(size_t n, size_t seed = 0);

// Keeps the bytes of a download, and after the first of them runs `during`
// (the download is held meanwhile: its client reads no further).
class PausingSink : public CDataSink {
 public:
  PausingSink(std::string* out, std::function<void()> during) : m_pOut(out), m_during(std::move(during)) {}
  bool Write(const char* data, size_t n) override {
    m_pOut->append(data, n);
    if (m_during) std::exchange(m_during, nullptr)();
    return true;
  }
  bool ran() const { return !m_during; }

 private:
  std::string* m_pOut;
  std::function<void()> m_during;
};

// Gives the bytes of an upload, and once the first `pause` of them are out
// runs `during` before giving the rest; a source that cuts fails there
// instead, which ends the upload short.
class PausingSource : public CDataSource {
 public:
  PausingSource(std::string_view bytes, size_t pause, std::function<void()> during,
                bool cut = false)
      : m_bytes(bytes), m_nPause(pause), m_during(std::move(during)), m_bCut(cut) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool Read(char* buf, size_t n, size_t* got) override {
    if (m_nRead == m_nPause && m_during) std::exchange(m_during, nullptr)();
    if (m_nRead == m_nPause && m_bCut) return false;
    const size_t limit = m_nRead < m_nPause ? m_nPause : m_bytes.size();
    *got = std::min(n, limit - m_nRead);
    std::memcpy(buf, m_bytes.data() + m_nRead, *got);
    m_nRead += *got;
    return true;
  }
  bool ran() const { return !m_during; }

 private:
  std::string_view m_bytes;
  size_t m_nPause;
  size_t m_nRead = 0;
  std::function<void()> m_during;
  bool m_bCut;
};

class TransferTest : public ::testing::TestWithParam<Path> {
 protected:
  // Where an upload made with UploadWhile pauses.
  static constexpr size_t kUploadPause = 64 * 1024;

  // Stops the server and drops the PostgreSQL schema, if any.
  void TearDown() override;

  bool plain() const { return GetParam().plain; }
  bool classic() const { return GetParam().classic; }

  // The options of this run's path and mode.
  TestServerOptions Options() const;

  // Makes the instance with its home directory and an empty database with
  // the schema. On PostgreSQL the test is skipped when no test server runs
  // (IsSkipped() then tells the caller).
  // On SQLite, non-empty `sqlite_settings` ("Timeout=...;JournalMode=...;")
  // replace the usual ones after the database file, for the server and the
  // test alike.
  void CreateServer(TestServerOptions options, DBType db = DBTYPE_SQLITE,
                    const std::string& sqlite_settings = "");
  // A member and an authority row of it on a folder ("/" or "/a/b"). Each
  // folder gets one CB_Folder row, made on its first use.
  void AddMember(int key, const std::string& id, const std::string& password);
  void Grant(int member, const std::string& folder, const char* letter);
  // A member with the password "<id>-pw" (see LoggedIn) and `letter` on the root.
  void AddMemberAtRoot(int key, const std::string& id, const char* letter);
  // Starts strova2d and sets this process's cipher key to the server's.
  void Launch();

  // Points `other` (before its Start) at this test's database and home
  // directory: another instance of a farm serving one tree.
  void ShareDatabaseAndHome(TestServer* other) const;

  // A client connected to the server, or to `server` (logged in by the caller).
  std::unique_ptr<CCommandClient> Connect();
  std::unique_ptr<CCommandClient> Connect(TestServer* server);
  // A client logged in as `id` with the password "<id>-pw" (a failed login
  // is a test failure).
  std::unique_ptr<CCommandClient> LoggedIn(const std::string& id);
  // USER and PASS; the reply to PASS.
  static std::string Login(CCommandClient* client, const std::string& id,
                           const std::string& password);
  // One command and its reply text ("(no reply: ...)" when none came).
  static std::string Ask(CCommandClient* client, const std::string& line);
  // Sends a line that must stay unanswered and checks that the reply to a
  // following SYST is the next one to come.
  static void ExpectNoReply(CCommandClient* client, const std::string& line);

  // Whole transfers through the client library; a transfer the client could
  // not carry out is a test failure.
  TransferResult Store(CCommandClient* client, const std::string& path, const std::string& bytes,
                       bool append = false);
  TransferResult Retrieve(CCommandClient* client, const std::string& path, std::string* bytes,
                          uint64_t restart = 0);
  TransferResult List(CCommandClient* client, const std::string& command,
                      const std::string& path = "");
  // An upload by `client` ("STOR" or "APPE") that runs `during` once
  // kUploadPause bytes are out.
  TransferResult UploadWhile(CCommandClient* client, const std::string& command,
                             const std::string& path, const std::string& bytes,
                             std::function<void()> during);
  // Two uploads of the file `rel` (below the home directory, which holds a
  // file there), in every pairing of STOR and APPE: while `first`'s runs,
  // `second`'s upload of `other_spelling` (the same file) and its download
  // are refused as busy; the file is then the first upload whole, and once
  // that is answered it takes `second`'s.
  void ExpectTheFirstOfTwoUploads(CCommandClient* first, CCommandClient* second,
                                  const std::string& rel, const std::string& other_spelling);
  // A download by `client` that runs `during` after its first bytes.
  TransferResult RetrieveWhile(CCommandClient* client, const std::string& path, std::string* bytes,
                               std::function<void()> during);

  // Files below the home directory, by path relative to it.
  std::string HomePath(const std::string& rel) const { return m_strHome + "/" + rel; }
  void WriteFile(const std::string& rel, const std::string& bytes);
  std::string ReadFile(const std::string& rel) const;
  void MakeDir(const std::string& rel);

  // The CB_Folder rows, by key.
  std::map<int, std::string> Folders();

  // The audit file (`name` in the service log's folder), one entry per line
  // with its time field taken off: what follows `{"time":"...",`. A line
  // whose time is not ISO 8601 UTC with milliseconds is a test failure.
  std::string AuditPath(const std::string& name = "audit.jsonl") const;
  std::vector<std::string> AuditLines(const std::string& name = "audit.jsonl") const;
  // The test's own database object on the server's database.
  CDBLogic* database() { return m_db.get(); }
  // The connection string CreateServer gave the server (PostgreSQL), so that
  // a test can route it elsewhere before Launch.
  const std::string& ServerConnectionString() const { return m_strServerConnection; }

  std::unique_ptr<TestServer> m_server;
  std::string m_strHome;

 private:
  std::unique_ptr<CDBLogic> m_db;  // made anew with each server
  DBType m_dbType = DBTYPE_SQLITE;
  std::string m_strDbConnection;  // the server's and the test's
  std::string m_strSchema;  // the PostgreSQL schema of this test, if any
  std::string m_strServerConnection;
  std::map<std::string, int> m_folderKeys;
};

}  // namespace strova::e2e

/*
 * Gives end-to-end transfer tests a server, a database, a home directory and clients, with the
 * test parameter choosing the channel mode of server and clients alike. CreateServer has to run
 * first, because the member, grant and file helpers use the database object and home path it
 * makes. Launch then starts the server and sets the cipher key, after which clients can connect.
 * The transfer helpers build a short-lived transfer client on a given command connection and hand
 * back the server's replies for the test to judge.
 */
#include "tests/e2e/transfer_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "client/transfer_stream.h"
#include "schema/schema.h"
#include "tests/db/db_test_util.h"
#include "tests/e2e/reply_text.h"
#include "wire/cipher_process.h"

namespace strova::e2e {

// Test name suffixes must be unique and free of punctuation; joining the two words gives four
// distinct ones.
std::string PathName(const ::testing::TestParamInfo<Path>& info) {
  return std::string(info.param.classic ? "Classic" : "DataServer") +
         (info.param.plain ? "Plain" : "Encoded");
}

std::string Pattern(size_t n, size_t seed) {
  std::string out(n, '\0');
  // As 131 is odd, 256 neighbouring positions within a 4096-byte block take 256 different values,
  // and i / 4096 moves the sequence on by one per block. With seed 1, byte 0 is 7, byte 1 is 138
  // and byte 4096 is 8.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xFF);
  return out;
}

// The server stops first so that it no longer uses the tables when CASCADE removes them with the
// schema. SQLite runs and skipped tests leave the schema name empty and end early.
void TransferTest::TearDown() {
  if (m_server) m_server->Stop();
  if (m_strSchema.empty()) return;
  CDBLogic admin;
  admin.SetConnectionString(PostgresConnectionString());
  admin.ExecuteSQL("DROP SCHEMA " + m_strSchema + " CASCADE");
}

TestServerOptions TransferTest::Options() const {
  TestServerOptions options;
  options.plain_mode = plain();
  options.data_server_type = classic() ? 1 : 0;
  return options;
}

// The ASSERT and SKIP macros return from this function alone, so a caller has to check for failure
// or skipping before going on. Registry values are set here because the server is started later,
// by Launch.
void TransferTest::CreateServer(TestServerOptions options, DBType db,
                                const std::string& sqlite_settings) {
  m_server = std::make_unique<TestServer>(options);
  // Keys remembered from an earlier server would make Grant skip the CB_Folder insert that the
  // new, empty database needs.
  m_folderKeys.clear();
  m_db = std::make_unique<CDBLogic>();
  TestInstance& instance = m_server->instance();
  if (db == DBTYPE_POSTGRESQL) {
    const std::string base = PostgresConnectionString();
    if (base.empty()) GTEST_SKIP() << "STROVA_TEST_PG_CONNSTR is not set";
    // Process id and clock keep runs that share one PostgreSQL server apart; the leading letter is
    // needed because an unquoted SQL name cannot start with a digit.
    m_strSchema = "t" + std::to_string(getpid()) + "_" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() %
                                 1000000000);
    CDBLogic admin;
    admin.SetConnectionString(base);
    ASSERT_TRUE(admin.ExecuteSQL("CREATE SCHEMA " + m_strSchema));
    // The setting is appended directly, so the base string must end with a semicolon. Unqualified
    // table names then resolve to this schema for server and test alike.
    const std::string conn = base + "ConnSettings=SET search_path TO " + m_strSchema + ";";
    m_db->SetConnectionString(conn);
    const std::string key = "SOFTWARE\\Velmora\\Services\\Database";
    instance.SetString(key, "SetDBType", "POSTGRESQL");
    instance.SetString(key, "ConnectionString", conn);
    m_strServerConnection = conn;
  } else if (!sqlite_settings.empty()) {
    const std::string conn =
        "Driver=SQLite3;Database=" + instance.Path("BrelDB.db") + ";" + sqlite_settings;
    m_db->SetConnectionString(conn);
    instance.SetString("SOFTWARE\\Velmora\\Services\\Database", "ConnectionString", conn);
  } else {
    m_db->SetConnectionString(SqliteConnectionString(instance.Path("BrelDB.db")));
  }
  m_db->SetDBType(db);
  m_dbType = db;
  // Read back from the object so that all three branches are covered; ShareDatabaseAndHome passes
  // it on.
  m_strDbConnection = m_db->connection_string();
  ASSERT_TRUE(CreateSchema(m_db.get()));
  m_strHome = instance.Path("files");
  std::filesystem::create_directories(m_strHome);
  instance.SetString(kServiceKey, "Home Directory", m_strHome);
}

void TransferTest::AddMember(int key, const std::string& id, const std::string& password) {
  ASSERT_TRUE(m_db->ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (?, ?, ?)",
                              {key, id, password}));
}

void TransferTest::Grant(int member, const std::string& folder, const char* letter) {
  auto found = m_folderKeys.find(folder);
  if (found == m_folderKeys.end()) {
    // The stored form: every level introduced by two backslashes.
    std::string path = "\\\\";
    // Starts at 1 because the initial value already stands for the leading slash: "/a/b" becomes
    // \\a\\b, and "/" stays \\.
    for (size_t i = 1; i < folder.size(); ++i) {
      path += folder[i] == '/' ? std::string("\\\\") : std::string(1, folder[i]);
    }
    // Keys run 1, 2, 3 in order of first use; CB_Folder rows inserted by other means are not
    // counted.
    const int key = static_cast<int>(m_folderKeys.size()) + 1;
    ASSERT_TRUE(
        m_db->ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)", {key, path}));
    found = m_folderKeys.emplace(folder, key).first;
  }
  ASSERT_TRUE(m_db->ExecuteSQL(
      "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (?, ?, ?)",
      {found->second, member, std::string(letter)}));
}

void TransferTest::Launch() {
  ASSERT_TRUE(m_server->Start()) << m_server->error();
  ASSERT_TRUE(
      CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText(m_server->cipher_key_value())));
}

// The connection string is written for SQLite too, since the other instance has to open this
// test's database file.
void TransferTest::ShareDatabaseAndHome(TestServer* other) const {
  TestInstance& instance = other->instance();
  const std::string key = "SOFTWARE\\Velmora\\Services\\Database";
  instance.SetString(key, "SetDBType", m_dbType == DBTYPE_POSTGRESQL ? "POSTGRESQL" : "SQLITE");
  instance.SetString(key, "ConnectionString", m_strDbConnection);
  instance.SetString(kServiceKey, "Home Directory", m_strHome);
}

std::unique_ptr<CCommandClient> TransferTest::Connect() { return Connect(m_server.get()); }

// The channel mode comes from the test parameter, so a `server` passed in must run in that same
// mode. A failed connection is recorded, yet the client is still returned.
std::unique_ptr<CCommandClient> TransferTest::Connect(TestServer* server) {
  auto client = std::make_unique<CCommandClient>(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
  EXPECT_TRUE(client->Connect("127.0.0.1", server->port())) << client->last_error();
  return client;
}

void TransferTest::AddMemberAtRoot(int key, const std::string& id, const char* letter) {
  AddMember(key, id, id + "-pw");
  Grant(key, "/", letter);
}

std::unique_ptr<CCommandClient> TransferTest::LoggedIn(const std::string& id) {
  auto client = Connect();
  EXPECT_EQ(Login(client.get(), id, id + "-pw").substr(0, 4), "230 ") << id;
  return client;
}

// The reply to USER is dropped, so a refusal there shows only through the reply to PASS.
std::string TransferTest::Login(CCommandClient* client, const std::string& id,
                                const std::string& password) {
  Ask(client, "USER " + id);
  return Ask(client, "PASS " + password);
}

std::string TransferTest::Ask(CCommandClient* client, const std::string& line) {
  return ReplyText(client, line);
}

// Replies arrive in order, so an unwanted one would be read as the answer to SYST and fail the 215
// check, with no timeout to wait for.
void TransferTest::ExpectNoReply(CCommandClient* client, const std::string& line) {
  ASSERT_TRUE(client->Send(line)) << line;
  EXPECT_EQ(Ask(client, "SYST").substr(0, 4), "215 ") << line << " was answered";
}

TransferResult TransferTest::Store(CCommandClient* client, const std::string& path,
                                   const std::string& bytes, bool append) {
  CTransferClient transfers(client);
  CStringSource source(bytes);
  TransferResult result;
  // False means the client could not carry out the transfer; a server refusal such as 450 is left
  // in `result` for the caller.
  bool ran = append ? transfers.Append(path, &source, &result) : transfers.Store(path, &source, &result);
  EXPECT_TRUE(ran) << path << ": " << transfers.last_error();
  return result;
}

TransferResult TransferTest::Retrieve(CCommandClient* client, const std::string& path,
                                      std::string* bytes, uint64_t restart) {
  CTransferClient transfers(client);
  CStringSink sink(bytes);
  TransferResult result;
  EXPECT_TRUE(transfers.Retrieve(path, restart, &sink, &result)) << path << ": " << transfers.last_error();
  return result;
}

TransferResult TransferTest::List(CCommandClient* client, const std::string& command,
                                  const std::string& path) {
  CTransferClient transfers(client);
  TransferResult result;
  EXPECT_TRUE(transfers.List(command, path, &result)) << command << " " << path << ": "
                                                      << transfers.last_error();
  return result;
}

// `bytes` must be longer than kUploadPause (65536), as the source runs `during` on the read after
// that offset. Any command other than "APPE" is sent as a STOR.
TransferResult TransferTest::UploadWhile(CCommandClient* client, const std::string& command,
                                         const std::string& path, const std::string& bytes,
                                         std::function<void()> during) {
  CTransferClient transfers(client);
  PausingSource source(bytes, kUploadPause, std::move(during));
  TransferResult result;
  bool ran = command == "APPE" ? transfers.Append(path, &source, &result)
                               : transfers.Store(path, &source, &result);
  EXPECT_TRUE(ran) << command << " " << path << ": " << transfers.last_error();
  // Without this check, expectations inside a `during` that never ran would go unnoticed.
  EXPECT_TRUE(source.ran()) << command << " " << path;
  return result;
}

void TransferTest::ExpectTheFirstOfTwoUploads(CCommandClient* first, CCommandClient* second,
                                              const std::string& rel,
                                              const std::string& other_spelling) {
  constexpr char kBusy[] = "450 Can't access file. (7)";
  const struct {
    const char* first;
    const char* second;
  } cases[] = {{"STOR", "STOR"}, {"APPE", "APPE"}, {"STOR", "APPE"}, {"APPE", "STOR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    const std::string before = Pattern(500, 3);
    WriteFile(rel, before);
    // 262144 bytes, so three quarters are still to come at the pause. The separate seeds make
    // mixed content visible.
    const std::string mine = Pattern(4 * kUploadPause, 4);
    const std::string theirs = Pattern(2 * kUploadPause, 5);
    // The callback runs in the middle of `first`'s upload, so `second` must be a different client
    // with its own connection.
    TransferResult result = UploadWhile(first, c.first, "/" + rel, mine, [&] {
      EXPECT_EQ(Store(second, other_spelling, theirs, std::string(c.second) == "APPE").closing.text,
                kBusy);
      std::string got;
      EXPECT_EQ(Retrieve(second, "/" + rel, &got).closing.text, kBusy);
      EXPECT_TRUE(got.empty()) << got.size();
    });
    EXPECT_TRUE(result.succeeded()) << result.closing.text;
    // After APPE the file holds the 500 old bytes plus the upload, 262644 in all; after STOR just
    // the upload.
    EXPECT_TRUE(ReadFile(rel) == (std::string(c.first) == "APPE" ? before + mine : mine));
    // Shows that the file is free again. This upload is shorter, 131072 bytes, so a leftover tail
    // would fail the comparison.
    EXPECT_TRUE(Store(second, "/" + rel, theirs).succeeded());
    EXPECT_TRUE(ReadFile(rel) == theirs);
  }
}

// The file must not be empty, or `during` never runs and the check on the sink fails.
TransferResult TransferTest::RetrieveWhile(CCommandClient* client, const std::string& path, std::string* bytes,
                             std::function<void()> during) {
  CTransferClient transfers(client);
  PausingSink sink(bytes, std::move(during));
  TransferResult result;
  EXPECT_TRUE(transfers.Retrieve(path, 0, &sink, &result)) << path << ": " << transfers.last_error();
  EXPECT_TRUE(sink.ran()) << path;
  return result;
}

void TransferTest::WriteFile(const std::string& rel, const std::string& bytes) {
  // The temporary stream replaces old content and closes at the end of the statement, so the bytes
  // are there for the next command.
  std::ofstream(HomePath(rel), std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so comparing with "" does not prove that the file
// exists.
std::string TransferTest::ReadFile(const std::string& rel) const {
  std::ifstream in(HomePath(rel), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void TransferTest::MakeDir(const std::string& rel) {
  std::filesystem::create_directories(HomePath(rel));
}

std::map<int, std::string> TransferTest::Folders() { return FolderRows(m_db.get()); }

std::string TransferTest::AuditPath(const std::string& name) const {
  return m_server->instance().Path("Log_Brel_Strova2DServer/" + name);
}

// A missing audit file gives an empty list. A line with a malformed time is reported and left out,
// so later entries move up one index.
std::vector<std::string> TransferTest::AuditLines(const std::string& name) const {
  static const std::regex time(R"(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",)");
  std::ifstream in(AuditPath(name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    std::smatch stamp;
    if (!std::regex_search(line, stamp, time)) {
      ADD_FAILURE() << "audit line without its time: " << line;
      continue;
    }
    // The matched prefix is 35 characters: 9 up to the time, 24 for the time and 2 after it. The
    // rest starts at the next field and keeps the closing brace.
    lines.push_back(line.substr(stamp.length()));
  }
  return lines;
}

}  // namespace strova::e2e

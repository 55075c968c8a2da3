// DELE, MKD, RMD, DLD, RNFR, RNTO and DISK against the real strova2d, in
// encoded and plain mode, on SQLite and (when a test server runs) PostgreSQL:
// the rights each needs, missing paths, folder rows that follow removed and
// moved folders, case-only renames, names Windows cannot hold, and the home
// directory, which no path may remove, rename or move; and a member whose
// command waits for the database holds up no other member.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "client/command_client.h"
#include "db/db_dialect.h"
#include "db/db_logic.h"
#include "schema/schema.h"
#include "tests/db/db_test_util.h"
#include "tests/e2e/reply_text.h"
#include "tests/e2e/test_server.h"
#include "tests/support/eventually.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

using e2e::TestServer;
using e2e::TestServerOptions;

// What one run of the suite varies: the channel mode, which the server and its clients have to
// share, and the database behind the server.
struct Backend {
  bool plain;
  DBType db;
};

// The key is what the rights rows refer to; the password is the id with "-pw" appended, so
// "writer" logs in with "writer-pw". BuildDatabase() stores it and LoggedIn() sends it, and the
// two must agree.
struct Member {
  int key;
  const char* id;
};
constexpr Member kDeleter{1, "deleter"};  // D on the root
constexpr Member kWriter{2, "writer"};    // W on the root
constexpr Member kReader{3, "reader"};    // no rows ("R"), but W on /Pre/Made, not on disk
// D on the root, W on /Keep/Inner, X on /Hidden, R on /Teamwork.
constexpr Member kMixed{4, "mixed"};

// The folder rows at the start, by key.
const std::map<int, std::string>& InitialFolders() {
  // Each separator is two backslash characters in the stored row, so the literal for key 3 is the
  // text \\Keep\\Inner. Keys 2, 5 and 6 start without any rights row: they show that folder rows
  // are kept up to date even where no member has rights on them.
  static const std::map<int, std::string> folders = {
      {1, "\\\\"},
      {2, "\\\\Keep"},
      {3, "\\\\Keep\\\\Inner"},
      {4, "\\\\Hidden"},
      {5, "\\\\Team"},
      {6, "\\\\team\\\\Docs"},  // stored in another case than on disk
      {7, "\\\\Teamwork"},
      {8, "\\\\Tree"},
      {9, "\\\\Tree\\\\Sub\\\\Deep"},
      {10, "\\\\Pre\\\\Made"},
      {11, "\\\\Empty"},
  };
  return folders;
}

// Every test gets a server, a home tree and a database of its own, so a test may destroy what it
// likes. Replies are read through clients, and the results are checked past the server: files
// directly on disk, rows through m_db.
class ChangeCommandsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    TestServerOptions options;
    options.plain_mode = GetParam().plain;
    m_pServer = std::make_unique<TestServer>(options);
    e2e::TestInstance& instance = m_pServer->instance();
    m_strHome = instance.dir() + "/Home/";
    // m_strHome ends in a slash, so the helpers below append relative paths to it directly, and ""
    // stands for the home directory itself.
    instance.SetString(e2e::kServiceKey, "Home Directory", m_strHome);
    if (GetParam().db == DBTYPE_POSTGRESQL) {
      const std::string base = PostgresConnectionString();
      // Skipping here leaves m_strSchema empty, which tells TearDown() that there is no schema to
      // drop.
      if (base.empty()) GTEST_SKIP() << "STROVA_TEST_PG_CONNSTR is not set";
      // The process id and a clock count cut to at most nine digits, as in c4711_123456789, keep
      // parallel test processes and successive tests out of each other's tables. The leading
      // letter makes it a valid SQL name without quotes.
      m_strSchema = "c" + std::to_string(getpid()) + "_" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() %
                                   1000000000);
      // The schema is created over a connection without the search path. m_db and the server then
      // both connect with it set, so that the unqualified table names in their statements land in
      // this schema. The setting is appended as it is, so the base string has to end in its
      // separator.
      CDBLogic admin;
      admin.SetConnectionString(base);
      ASSERT_TRUE(admin.ExecuteSQL("CREATE SCHEMA " + m_strSchema));
      m_db.SetConnectionString(base + "ConnSettings=SET search_path TO " + m_strSchema + ";");
      const std::string key = "SOFTWARE\\Velmora\\Services\\Database";
      instance.SetString(key, "SetDBType", "POSTGRESQL");
      instance.SetString(key, "ConnectionString",
                         base + "ConnSettings=SET search_path TO " + m_strSchema + ";");
    } else {
      m_db.SetConnectionString(SqliteConnectionString(instance.Path("BrelDB.db")));
    }
    m_db.SetDBType(GetParam().db);
    // The tree and the rows are complete before the server starts, so nothing it reads at its
    // start can be half built. The key comes last, and is set in this process, where the clients
    // run.
    BuildTree();
    ASSERT_TRUE(BuildDatabase());
    ASSERT_TRUE(m_pServer->Start()) << m_pServer->error();
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(
        FormatCipherKeyText(m_pServer->cipher_key_value())));
  }

  // The server stops before the schema goes: DROP needs an exclusive lock on every table in it and
  // would wait for a transaction the server still had open. This also runs after a skipped or
  // failed SetUp(), hence the check of the pointer.
  void TearDown() override {
    if (m_pServer) m_pServer->Stop();
    if (m_strSchema.empty()) return;
    CDBLogic admin;
    admin.SetConnectionString(PostgresConnectionString());
    admin.ExecuteSQL("DROP SCHEMA " + m_strSchema + " CASCADE");
  }

  // Pre/Made is left out although it has a folder row, for the tests of rights on a folder that is
  // not on disk. Directories come first, since opening a file for writing does not create its
  // parents.
  void BuildTree() {
    for (const char* dir : {"Team/Docs", "Teamwork", "Keep/Inner", "Hidden", "Tree/Sub/Deep",
                            "Full", "Empty", "Empty2"}) {
      std::filesystem::create_directories(m_strHome + dir);
    }
    for (const char* file : {"report.txt", "My File.txt", "Team/Docs/plan.txt", "Hidden/h.txt",
                             "Tree/top.txt", "Tree/.dot", "Tree/Sub/Deep/f.txt", "Full/x.txt"}) {
      // Each file holds its own relative path as its content.
      std::ofstream(m_strHome + file) << file;
    }
  }

  // Rights go in last because they refer to the keys of both members and folders. The first failed
  // statement ends the work with false, and SetUp() then stops before the server is started.
  bool BuildDatabase() {
    if (!CreateSchema(&m_db)) return false;
    for (const Member& m : {kDeleter, kWriter, kReader, kMixed}) {
      if (!m_db.ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (?, ?, ?)",
                           {m.key, std::string(m.id), std::string(m.id) + "-pw"})) {
        return false;
      }
    }
    for (const auto& [key, path] : InitialFolders()) {
      if (!m_db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (?, ?)",
                           {key, path})) {
        return false;
      }
    }
    // {10, 3, "W"} reads: on folder 10, \\Pre\\Made, member 3, the reader, has W. The deleter's
    // rows on 8, 9 and 11 add nothing to its D on the root; they are there so that the removal
    // tests can see rights rows disappear together with their folders.
    const struct {
      int folder;
      int member;
      const char* letter;
    } rights[] = {{1, 1, "D"}, {1, 2, "W"}, {10, 3, "W"}, {1, 4, "D"}, {3, 4, "W"},
                  {4, 4, "X"}, {7, 4, "R"}, {8, 1, "D"}, {9, 1, "D"}, {11, 1, "D"}};
    for (const auto& r : rights) {
      if (!m_db.ExecuteSQL("INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) "
                           "VALUES (?, ?, ?)",
                           {r.folder, r.member, std::string(r.letter)})) {
        return false;
      }
    }
    return true;
  }

  // A failed connection is recorded but the client is still returned, so the test goes on and its
  // later replies fail as well.
  std::unique_ptr<CCommandClient> Connect() {
    auto client = std::make_unique<CCommandClient>(GetParam().plain ? ChannelMode::kPlain
                                                                    : ChannelMode::kEncoded);
    EXPECT_TRUE(client->Connect("127.0.0.1", m_pServer->port())) << client->last_error();
    return client;
  }

  // Only the reply to PASS is checked, and only its code, as the text after "230 " does not matter
  // here. Each call opens a new session, so one member can be logged in several times at once.
  std::unique_ptr<CCommandClient> LoggedIn(const Member& m) {
    auto client = Connect();
    Ask(client.get(), std::string("USER ") + m.id);
    EXPECT_EQ(Ask(client.get(), std::string("PASS ") + m.id + "-pw").substr(0, 4), "230 ") << m.id;
    return client;
  }

  static std::string Ask(CCommandClient* client, const std::string& line) {
    return e2e::ReplyText(client, line);
  }

  struct Exchange {
    std::string line;
    std::string reply;
  };
  // The lines run in order over one session, so the working directory and the rename source carry
  // over from one to the next, and moving a line can change the replies after it. A wrong reply is
  // reported with its command and the rest still run.
  static void ExpectReplies(CCommandClient* client, std::initializer_list<Exchange> exchanges) {
    for (const Exchange& e : exchanges) EXPECT_EQ(Ask(client, e.line), e.reply) << e.line;
  }

  // Whether the entry exists with exactly this spelling (links not followed).
  bool Exists(const std::string& rel) const {
    // With the error code a missing entry is an answer and not an exception. An entry that cannot
    // be examined for another reason counts as existing, since its type is then "none" and not
    // "not found".
    std::error_code ec;
    return std::filesystem::symlink_status(m_strHome + rel, ec).type() !=
           std::filesystem::file_type::not_found;
  }
  // The names in a directory, exactly as on disk.
  std::set<std::string> Names(const std::string& rel) const {
    std::set<std::string> names;
    // Direct entries only, without descending. A directory that does not exist makes the iterator
    // throw, which fails the test.
    for (const auto& e : std::filesystem::directory_iterator(m_strHome + rel)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  std::map<int, std::string> Folders() { return FolderRows(&m_db); }
  // A failed query gives -1, so that a test expecting 0 rows cannot pass because of a database
  // error.
  int CountRights(int folder) {
    std::unique_ptr<CRecordSet> rs =
        m_db.SelectDB("SELECT K_FolderID FROM CB_UserAuthority WHERE K_FolderID = ?", {folder});
    return rs ? static_cast<int>(rs->RowCount()) : -1;
  }

  std::unique_ptr<TestServer> m_pServer;
  std::string m_strHome;
  std::string m_strSchema;
  CDBLogic m_db;
};

TEST_P(ChangeCommandsTest, EveryCommandNeedsALogin) {
  auto c = Connect();
  // RNTO is refused for the missing login too, before its missing source is looked at; a logged-in
  // member without a source gets 503 instead.
  for (const char* line : {"DELE report.txt", "MKD new", "RMD Empty", "DLD Tree", "RNFR report.txt",
                           "RNTO x.txt", "DISK"}) {
    EXPECT_EQ(Ask(c.get(), line), "530 Not logged in. (3)") << line;
  }
  EXPECT_TRUE(Exists("report.txt"));
  EXPECT_TRUE(Exists("Tree/top.txt"));
  EXPECT_FALSE(Exists("new"));
  // The X forms have no handler of their own.
  auto d = LoggedIn(kDeleter);
  EXPECT_EQ(Ask(d.get(), "XMKD new"), "502 Command not implemented. (1)");
  EXPECT_EQ(Ask(d.get(), "XRMD Empty"), "502 Command not implemented. (1)");
  EXPECT_FALSE(Exists("new"));
  EXPECT_TRUE(Exists("Empty"));
}

TEST_P(ChangeCommandsTest, DeletesFilesWhereTheMemberHasD) {
  auto writer = LoggedIn(kWriter);
  auto reader = LoggedIn(kReader);
  EXPECT_EQ(Ask(writer.get(), "DELE report.txt"), "550 Permission denied. (4)");
  EXPECT_EQ(Ask(reader.get(), "DELE report.txt"), "550 Permission denied. (4)");
  EXPECT_TRUE(Exists("report.txt"));

  auto mixed = LoggedIn(kMixed);
  // The nearest row decides: X on /Hidden takes away what D on the root would allow there, and
  // nothing is added up.
  EXPECT_EQ(Ask(mixed.get(), "DELE /Hidden/h.txt"), "550 Permission denied. (4)");
  EXPECT_TRUE(Exists("Hidden/h.txt"));

  auto c = LoggedIn(kDeleter);
  // Names are found whatever their case, and the replies give the path in lower case and not as it
  // is on disk: Team/Docs/plan.txt is reported as /team/docs/plan.txt. The second DELE of
  // report.txt shows that the first one really removed it.
  ExpectReplies(c.get(), {
      {"DELE /missing.txt", "550 File not found. (8)"},
      {"DELE /nowhere/x.txt", "550 File not found. (8)"},
      {"DELE Team", "550 File not found. (8)"},  // a directory
      {"DELE", "550 File not found. (8)"},
      {"DELE /Report.TXT", "250 File \"/report.txt\" was deleted successfully."},
      {"DELE report.txt", "550 File not found. (8)"},
      {"CWD Team/Docs", "250 \"/team/docs\": is current directory."},
      {"DELE PLAN.txt", "250 File \"/team/docs/plan.txt\" was deleted successfully."},
  });
  EXPECT_FALSE(Exists("report.txt"));
  EXPECT_FALSE(Exists("Team/Docs/plan.txt"));
  // The space that ends the text closes the path, so a longer name starting with /report.txt would
  // not match.
  EXPECT_TRUE(m_pServer->WaitForLog(
      "[INFO] COMMAND \"DELE\" ClientID = deleter Delete Path = /report.txt "));
}

TEST_P(ChangeCommandsTest, MakesDirectoriesWithTheirMissingLevels) {
  auto reader = LoggedIn(kReader);
  ExpectReplies(reader.get(), {
      {"MKD new", "550 Can't create directory. Permission denied. (4)"},
      // W on /Pre/Made does not let it make /Pre in the root, where it reads only.
      {"MKD Pre/Made/x", "550 Can't create directory. Permission denied. (4)"},
  });
  EXPECT_FALSE(Exists("new"));
  EXPECT_FALSE(Exists("Pre"));

  auto mixed = LoggedIn(kMixed);
  EXPECT_EQ(Ask(mixed.get(), "MKD /Hidden/new"), "550 Can't create directory. Permission denied. (4)");

  auto c = LoggedIn(kWriter);
  // A path that exists in any case, even as a file, is answered with (12); a file in the middle of
  // the path, as in report.txt/x, gives (11) instead. /team/DOCS/New has to end up inside the
  // existing Team/Docs and not start a second tree beside it, which the check of Team/Docs/New
  // below confirms.
  ExpectReplies(c.get(), {
      {"MKD a/b/c", "250 Directory created successfully."},
      {"MKD a/b/c", "550 Directory already exists. (12)"},
      {"MKD A/B", "550 Directory already exists. (12)"},
      {"MKD report.txt", "550 Directory already exists. (12)"},
      {"MKD /Hidden", "550 Directory already exists. (12)"},
      {"MKD /team/DOCS/New", "250 Directory created successfully."},
      {"MKD Pre/Made/x", "250 Directory created successfully."},
      // Names Windows cannot hold get the reply of a failed creation.
      {"MKD bad:name", "450 Internal error creating the directory. (11)"},
      {"MKD q?/x", "450 Internal error creating the directory. (11)"},
      {"MKD report.txt/x", "450 Internal error creating the directory. (11)"},
  });
  EXPECT_TRUE(Exists("a/b/c"));
  EXPECT_TRUE(Exists("Team/Docs/New"));
  EXPECT_TRUE(Exists("Pre/Made/x"));
  EXPECT_FALSE(Exists("bad:name"));
  // The bad name is the first of two levels here, so nothing may be left of the path.
  EXPECT_FALSE(Exists("q?"));
  EXPECT_EQ(Folders(), InitialFolders());  // making a directory adds no row
}

// A path of `levels` names, "<top>/d/d/...".
std::string LevelsPath(const std::string& top, int levels) {
  // The top counts as the first level, so the loop adds one fewer: LevelsPath("deep", 3) is
  // "deep/d/d". A top of several names still counts as one: LevelsPath("Pre/Made/x", 60) has 62
  // names, 60 of them from x downwards.
  std::string path = top;
  for (int i = 1; i < levels; ++i) path += "/d";
  return path;
}

TEST_P(ChangeCommandsTest, OneMkdMakesAtMostTheMaximumOfNewLevels) {
  auto c = LoggedIn(kWriter);
  // "Maximum new directory levels" is 64 unless set.
  EXPECT_EQ(Ask(c.get(), "MKD " + LevelsPath("deep", 65)),
            "550 Can't create directory. Permission denied. (4)");
  // A path over the limit is refused whole; the 64 levels that would have fitted are not made
  // either.
  EXPECT_FALSE(Exists("deep"));
  EXPECT_TRUE(m_pServer->WaitForLog("ClientID = writer: 65 new levels, more than 64"));
  EXPECT_EQ(Ask(c.get(), "MKD " + LevelsPath("deep", 2000)),
            "550 Can't create directory. Permission denied. (4)");
  EXPECT_FALSE(Exists("deep"));
  EXPECT_EQ(Ask(c.get(), "MKD " + LevelsPath("deep", 64)), "250 Directory created successfully.");
  EXPECT_TRUE(Exists(LevelsPath("deep", 64)));
  // Only the levels that do not exist yet count.
  EXPECT_EQ(Ask(c.get(), "MKD " + LevelsPath("deep", 128)), "250 Directory created successfully.");
  EXPECT_TRUE(Exists(LevelsPath("deep", 128)));
  // 128 levels exist by now, so 193 asks for 65 new ones, one too many, while the 128 before asked
  // for 64 on top of 64.
  EXPECT_EQ(Ask(c.get(), "MKD " + LevelsPath("deep", 193)),
            "550 Can't create directory. Permission denied. (4)");
  EXPECT_FALSE(Exists(LevelsPath("deep", 129)));
  // The rights of the folders on the way still count where the path starts
  // deep: W on /Pre/Made lets the reader make levels below it, not above.
  auto reader = LoggedIn(kReader);
  // Pre and Made are missing too, which makes 62 new levels. That is within the limit, so it is
  // the reader's R on the root that refuses this one. Once the test has made both folders itself,
  // the same command starts below /Pre/Made, where W counts.
  EXPECT_EQ(Ask(reader.get(), "MKD " + LevelsPath("Pre/Made/x", 60)),
            "550 Can't create directory. Permission denied. (4)");
  ASSERT_TRUE(std::filesystem::create_directories(m_strHome + "Pre/Made"));
  EXPECT_EQ(Ask(reader.get(), "MKD " + LevelsPath("Pre/Made/x", 60)),
            "250 Directory created successfully.");
  EXPECT_TRUE(Exists(LevelsPath("Pre/Made/x", 60)));
}

TEST_P(ChangeCommandsTest, RemovesEmptyDirectoriesAndTheirRows) {
  auto writer = LoggedIn(kWriter);
  EXPECT_EQ(Ask(writer.get(), "RMD Empty"), "550 Permission denied. (4)");
  auto mixed = LoggedIn(kMixed);
  ExpectReplies(mixed.get(), {
      {"RMD /Keep/Inner", "550 Permission denied. (4)"},  // W on it
      {"RMD Hidden", "550 Permission denied. (4)"},
  });
  auto c = LoggedIn(kDeleter);
  // RMD tells apart what is missing (8), what is not empty (15) and what is a file (14), and
  // changes nothing in those cases. "RMD empty" removes Empty, and its repetition then finds
  // nothing.
  ExpectReplies(c.get(), {
      {"RMD Missing", "550 File not found. (8)"},
      {"RMD", "550 File not found. (8)"},
      {"RMD Full", "550 Directory not empty. (15)"},
      {"RMD report.txt", "450 Internal error deleting the directory. (14)"},
      {"RMD empty", "250 Directory deleted successfully."},
      {"RMD Empty", "550 File not found. (8)"},
  });
  EXPECT_FALSE(Exists("Empty"));
  EXPECT_TRUE(Exists("Full/x.txt"));
  EXPECT_TRUE(Exists("report.txt"));
  std::map<int, std::string> expected = InitialFolders();
  // Folder 11 is the row of /Empty; its rights row, the deleter's D, has to go with it.
  expected.erase(11);
  EXPECT_EQ(Folders(), expected);
  EXPECT_EQ(CountRights(11), 0);
  // The log has two slashes before Empty, since m_strHome already ends in one.
  EXPECT_TRUE(m_pServer->WaitForLog("[INFO] COMMAND \"RMD\" ClientID = deleter RemoveDir Path = " +
                                    m_strHome + "/Empty "));
  // What RMD leaves, DLD removes.
  EXPECT_EQ(Ask(c.get(), "DLD Full"), "250 Directory deleted successfully.");
  EXPECT_FALSE(Exists("Full"));
}

TEST_P(ChangeCommandsTest, RemovesTreesWithTheirRows) {
  auto writer = LoggedIn(kWriter);
  EXPECT_EQ(Ask(writer.get(), "DLD Team"), "550 Permission denied. (4)");
  auto mixed = LoggedIn(kMixed);
  // D on the root covers /Keep itself, but the row below it, W on /Keep/Inner, refuses the whole
  // removal. The rows of the subtree are therefore checked before anything is deleted, and
  // Keep/Inner is still there afterwards.
  ExpectReplies(mixed.get(), {
      {"DLD Keep", "550 Sub Directory Permission denied. (25)"},  // W on /Keep/Inner
      {"DLD Hidden", "550 Permission denied. (4)"},
  });
  EXPECT_TRUE(Exists("Keep/Inner"));

  auto c = LoggedIn(kDeleter);
  ExpectReplies(c.get(), {
      {"DLD Missing", "550 Directory not found. (8)"},
      {"DLD", "550 Directory not found. (8)"},
      {"DLD /TREE", "250 Directory deleted successfully."},
      {"DLD Tree", "550 Directory not found. (8)"},
  });
  EXPECT_FALSE(Exists("Tree"));
  std::map<int, std::string> expected = InitialFolders();
  // Row 9 is \\Tree\\Sub\\Deep: rows at any depth go with the tree, although /Tree/Sub between
  // them has no row of its own.
  expected.erase(8);
  expected.erase(9);
  EXPECT_EQ(Folders(), expected);
  EXPECT_EQ(CountRights(8), 0);
  EXPECT_EQ(CountRights(9), 0);
  EXPECT_TRUE(Exists("Teamwork"));
}

// ".." at the root is the root; with D there, nothing may take the tree.
TEST_P(ChangeCommandsTest, TheHomeDirectoryIsNeverRemovedRenamedOrMoved) {
  auto c = LoggedIn(kDeleter);
  // Each spelling that resolves to the root is refused, from the root as well as from /team/docs,
  // where ../../.. climbs past it. "RMD /" is refused with another reply than "RMD /.". A refused
  // RNFR names no source, so the RNTO after it finds none and gets 503.
  ExpectReplies(c.get(), {
      {"DLD ..", "550 Permission denied. (4)"},
      {"DLD /.", "550 Permission denied. (4)"},
      {"DLD /team/../..", "550 Permission denied. (4)"},
      {"RMD /.", "550 Permission denied. (4)"},
      {"RMD ..", "550 Permission denied. (4)"},
      {"RMD /", "550 File not found. (8)"},
      {"RNFR ..", "550 Permission denied. (4)"},
      {"RNFR /.", "550 Permission denied. (4)"},
      {"RNFR \"..\"", "550 Permission denied. (4)"},
      {"RNTO /moved", "503 Bad sequence of commands! (19)"},
      {"CWD Team/Docs", "250 \"/team/docs\": is current directory."},
      {"DLD ../..", "550 Permission denied. (4)"},
      {"RNFR ../../..", "550 Permission denied. (4)"},
      {"RNTO /moved", "503 Bad sequence of commands! (19)"},
  });
  EXPECT_FALSE(Exists("moved"));
  EXPECT_TRUE(Exists("report.txt"));
  EXPECT_TRUE(Exists("Tree/Sub/Deep/f.txt"));
  EXPECT_EQ(Folders(), InitialFolders());
}

TEST_P(ChangeCommandsTest, RenamesAndMovesFiles) {
  auto c = LoggedIn(kDeleter);
  // Both sessions belong to the same member, so a source kept by member and not by session would
  // let the first RNTO below succeed.
  auto other = LoggedIn(kDeleter);
  // The rename source belongs to its session alone.
  EXPECT_EQ(Ask(other.get(), "RNFR report.txt"), "350 File exists, ready for destination name.");
  // A failed RNTO keeps the source: My File.txt is named once and survives four kinds of refusal
  // until the fifth destination is accepted. A lone quote is a syntax error for both commands.
  // After the change of case, report.txt still finds the file, now spelled REPORT.TXT, and
  // renaming it to that very spelling is refused as existing.
  ExpectReplies(c.get(), {
      {"RNTO x.txt", "503 Bad sequence of commands! (19)"},
      {"RNFR \"", "501 Syntax error. (16)"},
      {"RNFR \"\"", "501 Syntax error. (16)"},
      {"RNFR missing.txt", "550 File/Directory not found. (17)"},
      {"RNTO x.txt", "503 Bad sequence of commands! (19)"},
      {"RNFR \"My File.txt\"", "350 File exists, ready for destination name."},
      {"RNTO \"", "501 Syntax error. (16)"},
      {"RNTO report.txt", "550 File exists. (20)"},
      {"RNTO /nowhere/x.txt", "550 Permission denied. (4)"},
      {"RNTO bad|name.txt", "450 Internal error renaming the file. (18)"},
      {"RNTO trailing.", "450 Internal error renaming the file. (18)"},
      {"RNTO \"Your File.txt\"", "250 File renamed successfully."},
      // The source stays named, but it has gone.
      {"RNTO again.txt", "450 Internal error renaming the file. (18)"},
      // Into the root, from below.
      {"RNFR /Team/Docs/plan.txt", "350 File exists, ready for destination name."},
      {"RNTO /Plan.txt", "250 File renamed successfully."},
      // A change of case only.
      {"RNFR report.txt", "350 File exists, ready for destination name."},
      {"RNTO REPORT.TXT", "250 File renamed successfully."},
      {"RNFR report.txt", "350 File exists, ready for destination name."},
      {"RNTO REPORT.TXT", "550 File exists. (20)"},  // the same name: nothing to do
  });
  EXPECT_FALSE(Exists("My File.txt"));
  EXPECT_TRUE(Exists("Your File.txt"));
  EXPECT_TRUE(Exists("Plan.txt"));
  EXPECT_FALSE(Exists("Team/Docs/plan.txt"));
  // The two counts together prove that the entry was respelled, and not copied or left alone.
  EXPECT_EQ(Names("").count("REPORT.TXT"), 1u);
  EXPECT_EQ(Names("").count("report.txt"), 0u);
  EXPECT_FALSE(Exists("bad|name.txt"));
  EXPECT_FALSE(Exists("trailing."));

  auto writer = LoggedIn(kWriter);
  EXPECT_EQ(Ask(writer.get(), "RNFR /Plan.txt"), "550 Permission denied. (4)");
  // mixed may take files from the root but not put them where it reads only;
  // a path with backslashes names the same folder.
  auto mixed = LoggedIn(kMixed);
  // The destination needs W and its nearest row decides, so D on the root does not help in
  // /Teamwork or /Hidden. The refused RNFR of h.txt does not drop the source named before it, and
  // the last RNTO still has one to move.
  ExpectReplies(mixed.get(), {
      {"RNFR /Plan.txt", "350 File exists, ready for destination name."},
      {"RNTO /Teamwork/p.txt", "550 Permission denied. (4)"},
      {"RNTO \\Teamwork\\p.txt", "550 Permission denied. (4)"},
      {"RNTO /Hidden/p.txt", "550 Permission denied. (4)"},
      {"RNFR /Hidden/h.txt", "550 Permission denied. (4)"},
      {"RNTO /Keep/Inner/p.txt", "250 File renamed successfully."},
  });
  EXPECT_TRUE(Exists("Keep/Inner/p.txt"));
  EXPECT_FALSE(Exists("Teamwork/p.txt"));
  EXPECT_EQ(Folders(), InitialFolders());
}

TEST_P(ChangeCommandsTest, RenamesFoldersWithTheRowsOfTheirSubtree) {
  auto c = LoggedIn(kDeleter);
  // Directories are answered with a small "file renamed" where files get "File renamed". A missing
  // parent of the destination also differs: 450 here, but 550 when a file is moved.
  ExpectReplies(c.get(), {
      {"RNFR /Team", "350 Directory exists, ready for destination name."},
      {"RNTO Teamwork", "550 File exists. (20)"},
      {"RNTO /nowhere/crew", "450 Internal error renaming the file. (18)"},
      {"RNTO bad*name", "450 Internal error renaming the file. (18)"},
      {"RNTO /crew", "250 file renamed successfully."},
  });
  EXPECT_TRUE(Exists("crew/Docs/plan.txt"));
  EXPECT_FALSE(Exists("Team"));
  // Row 6 was stored as \\team\\Docs and follows in spite of its case; only the renamed part is
  // replaced, and Docs stays as stored. Row 7, \\Teamwork, begins with the same letters but is
  // another folder, so a match has to end at a separator.
  std::map<int, std::string> expected = InitialFolders();
  expected[5] = "\\\\crew";
  expected[6] = "\\\\crew\\\\Docs";
  EXPECT_EQ(Folders(), expected);

  ExpectReplies(c.get(), {
      // A change of case only.
      {"RNFR crew", "350 Directory exists, ready for destination name."},
      {"RNTO CREW", "250 file renamed successfully."},
      // Not into itself.
      {"RNFR CREW", "350 Directory exists, ready for destination name."},
      {"RNTO CREW/Docs/inner", "450 Internal error renaming the file. (18)"},
      // Moved below another folder.
      {"RNFR /Tree/Sub", "350 Directory exists, ready for destination name."},
      {"RNTO /CREW/Sub", "250 file renamed successfully."},
  });
  EXPECT_EQ(Names("").count("CREW"), 1u);
  EXPECT_TRUE(Exists("CREW/Docs/plan.txt"));
  EXPECT_TRUE(Exists("CREW/Sub/Deep/f.txt"));
  // Row 9 moves from \\Tree\\Sub\\Deep to \\CREW\\Sub\\Deep although the moved folder /Tree/Sub
  // has no row itself. Row 8, \\Tree, stays because that folder was not moved.
  expected[5] = "\\\\CREW";
  expected[6] = "\\\\CREW\\\\Docs";
  expected[9] = "\\\\CREW\\\\Sub\\\\Deep";
  EXPECT_EQ(Folders(), expected);

  auto mixed = LoggedIn(kMixed);
  // A folder with a lesser right below it cannot even be named as a source, as with DLD. Empty2
  // can be, but /Teamwork gives R only and does not take it.
  ExpectReplies(mixed.get(), {
      {"RNFR Keep", "550 Sub Directory Permission denied. (25)"},
      {"RNFR Hidden", "550 Permission denied. (4)"},
      {"RNFR Empty2", "350 Directory exists, ready for destination name."},
      {"RNTO Teamwork/E", "550 Permission denied. (4)"},
  });
  EXPECT_TRUE(Exists("Empty2"));
  auto writer = LoggedIn(kWriter);
  EXPECT_EQ(Ask(writer.get(), "RNFR Empty2"), "550 Permission denied. (4)");
}

// The source stays named after RNTO; what stands there, and the rights on it,
// are checked again by every RNTO.
TEST_P(ChangeCommandsTest, EachRntoChecksTheSourceAgain) {
  auto c = LoggedIn(kDeleter);
  ExpectReplies(c.get(), {
      {"RNFR /Team/Docs/plan.txt", "350 File exists, ready for destination name."},
  });
  // This row is written behind the server's back between RNFR and RNTO. The refusal that follows
  // shows that rights are read again from the database, without a new login; folder 6 is
  // /Team/Docs, where W now hides the D of the root. Deleting the row lets the same source
  // through.
  ASSERT_TRUE(m_db.ExecuteSQL(
      "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (6, 1, 'W')"));
  EXPECT_EQ(Ask(c.get(), "RNTO /plan.txt"), "550 Permission denied. (4)");
  EXPECT_TRUE(Exists("Team/Docs/plan.txt"));
  ASSERT_TRUE(m_db.ExecuteSQL("DELETE FROM CB_UserAuthority WHERE K_FolderID = 6"));
  EXPECT_EQ(Ask(c.get(), "RNTO /plan.txt"), "250 File renamed successfully.");

  // A directory now stands where the renamed file was: it is not moved as a
  // file, without its checks and its rows.
  std::filesystem::create_directories(m_strHome + "Team/Docs/plan.txt/inner");
  EXPECT_EQ(Ask(c.get(), "RNTO /other.txt"), "450 Internal error renaming the file. (18)");
  EXPECT_TRUE(Exists("Team/Docs/plan.txt/inner"));
  EXPECT_FALSE(Exists("other.txt"));

  // A row below the source directory that no longer grants D.
  ASSERT_EQ(Ask(c.get(), "RNFR /Empty2"), "350 Directory exists, ready for destination name.");
  // Key 20 is unused by the initial rows. The folder Later is not on disk: its row alone is enough
  // to refuse the move of Empty2.
  ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (20, ?)",
                              {std::string("\\\\Empty2\\\\Later")}));
  ASSERT_TRUE(m_db.ExecuteSQL(
      "INSERT INTO CB_UserAuthority (K_FolderID, K_MemberID, Authority) VALUES (20, 1, 'W')"));
  EXPECT_EQ(Ask(c.get(), "RNTO /Moved"), "550 Sub Directory Permission denied. (25)");
  EXPECT_TRUE(Exists("Empty2"));
  EXPECT_FALSE(Exists("Moved"));
}

TEST_P(ChangeCommandsTest, DiskReportsTheHomeVolume) {
  auto c = LoggedIn(kReader);
  struct statvfs vfs;
  // Both factors are needed, as f_blocks counts units of f_frsize bytes; the cast keeps the
  // product in 64 bits.
  ASSERT_EQ(0, statvfs(m_strHome.c_str(), &vfs));
  const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  for (const char* line : {"DISK", "DISK ignored argument"}) {
    std::string reply = Ask(c.get(), line);
    unsigned long long free_bytes = 0;
    unsigned long long total_bytes = 0;
    ASSERT_EQ(2, sscanf(reply.c_str(), "250 Disk Size. (%llu, %llu)", &free_bytes, &total_bytes))
        << reply;
    // sscanf gives 2 as soon as both numbers are read, whatever follows them. Building the reply
    // again from the numbers and comparing it whole also checks the closing bracket and that
    // nothing comes after it.
    char expected[96];
    snprintf(expected, sizeof expected, "250 Disk Size. (%llu, %llu)", free_bytes, total_bytes);
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(total_bytes, total);
    // The free space can change between two calls, so it is held to a range and not to an exact
    // value.
    EXPECT_GT(free_bytes, 0u);
    EXPECT_LE(free_bytes, total_bytes);
  }
}

// The member table locked by this test makes a PASS wait in the database
// (PostgreSQL blocks the reader; SQLite lets it read beside a writer) while
// another member's commands are answered.
TEST_P(ChangeCommandsTest, ACommandThatWaitsForTheDatabaseHoldsUpNoOtherMember) {
  if (GetParam().db != DBTYPE_POSTGRESQL) GTEST_SKIP() << "SQLite readers do not wait for a lock";
  // This login has to come before the lock, since its own PASS would wait as well.
  auto other = LoggedIn(kWriter);
  auto waiting = Connect();
  ASSERT_EQ(Ask(waiting.get(), "USER deleter"), "331 Password required for deleter");
  ASSERT_TRUE(m_db.BeginTrans());
  // This mode conflicts even with a plain SELECT, and the lock is held until the transaction ends.
  ASSERT_TRUE(m_db.ExecuteSQL("LOCK TABLE CD_MEMBER IN ACCESS EXCLUSIVE MODE"));
  std::string pass_reply;
  // Ask() returns only with the reply, so the waiting PASS needs a thread. pass_reply may be read
  // only after the join.
  std::thread pass([&] { pass_reply = Ask(waiting.get(), "PASS deleter-pw"); });
  CDBLogic watcher;
  watcher.SetDBType(DBTYPE_POSTGRESQL);
  watcher.SetConnectionString(m_db.connection_string());
  // Without this wait the commands below could be answered before PASS reached the database, and
  // would prove nothing. It does not end the test on failure, because leaving with the thread
  // unjoined would terminate the program.
  EXPECT_TRUE(Eventually([&] {
    std::unique_ptr<CRecordSet> rs =
        watcher.SelectDB("SELECT pid FROM pg_locks WHERE NOT granted AND relation IS NOT NULL");
    return rs && rs->RowCount() > 0;
  }));
  EXPECT_EQ(Ask(other.get(), "SYST"), "215 Windows emulated by  Brelvox's Strova2 Easy FTP Server.");
  EXPECT_EQ(Ask(other.get(), "PWD"), "257 \"/\" is current directory.");
  // SYST and PWD run on the loop; DISK needs a worker, and finds one free.
  EXPECT_EQ(Ask(other.get(), "DISK").substr(0, 15), "250 Disk Size. ");
  // The commit releases the lock and so lets PASS finish; joining first would wait for a reply
  // that cannot come.
  EXPECT_TRUE(m_db.CommitTrans());
  pass.join();
  EXPECT_EQ(pass_reply.substr(0, 4), "230 ");
}

INSTANTIATE_TEST_SUITE_P(Modes, ChangeCommandsTest,
                         ::testing::Values(Backend{false, DBTYPE_SQLITE}, Backend{true, DBTYPE_SQLITE},
                                           Backend{false, DBTYPE_POSTGRESQL}),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           // Gives names such as EncodedSQLite: letters only, as test names
                           // require, and different for each combination.
                           return std::string(info.param.plain ? "Plain" : "Encoded") +
                                  (info.param.db == DBTYPE_SQLITE ? "SQLite" : "PostgreSQL");
                         });

}  // namespace
}  // namespace strova

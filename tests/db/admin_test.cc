// strova2-admin's instance and database commands, run as a program on both
// backends.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "admin/cipher_key_value.h"
#include "admin/crash_report.h"
#include "tests/db/db_fixture.h"
#include "wire/cipher_process.h"
#include "tests/support/file_mode.h"

namespace strova {
namespace {

// Makes one shell word of any text. A single quote cannot be escaped inside single quotes, so each
// one closes the word, adds an escaped quote and opens it again: Bob's becomes 'Bob'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as an empty string, so a search for expected text then fails
// in the test that asked.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

// strova2-admin with `args` (global options first), its input and output
// kept in `scratch`; `env` is put before the program on the shell line.
Result RunAdminLine(const TempDir& scratch, const std::string& env, const std::vector<std::string>& args,
                    const std::string& input = "") {
  const char* bin = std::getenv("STROVA2D_BIN_DIR");
  std::string cmd = env + Quote(std::string(bin ? bin : ".") + "/admin/strova2-admin");
  for (const std::string& a : args) cmd += " " + Quote(a);
  std::ofstream(scratch.File("in")) << input;
  cmd += " <" + Quote(scratch.File("in")) + " >" + Quote(scratch.File("out")) + " 2>" +
         Quote(scratch.File("err"));
  int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(scratch.File("out")),
          ReadFile(scratch.File("err"))};
}

// strova2-admin on `instance`, its input and output kept in `scratch`.
Result RunAdmin(const TempDir& scratch, const std::string& instance,
                const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> line = {"--instance", instance};
  line.insert(line.end(), args.begin(), args.end());
  return RunAdminLine(scratch, "", line, input);
}

// Neither instance variable, so that only what a test sets counts.
constexpr char kNoInstanceEnv[] = "env -u STROVA2_INSTANCE -u STROVA2D_INSTANCE -u STROVA2D_REGISTRY ";

// Starts each case with an instance freshly made by init. On SQLite, init gets no options and
// makes its own database inside the instance; on PostgreSQL it is pointed at the fixture's schema.
// Run drives the program, and Column looks into the same database behind its back to check what
// was really stored.
class AdminTest : public DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check init would
    // still run, with no connection string to use.
    if (IsSkipped()) return;
    m_strInstance = m_dir.path() + "/instance";
    std::vector<std::string> init = {"init"};
    std::string input;
    if (GetParam() == DBTYPE_POSTGRESQL) {
      init = {"init", "--db-type", "postgresql", "--connection-string-stdin"};
      input = m_strConnectionString + "\n";
    }
    Result r = Run(init, input);
    ASSERT_EQ(r.code, 0) << r.err;
  }

  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunAdmin(m_dir, m_strInstance, args, input);
  }

  // The first column of the rows of a select on the instance's database.
  std::string Column(const std::string& sql, const char* field) {
    auto db = NewDB();
    // NewDB points at the fixture's own SQLite file, but init put the instance's tables in
    // BrelDB.db, so the object is redirected there. On PostgreSQL both already share one
    // connection string.
    if (GetParam() == DBTYPE_SQLITE) {
      db->SetConnectionString(SqliteConnectionString(m_strInstance + "/BrelDB.db"));
    }
    auto rs = db->SelectDB(sql);
    std::string all;
    for (; rs && !rs->IsEOF(); rs->MoveNext()) {
      std::string v;
      CDBLogic::fnADOGetString(rs.get(), field, &v);
      // Values are joined with commas, so two rows give "a,b". No rows give an empty string, which
      // the tests use to check that a table is empty.
      all += (all.empty() ? "" : ",") + v;
    }
    return all;
  }

  std::string m_strInstance;
};

TEST_P(AdminTest, InitCreatesAWorkingInstanceWithAHiddenKey) {
  // SetUp has already made this instance, so a second init must be refused.
  Result again = Run({"init"});
  EXPECT_EQ(again.code, 1);
  std::string registry = ReadFile(m_strInstance + "/registry.reg");
  EXPECT_NE(registry.find("\"CipherKeyValue\"=\""), std::string::npos);
  EXPECT_NE(registry.find("\"Home Directory\"=\"" + m_strInstance + "/files\""), std::string::npos);
  EXPECT_EQ(std::filesystem::status(m_strInstance + "/registry.reg").permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  if (GetParam() == DBTYPE_SQLITE) {
    // The embedded database holds the members' passwords.
    EXPECT_EQ(std::filesystem::status(m_strInstance + "/BrelDB.db").permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
  EXPECT_TRUE(std::filesystem::is_directory(m_strInstance + "/files"));
  EXPECT_NE(ReadFile(m_strInstance + "/ServerInfo.ini").find("UseStrova=1"), std::string::npos);
  EXPECT_NE(ReadFile(m_strInstance + "/odbcinst.ini").find("CommLog=0"), std::string::npos);
  // The key value never reaches the output.
  size_t at = registry.find("\"CipherKeyValue\"=\"") + 18;
  // The position lies 18 characters past the match, the length of "CipherKeyValue"=" with its
  // three quotes, so the substring runs from the first character of the value up to its closing
  // quote.
  std::string key = registry.substr(at, registry.find('"', at) - at);
  ASSERT_FALSE(key.empty());
  long long value = std::stoll(key);
  // stoll stops quietly at the first character that is no digit. Printing the number again and
  // comparing shows that the stored text is nothing but the plain decimal form.
  EXPECT_EQ(std::to_string(value), key);
  ASSERT_GE(value, INT32_MIN);
  ASSERT_LE(value, INT32_MAX);
  Result db_init = Run({"db", "init"});
  EXPECT_EQ(db_init.code, 0) << db_init.err;
  EXPECT_EQ(db_init.out.find(key), std::string::npos);
}

TEST_P(AdminTest, MembersArePlainRowsWhosePasswordsAreNeverPrinted) {
  Result add = Run({"member", "add", "demo", "--name", "Demo member", "--password-stdin"},
                   "s3cret pass\n");
  ASSERT_EQ(add.code, 0) << add.err;
  // The ID differs from demo only in case and still counts as taken.
  EXPECT_EQ(Run({"member", "add", "DEMO", "--password-stdin"}, "x\n").code, 1);
  // An empty input holds no password line, so the member must not be added.
  EXPECT_EQ(Run({"member", "add", "nopass", "--password-stdin"}, "").code, 1);
  // Column would list every row, so a single value also shows that the two refused commands above
  // left nothing behind.
  EXPECT_EQ(Column("SELECT PASSWD FROM CD_MEMBER", "PASSWD"), "s3cret pass");
  Result list = Run({"member", "list"});
  EXPECT_NE(list.out.find("demo\tDemo member"), std::string::npos);
  EXPECT_EQ((list.out + add.out + add.err).find("s3cret"), std::string::npos);
  // The quote in the new password would break a statement put together from plain text; it has to
  // be stored unchanged.
  ASSERT_EQ(Run({"member", "passwd", "demo", "--password-stdin"}, "new'one\n").code, 0);
  EXPECT_EQ(Column("SELECT PASSWD FROM CD_MEMBER", "PASSWD"), "new'one");
  EXPECT_EQ(Run({"member", "passwd", "ghost", "--password-stdin"}, "x\n").code, 1);
}

TEST_P(AdminTest, GroupsFoldersAndAuthorities) {
  ASSERT_EQ(Run({"member", "add", "ann", "--password-stdin"}, "pw\n").code, 0);
  ASSERT_EQ(Run({"group", "add", "Team"}).out, "Group Team added (key 1).\n");
  ASSERT_EQ(Run({"group", "add", "Docs", "--parent", "1"}).code, 0);
  EXPECT_EQ(Run({"group", "add", "Orphan", "--parent", "99"}).code, 1);
  ASSERT_EQ(Run({"group", "join", "2", "ann"}).code, 0);
  // Each change of the group tree raises the version the services poll;
  // refused changes and memberships (read afresh by every check) do not.
  EXPECT_EQ(Column("SELECT Version FROM CD_GroupVersion", "Version"), "2");
  EXPECT_EQ(Column("SELECT Depth FROM CD_Group WHERE K_GroupID = 2", "Depth"), "1");
  EXPECT_EQ(Column("SELECT K_GROUPID FROM CD_RELATION", "K_GROUPID"), "2");

  ASSERT_EQ(Run({"grant", "/", "--member", "ann", "W"}).code, 0);
  ASSERT_EQ(Run({"grant", "/Team/Bob's 50%_[x]", "--group", "2", "d"}).code, 0);
  // Granting again replaces the letter.
  ASSERT_EQ(Run({"grant", "/", "--member", "ann", "R"}).code, 0);
  EXPECT_EQ(Run({"grant", "/", "--member", "ann", "Q"}).code, 1);
  EXPECT_EQ(Run({"grant", "/", "W"}).code, 1);
  EXPECT_EQ(Run({"grant", "/x/../y", "--member", "ann", "W"}).code, 1);
  EXPECT_EQ(Column("SELECT FolderPath FROM CB_Folder ORDER BY K_FolderID", "FolderPath"),
            "\\\\,\\\\Team\\\\Bob's 50%_[x]");
  EXPECT_EQ(Column("SELECT Authority FROM CB_UserAuthority", "Authority"), "R");
  EXPECT_EQ(Column("SELECT Authority FROM CB_GroupAuthority", "Authority"), "D");
  Result list = Run({"folder", "list"});
  EXPECT_NE(list.out.find("/Team/Bob's 50%_[x]\tgroup 2:D"), std::string::npos) << list.out;

  EXPECT_EQ(Run({"group", "remove", "1"}).code, 1);  // has a subgroup
  ASSERT_EQ(Run({"revoke", "/", "--member", "ann"}).code, 0);
  EXPECT_EQ(Column("SELECT Authority FROM CB_UserAuthority", "Authority"), "");
  ASSERT_EQ(Run({"group", "remove", "2"}).code, 0);
  EXPECT_EQ(Column("SELECT Version FROM CD_GroupVersion", "Version"), "3");
  EXPECT_EQ(Column("SELECT K_GROUPID FROM CD_RELATION", "K_GROUPID"), "");
  EXPECT_EQ(Column("SELECT Authority FROM CB_GroupAuthority", "Authority"), "");
  ASSERT_EQ(Run({"folder", "remove", "/Team/Bob's 50%_[x]"}).code, 0);
  ASSERT_EQ(Run({"member", "remove", "ann"}).code, 0);
  EXPECT_EQ(Column("SELECT MEMBERID FROM CD_MEMBER", "MEMBERID"), "");
}

// Ids that no login can type are refused, and nothing is added.
TEST_P(AdminTest, BlankMemberIdsAreRefused) {
  for (const char* id : {"", " ", "\t", "  \t  "}) {
    SCOPED_TRACE(std::string("\"") + id + "\"");
    Result r = Run({"member", "add", id, "--password-stdin"}, "pw\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("may not be empty or only blanks"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Column("SELECT MEMBERID FROM CD_MEMBER", "MEMBERID"), "");
  // Blanks around other characters are part of an id as before.
  EXPECT_EQ(Run({"member", "add", " ann", "--password-stdin"}, "pw\n").code, 0);
}

// A revoke that matches no row says so and fails; the rows stay as they were.
TEST_P(AdminTest, RevokingAGrantThatDoesNotExistFails) {
  ASSERT_EQ(Run({"member", "add", "ann", "--password-stdin"}, "pw\n").code, 0);
  ASSERT_EQ(Run({"member", "add", "bob", "--password-stdin"}, "pw\n").code, 0);
  ASSERT_EQ(Run({"group", "add", "Team"}).code, 0);
  ASSERT_EQ(Run({"grant", "/Docs", "--member", "ann", "W"}).code, 0);
  ASSERT_EQ(Run({"grant", "/Docs", "--group", "1", "R"}).code, 0);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"revoke", "/Docs", "--member", "bob"}},       // another member's row
      {{"revoke", "/Docs", "--member", "ann", "R"}},  // another letter
      {{"revoke", "/Docs", "--group", "1", "w"}},
      {{"revoke", "/Elsewhere", "--member", "ann"}},  // no folder row at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no such grant"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Revoked"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Column("SELECT Authority FROM CB_UserAuthority", "Authority"), "W");
  EXPECT_EQ(Column("SELECT Authority FROM CB_GroupAuthority", "Authority"), "R");
  Result r = Run({"revoke", "/Docs", "--member", "ann", "w"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Column("SELECT Authority FROM CB_UserAuthority", "Authority"), "");
  EXPECT_EQ(Run({"revoke", "/Docs", "--member", "ann"}).code, 1);
}

// The instance comes from STROVA2_INSTANCE, the client's name for it, or
// from the older STROVA2D_INSTANCE.
TEST_P(AdminTest, TheInstanceComesFromEitherVariable) {
  ASSERT_EQ(Run({"member", "add", "ann", "--password-stdin"}, "pw\n").code, 0);
  for (const char* name : {"STROVA2_INSTANCE", "STROVA2D_INSTANCE"}) {
    SCOPED_TRACE(name);
    Result r = RunAdminLine(m_dir, std::string(kNoInstanceEnv) + name + "=" + Quote(m_strInstance) + " ",
                            {"member", "list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\tann\t"), std::string::npos) << r.out;
  }
}

// The service finds a folder's row by the names as on disk, and SQLite tells
// "ä" from "Ä": a folder that exists is stored in its on-disk case.
TEST_P(AdminTest, FolderPathsAreStoredInTheirOnDiskCase) {
  std::filesystem::create_directories(m_strInstance + "/files/Ärger/Öl");
  ASSERT_EQ(Run({"member", "add", "ann", "--password-stdin"}, "pw\n").code, 0);
  // Each case gives a command, the path its row must hold, and whether the folder is on disk. The
  // third one shows the rule for a missing folder: /ärger/Öl/neu keeps its spelling as typed, even
  // though Ärger, its first part, exists.
  struct Case {
    std::vector<std::string> args;
    const char* stored;
    bool exists;
  } cases[] = {
      {{"grant", "/ärger", "--member", "ann", "W"}, "\\\\Ärger", true},
      {{"folder", "add", "\\ÄRGER\\öL"}, "\\\\Ärger\\\\Öl", true},
      {{"grant", "/ärger/Öl/neu", "--member", "ann", "R"}, "\\\\ärger\\\\Öl\\\\neu", false},
      {{"folder", "add", "/nirgends"}, "\\\\nirgends", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Result r = Run(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    // Both sides are booleans: the notice must appear for a missing folder and must be absent for
    // an existing one.
    EXPECT_EQ(r.err.find("does not exist") != std::string::npos, !c.exists) << r.err;
    // Every case adds one row and keys rise, so the highest key belongs to the folder just added.
    EXPECT_EQ(Column("SELECT FolderPath FROM CB_Folder WHERE K_FolderID = "
                     "(SELECT MAX(K_FolderID) FROM CB_Folder)",
                     "FolderPath"),
              c.stored);
  }
  // The same folder in another case finds its row again.
  EXPECT_NE(Run({"folder", "add", "/ÄRGER"}).out.find("exists already"), std::string::npos);
  ASSERT_EQ(Run({"revoke", "/ärger", "--member", "ann"}).code, 0);
  // Two authorities were granted to ann: W on Ärger and R on the missing folder neu. Revoking with
  // the other spelling must find the first, so only R is left.
  EXPECT_EQ(Column("SELECT Authority FROM CB_UserAuthority", "Authority"), "R");
}

// Any embedded database file holds the members' passwords, whatever the umask.
TEST(AdminInitTest, ACustomSqliteFileIsTheServiceUsersOnly) {
  TempDir dir;
  // With a umask of 0 nothing is masked from the mode of a new file, so the 0600 checked below has
  // to come from the program itself.
  ScopedUmask scoped(0);
  // The cases vary the case of the type and of the keywords, and end the path once at a semicolon
  // and once at the end of the string.
  struct Case {
    const char* db_type;
    const char* before;  // the connection string: before, the file's path, after
    const char* file;
    const char* after;
  } cases[] = {
      {"sqlite", "Driver=SQLite3;Database=", "custom.db", ";Timeout=5000;"},
      {"SQLITE", "driver=SQLite3;database=", "last.db", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string connection = c.before + dir.File(c.file) + c.after;
    Result r = RunAdmin(dir, dir.File(std::string("instance-") + c.file),
                        {"init", "--db-type", c.db_type, "--connection-string", connection});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ModeOf(dir.File(c.file)), 0600u);
  }
}

// Without an instance the tool says so, fails and makes no file anywhere:
// not in the program's directory, not in the working directory.
TEST(AdminNoInstanceTest, NothingIsMadeWithoutAnInstance) {
  TempDir dir;
  const char* bin = std::getenv("STROVA2D_BIN_DIR");
  const std::string program_dir = std::string(bin ? bin : ".") + "/admin";
  auto listing = [](const std::string& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing(program_dir);
  const std::string cd = "cd " + Quote(dir.path()) + " && ";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"member", "list"}, {"init"}, {"reg", "query", "HKLM\\SOFTWARE"}}) {
    SCOPED_TRACE(args[0]);
    Result r = RunAdminLine(dir, cd + kNoInstanceEnv, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no instance: give --instance DIR or set STROVA2_INSTANCE"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(listing(program_dir), before);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"err", "in", "out"}));
  // A directory that holds no instance gets no database either.
  const std::string empty = dir.File("empty");
  std::filesystem::create_directory(empty);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"member", "list"}, {"db", "init"}, {"grant", "/", "--member", "ann", "R"}}) {
    SCOPED_TRACE(args[0]);
    Result r = RunAdmin(dir, empty, args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no instance at " + empty + "/: " + empty + "/registry.reg does not exist"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  // A registry file named on its own is enough for the reg commands.
  Result r = RunAdminLine(dir, kNoInstanceEnv, {"--registry", dir.File("r.reg"), "reg", "add",
                                                "HKLM\\SOFTWARE\\Velmora", "/v", "A", "/d", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// Run as root on an instance that belongs to another account, the tool acts
// as that account: every file it makes is the owner's, so the service can
// still read and rewrite them.
TEST(AdminOwnerTest, RootActsAsTheInstancesOwner) {
  struct passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the account nobody";
  TempDir dir;
  // The owner must reach the instance through the scratch folder.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string instance = dir.File("instance");
  ASSERT_EQ(mkdir(instance.c_str(), 0750), 0);
  ASSERT_EQ(chown(instance.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  ASSERT_EQ(RunAdmin(dir, instance, {"init"}).code, 0);
  Result add = RunAdmin(dir, instance, {"member", "add", "ann", "--password-stdin"}, "pw\n");
  ASSERT_EQ(add.code, 0) << add.err;
  ASSERT_EQ(RunAdmin(dir, instance, {"reg", "add", "HKLM\\SOFTWARE\\Velmora", "/v", "A", "/d", "1"}).code,
            0);
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(instance)) {
    struct stat st;
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << e.path();
    EXPECT_EQ(st.st_gid, nobody->pw_gid) << e.path();
    ++files;
  }
  EXPECT_GE(files, 3);
  EXPECT_NE(RunAdmin(dir, instance, {"member", "list"}).out.find("\tann\t"), std::string::npos);
}

// The backtrace's mangled names are demangled; everything else stays.
TEST(CrashReportTest, MangledFrameNamesAreDemangled) {
  struct Case {
    const char* report;
    const char* shown;
  } cases[] = {
      {"/usr/bin/strova2d(_ZN6strova14CCommandServer5StartEv+0x1a) [0x55d0c0de]\n",
       "/usr/bin/strova2d(strova::CCommandServer::Start()+0x1a) [0x55d0c0de]\n"},
      {"a(_ZN1a1fEi) [0x1]\nb(_Z1gv+0x2) [0x2]\n", "a(a::f(int)) [0x1]\nb(g()+0x2) [0x2]\n"},
      // C names, frames without a name, and what does not demangle stay.
      {"x(CrashHere+0x4) [0x3]\n", "x(CrashHere+0x4) [0x3]\n"},
      {"/lib/libc.so.6(+0x29d90) [0x7f]\n", "/lib/libc.so.6(+0x29d90) [0x7f]\n"},
      {"x(_Zbogus+0x1) [0x4]\n", "x(_Zbogus+0x1) [0x4]\n"},
      {"Signal: 11 (SIGSEGV)\nThread: 7 (_Z\n(_Z1gv", "Signal: 11 (SIGSEGV)\nThread: 7 (_Z\n(_Z1gv"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(DemangleCrashReport(c.report), c.shown);
  }
}

// The command shows a report file demangled, with or without an instance.
TEST(CrashReportTest, TheCrashCommandShowsAReport) {
  TempDir dir;
  std::ofstream(dir.File("report.dmp")) << "Backtrace:\np(_ZN1a1fEi+0x1) [0x1]\n";
  Result r = RunAdminLine(dir, kNoInstanceEnv, {"crash", dir.File("report.dmp")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Backtrace:\np(a::f(int)+0x1) [0x1]\n");
  r = RunAdminLine(dir, kNoInstanceEnv, {"crash", dir.File("missing.dmp")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(dir.File("missing.dmp") + ": " + std::strerror(ENOENT)), std::string::npos) << r.err;
}

// The drawn value covers the whole signed range, and the service's key text
// is the value's own "%16d" form.
TEST(CipherKeyValueTest, EveryFourBytesGiveTheirSigned32BitValue) {
  // The third case reads 0x00003039, which is 12345, and the last one 0xFFFFCFC7, its two's
  // complement negative. The lowest value is written as a subtraction because 2147483648 does not
  // fit an int literal.
  struct Case {
    unsigned char bytes[4];  // least significant first
    int32_t value;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0x01, 0x00, 0x00, 0x00}, 1},
      {{0x39, 0x30, 0x00, 0x00}, 12345},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {{0x00, 0x00, 0x00, 0x80}, -2147483647 - 1},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0xC7, 0xCF, 0xFF, 0xFF}, -12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string text;
    ASSERT_TRUE(DrawCipherKeyValue(
        [&](void* buffer, size_t size) {
          // The value must be drawn as one request for exactly four bytes, since the copy below
          // always supplies that many.
          EXPECT_EQ(size, sizeof c.bytes);
          std::memcpy(buffer, c.bytes, sizeof c.bytes);
          return true;
        },
        &text));
    EXPECT_EQ(text, std::to_string(c.value));
    char key[32];
    // Pads on the left to 16 characters: 12345 gets eleven spaces in front. The longest value,
    // -2147483648, has 11 characters and still fits the width.
    snprintf(key, sizeof key, "%16d", c.value);
    EXPECT_EQ(FormatCipherKeyText(text), key);
  }
  std::string text = "unchanged";
  // When the random source fails, the caller's text must stay as it was, not become a
  // usable-looking value.
  EXPECT_FALSE(DrawCipherKeyValue([](void*, size_t) { return false; }, &text));
  EXPECT_EQ(text, "unchanged");
}

TEST(CipherKeyValueTest, TheSystemSourceGivesNegativeValuesToo) {
  // Half of all draws are negative: 64 positive ones in a row happen once in 2^64 runs.
  bool negative = false;
  // Stops at the first negative value, so a normal run needs only a few draws.
  for (int i = 0; i < 64 && !negative; ++i) {
    std::string text;
    ASSERT_TRUE(DrawCipherKeyValue(SystemRandom, &text));
    negative = text[0] == '-';
  }
  EXPECT_TRUE(negative);
}

TEST_P(AdminTest, BackupWhileRowsAreInsertedHoldsEveryRowCommittedBeforeIt) {
  if (GetParam() != DBTYPE_SQLITE) GTEST_SKIP() << "the backup copies the embedded database";
  // Another writer inserts members one transaction after another, as the
  // service would while the backup runs.
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto db = NewDB();
    db->SetConnectionString(SqliteConnectionString(m_strInstance + "/BrelDB.db"));
    for (int key = 1; !stop; ++key) {
      if (!db->ExecuteSQL("INSERT INTO CD_MEMBER (K_MEMBERID, MEMBERID, PASSWD) VALUES (?, ?, ?)",
                          {key, "m" + std::to_string(key), "pw"})) {
        break;
      }
      committed = key;
    }
  });
  while (committed < 200) std::this_thread::yield();
  const int before = committed;
  Result r = Run({"backup", m_dir.path() + "/copy.db"});
  const int after = committed;
  stop = true;
  writer.join();
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_GT(after, 0);

  const std::string copy = m_dir.path() + "/copy.db";
  // The copy and its registry file, and nothing under a temporary name or
  // in a -wal beside them.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("copy.db", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy.db", "copy.db.reg"}));
  auto db = NewDB();
  db->SetConnectionString(SqliteConnectionString(copy));
  auto rs = db->SelectDB("SELECT COUNT(*) AS n, MAX(K_MEMBERID) AS top FROM CD_MEMBER");
  ASSERT_TRUE(rs && !rs->IsEOF());
  int32_t count = 0;
  int32_t top = 0;
  ASSERT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "n", &count));
  ASSERT_TRUE(CDBLogic::fnADOGetInt(rs.get(), "top", &top));
  // Every row committed before the backup began, and no half of a later state.
  EXPECT_GE(count, before);
  EXPECT_LE(count, after + 1);
  EXPECT_EQ(top, count);

  EXPECT_EQ(ReadFile(copy + ".reg"), ReadFile(m_strInstance + "/registry.reg"));
  for (const std::string& file : {copy, copy + ".reg"}) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
}

TEST_P(AdminTest, BackupRefusesADatabaseOtherThanTheEmbeddedOne) {
  if (GetParam() != DBTYPE_POSTGRESQL) GTEST_SKIP() << "the embedded database is backed up";
  Result r = Run({"backup", m_dir.path() + "/copy.db"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("pg_dump"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/copy.db"));
  EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/copy.db.reg"));
}

// An instance that carries an odbcinst.ini gets its drivers from it.
TEST(AdminDriverListTest, InstanceDriverListIsUsed) {
  TempDir dir;
  const std::string instance = dir.path() + "/i";
  std::filesystem::create_directories(instance);
  // The registry is written by hand instead of by init, so the instance starts without an
  // odbcinst.ini and names a driver that only the later list defines.
  std::ofstream(instance + "/registry.reg")
      << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database]\n"
      << "\"SetDBType\"=\"SQLITE\"\n"
      << "\"ConnectionString\"=\"Driver=InstanceOnlyDriver;Database=" << instance << "/x.db;\"\n";
  const char* bin = std::getenv("STROVA2D_BIN_DIR");
  std::string cmd = Quote(std::string(bin ? bin : ".") + "/admin/strova2-admin") +
                    " --instance " + Quote(instance) + " db init >/dev/null 2>&1";
  // Without the instance's list the driver name is unknown.
  EXPECT_NE(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(instance + "/x.db"));
  std::ofstream(instance + "/odbcinst.ini")
      << "[InstanceOnlyDriver]\nDriver=libsqlite3odbc.so\nSetup=libsqlite3odbc.so\n";
  // The very same command succeeds now. The driver list is all that changed between the two runs,
  // so it must have come from the instance.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(instance + "/x.db"));
}

INSTANTIATE_TEST_SUITE_P(Backends, AdminTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova

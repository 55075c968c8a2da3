// The listing builder over a real temporary tree and an SQLite database of
// authority rows: the line layout byte for byte in both modes, which entries
// are left out, their order, the sub-directory flag, the packing of lines into
// records and what is queued when the directory cannot be listed.
#include "ftp/file_list.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/db_master.h"
#include "ftp/client_data.h"
#include "ftp/server_settings.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "schema/schema.h"
#include "store/directory_manager.h"
#include "store/home_directory.h"
#include "tests/db/log_capture.h"
#include "tests/ftp/session_path.h"
#include "tests/store/test_tree.h"
#include "wire/cipher_process.h"

namespace strova {
namespace {

// Grant writes its authority rows under this key and SetUp gives the same key to the client, so
// the two have to match for a grant to show in a listing.
constexpr int32_t kMember = 1;
// Where the name begins in a plain line: type, permissions and flag (12),
// " 1 ftp ftp " (11), the size field (14) and " Mon DD  YYYY " (14).
constexpr size_t kNameColumn = 51;
// The parts before the size add up to 12 + 11 = 23. The column is the same in both modes, because
// they differ only from the date on.
constexpr size_t kSizeColumn = 23;

// Seconds since the epoch of a UTC date and time.
int64_t Utc(int year, int month, int day, int hour, int minute) {
  // The fields not set below, such as the seconds, stay zero. A struct tm counts years from 1900
  // and months from 0, so March 2024 is stored as 124 and 2.
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // timegm reads the fields as UTC whatever TZ says, where mktime would apply the zone that a
  // ScopedTimeZone has set.
  return static_cast<int64_t>(timegm(&t));
}

// Sets the time zone of the process for one test.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not outlive the change. m_bHad tells a TZ that was unset from one that was set but empty, so
  // that the destructor can restore either.
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    m_bHad = old != nullptr;
    if (m_bHad) m_strOld = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ now; localtime_r is not required to look at the
    // variable again by itself.
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_bHad) {
      setenv("TZ", m_strOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool m_bHad = false;
  std::string m_strOld;
};

// A file system that also reports one entry whose name no Linux file system
// can hold, as a longer-named tree could.
class LongNameFileSystem : public FaultInjectionFileSystem {
 public:
  LongNameFileSystem(std::unique_ptr<FileSystem> base, std::string name)
      : FaultInjectionFileSystem(std::move(base)), m_strName(std::move(name)) {}
  // The extra entry joins every directory that is listed with success, at the end of the vector,
  // so its place in a listing comes from the builder's sorting. An error, injected or real, is
  // passed on without it.
  int ListDirectory(const std::string& path, std::vector<FileEntry>* out) override {
    int err = FaultInjectionFileSystem::ListDirectory(path, out);
    if (err == kFsSuccess) {
      FileEntry entry;
      entry.name = m_strName;
      entry.type = EntryType::kFile;
      entry.size = 1;
      out->push_back(entry);
    }
    return err;
  }

 private:
  std::string m_strName;
};

// Each test lays out files under home, calls Build, which queues records on the client's data
// path, and drains them with TakeLines. Records left in the queue would show up in the next
// TakeLines of the same test.
class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.MakeDir("instance");
    setenv("STROVA2D_INSTANCE", (m_tree.path() + "/instance").c_str(), 1);
    InitInstanceDirectory("");
    // The tables made here are the ones Grant fills later through a CDBMaster of its own.
    CDBMaster db;
    ASSERT_TRUE(CreateSchema(&db));
    m_tree.MakeDir("home");
    // The closing slash lets tests append an entry's name directly, as in m_strHome + "fifo".
    m_strHome = m_tree.path() + "/home/";
    ServeHome(NewPosixFileSystem(m_strHome));
    // Encoded records are decoded in TakeLines through this same instance, so the key has to be
    // set before the first Build.
    ASSERT_TRUE(CCipherProcess::GetInstance()->SetKey(FormatCipherKeyText("1357924680")));
    SetPlain(false);
    // The client gets the address of m_settings, so a later SetPlain changes the mode of the next
    // Build without a new client.
    m_pClient = std::make_unique<CLIENT_DATA>(&m_settings);
    m_pClient->m_nMemberKey = kMember;
    m_pClient->directory_manager()->SetCurrentDir("/");
    m_pPath = OpenSessionPath(m_pClient.get(), nullptr, "LISTING");
  }

  void ServeHome(std::unique_ptr<FileSystem> fs) { SetHomeFileSystem(std::move(fs)); }

  // Both settings move together: 1 and 1 select plain lines, 0 and 0 encoded ones.
  void SetPlain(bool plain) {
    m_settings.qc_test_strova2_flag = plain ? 1 : 0;
    m_settings.qc_test_strova2_client_type = plain ? 1 : 0;
  }

  // An authority row of the member on a folder (a path below the home, "" for
  // the root).
  void Grant(const std::string& folder, const char* letter) {
    CDBMaster db;
    const int id = ++m_nFolders;
    std::string key = "\\\\";
    for (char c : folder) key += c == '/' ? std::string("\\\\") : std::string(1, c);
    ASSERT_TRUE(db.ExecuteSQL(
        "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (" + std::to_string(id) + ", ?)",
        {key}));
    // The letter decides the permission text of the folder: "D" shows as rwx, "W" as rw- and "X"
    // as ---, while a folder without a row shows r--.
    ASSERT_TRUE(db.ExecuteSQL("INSERT INTO CB_UserAuthority VALUES (" + std::to_string(id) + ", " +
                              std::to_string(kMember) + ", '" + letter + "')"));
  }

  void Touch(const std::string& rel, int64_t mtime) {
    // Sets the access and modification times alike, with no fraction of a second. Call it after
    // the entry's content is complete, because a later write or a new child renews the
    // modification time.
    struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(
        utimensat(AT_FDCWD, (m_tree.path() + "/home/" + rel).c_str(), times, AT_SYMLINK_NOFOLLOW),
        0)
        << rel;
  }

  int Build(const std::string& path) {
    return BuildFileList(m_pClient->directory_manager(), m_pClient.get(), path);
  }

  // The queued records as the data side takes them, each decoded in encoded
  // mode; the queue is empty afterwards.
  std::vector<std::string> TakeLines(bool plain) {
    // The argument has to name the mode the records were built in; it does not look at the
    // settings.
    std::vector<std::string> lines;
    char buf[kLineRecordSize];
    // A length of 0 means the queue is empty and ends the loop. The line is read from buf, so
    // popping its record first does no harm.
    while (int32_t n = m_pPath->PeekLine(buf)) {
      m_pPath->PopLine();
      EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf) + 1) << "length counts the zero byte";
      std::string text(buf);
      lines.push_back(plain ? text : CCipherProcess::GetInstance()->DecodeText(text));
    }
    return lines;
  }

  // The names of a plain listing, in order.
  std::vector<std::string> ListedNames(const std::string& path) {
    // Plain mode stays on after the call. It has no LIST_END record, so each line taken here is an
    // entry.
    SetPlain(true);
    EXPECT_EQ(Build(path), kPathUsable);
    std::vector<std::string> names;
    for (const std::string& line : TakeLines(true)) {
      // The name follows the fixed-width part (sizes below 14 digits) and
      // ends before CR LF.
      names.push_back(line.substr(kNameColumn, line.size() - 2 - kNameColumn));
    }
    return names;
  }

  TestTree m_tree;
  // Declared before m_pClient, which holds its address, so that it is destroyed after the client.
  ServerSettings m_settings;
  std::unique_ptr<CLIENT_DATA> m_pClient;
  std::string m_strHome;
  // The data path the listings are queued to.
  CDataServerPath* m_pPath = nullptr;
  // The last folder id given out; Grant raises it first, so ids start at 1 and do not repeat
  // within a test.
  int m_nFolders = 0;
};

TEST_F(FileListTest, TheLinesOfBothModesByteForByte) {
  ScopedTimeZone tz("UTC");
  m_tree.MakeDir("home/Team/Docs");
  m_tree.WriteFile("home/report.txt", std::string(1234, 'r'));
  // Docs already exists at this point; making it afterwards would give Team a new modification
  // time.
  Touch("Team", Utc(2024, 3, 5, 14, 7));
  Touch("report.txt", Utc(2024, 3, 5, 9, 30));
  Grant("Team", "D");

  // "report.txt" comes before "Team" because case is ignored; by plain byte order the capital T
  // would be first. Only Team has a grant, so the file in the root shows read permission alone.
  ASSERT_EQ(Build(""), kPathUsable);
  EXPECT_EQ(TakeLines(false),
            (std::vector<std::string>{
                "-r-------- n 1 ftp ftp           1234 Mar 05 2024 09:30 report.txt",
                "drwx------ s 1 ftp ftp              0 Mar 05 2024 14:07 Team",
                "LIST_END",
            }));
  SetPlain(true);
  ASSERT_EQ(Build(""), kPathUsable);
  EXPECT_EQ(TakeLines(true),
            (std::vector<std::string>{
                "-r-------- n 1 ftp ftp           1234 Mar 05  2024 report.txt\r\n",
                "drwx------ s 1 ftp ftp              0 Mar 05  2024 Team\r\n",
            }));
}

TEST_F(FileListTest, AnEmptyDirectorySendsOnlyTheEndInEncodedModeAndNothingInPlainMode) {
  // The hidden child makes sure that a directory with nothing to list, not just one with no
  // entries, counts as empty.
  m_tree.MakeDir("home/Empty/.hidden");
  ASSERT_EQ(Build("/Empty"), kPathUsable);
  EXPECT_EQ(TakeLines(false), (std::vector<std::string>{"LIST_END"}));
  SetPlain(true);
  ASSERT_EQ(Build("/Empty"), kPathUsable);
  EXPECT_TRUE(TakeLines(true).empty());
}

// The links point to a file, a directory and nothing, and all three are left out while the targets
// "b" and "A" are listed. The service marker hides an entry wherever it stands in the name, and a
// FIFO is neither a file nor a directory.
TEST_F(FileListTest, HiddenSystemLinkedAndServiceEntriesAreNeverListed) {
  m_tree.WriteFile("home/b", "b");
  m_tree.WriteFile("home/.hidden", "h");
  m_tree.MakeDir("home/.hiddendir");
  m_tree.MakeDir("home/A");
  m_tree.WriteFile("home/c.txt", "c");
  m_tree.WriteFile("home/x{#STROVA}y", "s");
  m_tree.MakeDir("home/{#STROVA}");
  m_tree.Symlink(m_strHome + "b", "home/filelink");
  m_tree.Symlink(m_strHome + "A", "home/dirlink");
  m_tree.Symlink(m_tree.path() + "/nowhere", "home/dangling");
  ASSERT_EQ(mkfifo((m_strHome + "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ListedNames("/"), (std::vector<std::string>{"A", "b", "c.txt"}));
}

TEST_F(FileListTest, EntriesComeInNameOrderWithoutRegardToCase) {
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie", "bravo", "10", "2", "_x"}) {
    m_tree.WriteFile(std::string("home/") + name, "");
  }
  m_tree.MakeDir("home/Beta");
  // Names compare character by character, so "10" precedes "2". The underscore sorts before the
  // letters, as it does when they are folded to lower case. "Bravo" and "bravo" are equal without
  // case, and the capital goes first. Directories are mixed in with the files.
  EXPECT_EQ(ListedNames("/"), (std::vector<std::string>{"10", "2", "_x", "alpha", "Beta", "Bravo",
                                                        "bravo", "Charlie", "delta"}));
}

TEST_F(FileListTest, SubDirectoryFlagAndPermissionTexts) {
  // The flag is "s" only where a visible real directory lies inside: hidden directories, files and
  // links do not count. A service directory does count, although it would not be listed itself.
  m_tree.MakeDir("home/OnlyHidden/.inner");
  m_tree.MakeDir("home/OnlyFiles");
  m_tree.WriteFile("home/OnlyFiles/f", "f");
  m_tree.MakeDir("home/OnlyLinks");
  m_tree.Symlink(m_strHome + "OnlyFiles", "home/OnlyLinks/l");
  m_tree.MakeDir("home/ServiceSub/{#STROVA}");
  m_tree.MakeDir("home/WithSub/x");
  // Has a sub-directory like WithSub, yet is expected with "n": a folder barred to the member does
  // not reveal that it has one.
  m_tree.MakeDir("home/Barred/x");
  m_tree.MakeDir("home/Writable");
  Grant("Barred", "X");
  Grant("Writable", "W");

  SetPlain(true);
  ASSERT_EQ(Build("/"), kPathUsable);
  std::vector<std::string> heads;
  for (const std::string& line : TakeLines(true))
    heads.push_back(line.substr(0, 12) + line.substr(line.rfind(' ')));
  EXPECT_EQ(heads, (std::vector<std::string>{
                       "d--------- n Barred\r\n",
                       "dr-------- n OnlyFiles\r\n",
                       "dr-------- n OnlyHidden\r\n",
                       "dr-------- n OnlyLinks\r\n",
                       "dr-------- s ServiceSub\r\n",
                       "dr-------- s WithSub\r\n",
                       "drw------- n Writable\r\n",
                   }));
  // Files carry the authority of the folder listed.
  m_tree.WriteFile("home/Writable/f", "f");
  ASSERT_EQ(Build("/Writable"), kPathUsable);
  std::vector<std::string> lines = TakeLines(true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 12), "-rw------- n");
}

TEST_F(FileListTest, SizeFieldAndMonthNames) {
  ScopedTimeZone tz("UTC");
  // The month names are the same under any locale that is installed.
  const char* locale = setlocale(LC_ALL, "de_DE.UTF-8");
  if (locale == nullptr) locale = setlocale(LC_ALL, "C");
  SCOPED_TRACE(locale != nullptr ? locale : "no locale");
  struct Case {
    EntryType type;
    uint64_t size;
    const char* field;
  };
  // The size is padded to 14 columns after the separating space. The 14-digit size therefore has
  // no padding left, and its 15-character field here pushes the date and name one column right. A
  // directory shows 0 whatever size its entry holds.
  const Case cases[] = {
      {EntryType::kFile, 0, "             0"},
      {EntryType::kFile, 1234, "          1234"},
      {EntryType::kFile, 9999999999999, " 9999999999999"},
      {EntryType::kFile, 12345678901234, " 12345678901234"},
      {EntryType::kFile, 5000000000, "    5000000000"},
      {EntryType::kDirectory, 4096, "             0"},
  };
  for (const Case& c : cases) {
    FileEntry entry;
    entry.name = "n";
    entry.type = c.type;
    entry.size = c.size;
    entry.mtime = Utc(2024, 3, 5, 9, 30);
    // The 3 gives the read-only text "r--------" and the first flag the "n". The result has no CR
    // LF even in plain mode; MakeLineRecord adds it.
    const std::string line = FormatListLine(entry, 3, false, true);
    EXPECT_EQ(line, std::string(c.type == EntryType::kFile ? "-" : "d") + "r-------- n 1 ftp ftp " +
                        c.field + " Mar 05  2024 n")
        << c.size;
  }
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    FileEntry entry;
    entry.name = "n";
    entry.type = EntryType::kFile;
    entry.mtime = Utc(1999, m, 28, 23, 59);
    EXPECT_EQ(
        FormatListLine(entry, 3, false, false),
        std::string("-r-------- n 1 ftp ftp              0 ") + months[m - 1] + " 28 1999 23:59 n");
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  setlocale(LC_ALL, "C");
}

TEST_F(FileListTest, TheDateIsLocalTime) {
  // In a POSIX zone text the sign is reversed: "JST-9" is nine hours ahead of UTC. 20:05 on 31
  // December 2023 becomes 05:05 on 1 January 2024, which carries over into the day, month and year
  // at once.
  ScopedTimeZone tz("JST-9");
  FileEntry entry;
  entry.name = "n";
  entry.type = EntryType::kFile;
  entry.mtime = Utc(2023, 12, 31, 20, 5);
  EXPECT_EQ(FormatListLine(entry, 3, false, false),
            "-r-------- n 1 ftp ftp              0 Jan 01 2024 05:05 n");
  EXPECT_EQ(FormatListLine(entry, 3, false, true),
            "-r-------- n 1 ftp ftp              0 Jan 01  2024 n");
}

TEST_F(FileListTest, RecordsHoldTheLineAndItsZeroByteOrNothing) {
  LINE_RECORD record;
  std::strcpy(record.data, "keep");
  record.length = 5;
  // An empty text counts as success but leaves the record as it was, data and length both.
  EXPECT_TRUE(MakeLineRecord(&record, "", false));
  EXPECT_STREQ(record.data, "keep");
  EXPECT_EQ(record.length, 5);

  // Plain: the text, CR LF and the zero byte fill at most the whole record.
  const std::string fits(kLineRecordSize - 3, 'a');
  ASSERT_TRUE(MakeLineRecord(&record, fits, false));
  EXPECT_EQ(record.length, kLineRecordSize);
  EXPECT_EQ(std::string(record.data), fits + "\r\n");
  EXPECT_EQ(record.sent, 0);
  LINE_RECORD untouched;
  std::strcpy(untouched.data, "keep");
  EXPECT_FALSE(MakeLineRecord(&untouched, fits + "a", false));
  EXPECT_STREQ(untouched.data, "keep");
  // The byte 0xff cannot occur in UTF-8, and it is refused in both modes, as line breaks are. A
  // refusal leaves the old data whole, with nothing half written.
  EXPECT_FALSE(MakeLineRecord(&untouched, "bad \xff name", false));
  EXPECT_FALSE(MakeLineRecord(&untouched, "bad \xff name", true));
  EXPECT_FALSE(MakeLineRecord(&untouched, "two\nlines", false));
  EXPECT_FALSE(MakeLineRecord(&untouched, "two\r\nlines", true));
  EXPECT_FALSE(MakeLineRecord(&untouched, "tab\tname", false));
  EXPECT_STREQ(untouched.data, "keep");

  // Encoded: the token and its zero byte; a text whose token would not fit is refused.
  ASSERT_TRUE(MakeLineRecord(&record, "LIST_END", true));
  EXPECT_EQ(CCipherProcess::GetInstance()->DecodeText(record.data), "LIST_END");
  EXPECT_EQ(record.length, static_cast<int32_t>(std::strlen(record.data)) + 1);
  // The longest text that can be encoded lies between these two lengths, 1500 and 1600 characters.
  EXPECT_TRUE(MakeLineRecord(&record, std::string(1500, 'a'), true));
  EXPECT_FALSE(MakeLineRecord(&untouched, std::string(1600, 'a'), true));
  EXPECT_STREQ(untouched.data, "keep");
}

TEST_F(FileListTest, AnEntryWhoseLineWouldOverflowItsRecordIsSkippedAndLogged) {
  // At 2003 characters the name is too long for a record in either mode. It sorts before "short",
  // so finding "short" shows that the listing goes on after a skipped entry.
  const std::string long_name = "L" + std::string(2000, 'o') + "ng";
  ServeHome(std::make_unique<LongNameFileSystem>(NewPosixFileSystem(m_strHome), long_name));
  m_tree.WriteFile("home/short", "s");
  for (bool plain : {false, true}) {
    SetPlain(plain);
    LogCapture log;
    ASSERT_EQ(Build("/"), kPathUsable);
    std::vector<std::string> lines = TakeLines(plain);
    // Encoded mode has the LIST_END record besides the line of "short".
    ASSERT_EQ(lines.size(), plain ? 1u : 2u) << plain;
    EXPECT_NE(lines[0].find(" short"), std::string::npos);
    EXPECT_TRUE(
        log.Contains("[ERROR] (CCommandServer::BuildFileList) Listing line cannot be packed, "
                     "entry skipped: Loooo"))
        << log.Text();
  }
}

// A folder large enough for its lines to be made on several threads: every
// entry once, in name order, with its own size, and a line that cannot be
// packed skipped on its own.
TEST_F(FileListTest, ALargeFolderIsListedWholeInNameOrder) {
  constexpr int kCount = 5000;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    // The zero padding makes name order equal to number order: f00002 comes before f00010, so line
    // i has to belong to file i.
    snprintf(name, sizeof name, "f%05d", i);
    names.push_back(name);
    // Neighbouring files differ in size, so a line that took the size of the entry next to it
    // would be noticed.
    m_tree.WriteFile(std::string("home/") + name, std::string(static_cast<size_t>(i % 10), 'x'));
  }
  // This name sorts between f02500 and f02501, so the skipped entry falls in the middle of the
  // listing and must not leave a gap or shift the lines after it.
  ServeHome(std::make_unique<LongNameFileSystem>(NewPosixFileSystem(m_strHome),
                                                 "f02500" + std::string(2000, 'o')));
  for (bool plain : {false, true}) {
    SetPlain(plain);
    LogCapture log;
    ASSERT_EQ(Build("/"), kPathUsable);
    std::vector<std::string> lines = TakeLines(plain);
    if (!plain) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "LIST_END");
      lines.pop_back();
    }
    ASSERT_EQ(lines.size(), names.size()) << plain;
    for (int i = 0; i < kCount; ++i) {
      const std::string& line = lines[static_cast<size_t>(i)];
      // Decoded lines end with the name, while plain ones still carry their CR LF.
      const std::string tail = names[static_cast<size_t>(i)] + (plain ? "\r\n" : "");
      ASSERT_TRUE(line.ends_with(" " + tail)) << plain << " line " << i << ": " << line;
      EXPECT_EQ(line.substr(kSizeColumn, 14), "             " + std::to_string(i % 10)) << line;
    }
    EXPECT_TRUE(log.Contains("entry skipped: f02500oooo")) << log.Text();
  }
}

TEST_F(FileListTest, NothingIsQueuedWhenTheDirectoryCannotBeListed) {
  m_tree.WriteFile("home/report.txt", "r");
  m_tree.MakeDir("home/Secret/x");
  m_tree.MakeDir("home/Vanishing");
  Grant("Secret", "X");
  EXPECT_EQ(Build("/missing"), kPathDirNotFound);
  EXPECT_EQ(Build("/report.txt"), kPathDirNotFound);
  EXPECT_EQ(Build("/Secret"), kPathNoAccess);
  // Only Secret has a row, yet x below it is refused too: the bar on a folder holds for what lies
  // inside. The path has no leading slash and resolves from the current directory "/".
  EXPECT_EQ(Build("Secret/x"), kPathNoAccess);
  // The mode is encoded here, so even LIST_END was not queued; alone it would read as an empty
  // directory.
  EXPECT_TRUE(m_pClient->IsLineQueueEmpty());

  // A directory that cannot be read.
  auto fs = std::make_unique<FaultInjectionFileSystem>(NewPosixFileSystem(m_strHome));
  // A refusal by the file system is reported as kPathDirNotFound; kPathNoAccess is what the
  // member's authority row gave above.
  fs->SetError(FsOp::kListDirectory, kFsAccessDenied);
  ServeHome(std::move(fs));
  EXPECT_EQ(Build("/Vanishing"), kPathDirNotFound);
  EXPECT_TRUE(m_pClient->IsLineQueueEmpty());
}

TEST_F(FileListTest, PathsResolveFromTheCurrentDirectoryInTheCaseOnDisk) {
  m_tree.MakeDir("home/Reports");
  m_tree.MakeDir("home/reports");
  m_tree.WriteFile("home/Reports/upper.txt", "u");
  m_tree.WriteFile("home/reports/lower.txt", "l");
  std::string physical;
  CDirectoryManager* manager = m_pClient->directory_manager();
  // The check fills in the physical path, which is the form ChangeCurrentDir is given below.
  ASSERT_EQ(manager->CheckDirPath(kMember, "/Reports", true, &physical, true, nullptr),
            kPathUsable);
  manager->ChangeCurrentDir(physical);
  // An empty path lists the current directory, a leading slash starts from the home's root, and
  // ".." goes up one level. The two folders differ only in case, so each file shows that the right
  // one was opened.
  EXPECT_EQ(ListedNames(""), (std::vector<std::string>{"upper.txt"}));
  EXPECT_EQ(ListedNames("/reports"), (std::vector<std::string>{"lower.txt"}));
  EXPECT_EQ(ListedNames(".."), (std::vector<std::string>{"Reports", "reports"}));
}

}  // namespace
}  // namespace strova

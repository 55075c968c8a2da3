/*
 * Exercises name folding, the entry name rules, a file system confined to one root directory, its
 * byte locks and the cache of folded directory names. The fixture builds a root and a sibling
 * directory outside it, and the tests reach that tree in two ways: through m_pFs, and directly
 * through m_dir or system calls. What one way changes is checked through the other, so a wrong
 * error code and a wrong effect on disk both show. The cache tests use no directory at all; they
 * pass in made-up stat records and read times.
 */
#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/directory_name_cache.h"
#include "platform/fault_injection_file_system.h"
#include "tests/store/test_tree.h"

namespace strova {
namespace {

// Two names count as the same when their folded bytes are equal. Folding here goes character by
// character, so both forms of small sigma meet, while ß does not grow into ss and accents are
// kept.
TEST(FoldCaseTest, FoldsSimpleCaseClassesOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Team", "tEAM", true},
      {"\xC3\x84rger", "\xC3\xA4RGER", true},                 // Ärger / äRGER
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82",
       true},                                                 // ΣΟΦΟΣ / σοφος (final sigma)
      {"\xE2\x84\xAA", "k", true},                            // Kelvin sign
      {"stra\xC3\x9F" "e", "strasse", false},                 // no full folding of ß
      {"caf\xC3\xA9", "cafe", false},
      {"ab\xFF", "AB\xFF", false},                            // invalid UTF-8 matches itself only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same) << c.a << " / " << c.b;
  }
  // Together with the last row this shows that an invalid byte stops the folding of the valid
  // letters too: AB before 0xFF does not become ab.
  EXPECT_EQ(FoldCase("ab\xFF"), "ab\xFF");
}

// For dots and blanks the position decides: at the end of a name they are refused, at the start
// they pass. That is why "..." fails and ".hidden" does not.
TEST(EntryNameTest, RefusesNamesWindowsCannotHold) {
  const char* bad[] = {"", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b", "a\\b",
                       "a/b", "tab\there", "nl\n", "del\x7f", "\x7f", "dot.", "blank ", "..."};
  for (const char* name : bad) EXPECT_FALSE(IsValidEntryName(name)) << name;
  const char* good[] = {"report.txt", ".hidden", "Bob's", "100%_done", "[x]", " lead",
                        "\xED\x95\x9C\xEA\xB8\x80"};
  for (const char* name : good) EXPECT_TRUE(IsValidEntryName(name)) << name;
}

// Gives each test its own tree, in which home is the root served by m_pFs and outside is a sibling
// that must stay out of its reach.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.MakeDir("home");
    m_dir.MakeDir("outside");
    m_dir.WriteFile("outside/secret.txt", "secret");
    m_strRoot = m_dir.path() + "/home/";
    m_pFs = NewPosixFileSystem(m_strRoot);
  }
  // The root already ends in a slash, so rel is given without a leading one.
  std::string P(const std::string& rel) const { return m_strRoot + rel; }

  // Members are destroyed in reverse order, so the file system goes before the tree it was opened
  // on.
  TestTree m_dir;
  std::string m_strRoot;
  std::unique_ptr<FileSystem> m_pFs;
};

TEST_F(FileSystemTest, FindsNamesInAnyCaseAndKeepsTheirCase) {
  m_dir.MakeDir("home/Team/Docs");
  m_dir.WriteFile("home/Team/Docs/Report.TXT", "x");
  auto root = m_pFs->OpenRoot();
  ASSERT_NE(root, nullptr);
  std::string on_disk;
  EXPECT_EQ(root->Find("team", &on_disk), EntryType::kDirectory);
  EXPECT_EQ(on_disk, "Team");
  auto team = root->OpenSubdirectory(on_disk);
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->Find("DOCS", &on_disk), EntryType::kDirectory);
  EXPECT_EQ(on_disk, "Docs");
  EXPECT_EQ(root->Find("nothing", &on_disk), EntryType::kMissing);

  FileEntry entry;
  // The doubled slash counts as one, each component matches in any case, and the entry carries the
  // name found on disk instead of the one asked for.
  ASSERT_EQ(m_pFs->GetEntry(P("TEAM//docs/report.txt"), &entry), kFsSuccess);
  EXPECT_EQ(entry.name, "Report.TXT");
  EXPECT_EQ(entry.type, EntryType::kFile);
  EXPECT_EQ(entry.size, 1u);
  // The code tells where the walk stopped: a missing last component is kFsFileNotFound, while a
  // missing earlier one, or a file used as a directory, is kFsPathNotFound.
  EXPECT_EQ(m_pFs->GetEntry(P("team/missing/x"), &entry), kFsPathNotFound);
  EXPECT_EQ(m_pFs->GetEntry(P("team/missing"), &entry), kFsFileNotFound);
  EXPECT_EQ(m_pFs->GetEntry(P("team/docs/report.txt/x"), &entry), kFsPathNotFound);
}

TEST_F(FileSystemTest, NamesDifferingOnlyInCaseResolveTheSameWayEveryTime) {
  m_dir.MakeDir("home/team");
  m_dir.MakeDir("home/Team");
  m_dir.MakeDir("home/TEAM");
  auto root = m_pFs->OpenRoot();
  std::string on_disk;
  // Later rounds would show an answer that changed once the names had been looked up before.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(root->Find("team", &on_disk), EntryType::kDirectory);
    EXPECT_EQ(on_disk, "team");  // the exact name first
    // No entry is spelled tEaM, so the byte order decides. E (0x45) sorts before e (0x65) and T
    // before t, which puts TEAM ahead of Team and team.
    EXPECT_EQ(root->Find("tEaM", &on_disk), EntryType::kDirectory);
    EXPECT_EQ(on_disk, "TEAM");  // else the smallest in byte order
  }
}

TEST_F(FileSystemTest, ChangesByAnotherProcessAreSeenAtOnce) {
  m_dir.MakeDir("home/Big");
  for (int i = 0; i < 50; ++i) m_dir.WriteFile("home/Big/File" + std::to_string(i), "");
  // Let the directory settle so that its names are kept between lookups.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  auto root = m_pFs->OpenRoot();
  std::string on_disk;
  ASSERT_EQ(root->Find("big", &on_disk), EntryType::kDirectory);
  auto big = root->OpenSubdirectory(on_disk);
  EXPECT_EQ(big->Find("FILE7", &on_disk), EntryType::kFile);
  EXPECT_EQ(on_disk, "File7");
  // By now both a hit and a miss have been answered from this directory, so a kept answer of
  // either kind that outlived the changes below would be caught.
  EXPECT_EQ(big->Find("NEWFILE", &on_disk), EntryType::kMissing);

  m_dir.WriteFile("home/Big/NewFile", "");
  EXPECT_EQ(big->Find("NEWFILE", &on_disk), EntryType::kFile);
  EXPECT_EQ(on_disk, "NewFile");
  // A rename leaves the number of entries as it was, so counting them would not reveal this
  // change. The old name must go and the new one must appear.
  ASSERT_EQ(rename((m_strRoot + "Big/File7").c_str(), (m_strRoot + "Big/Moved").c_str()), 0);
  EXPECT_EQ(big->Find("FILE7", &on_disk), EntryType::kMissing);
  EXPECT_EQ(big->Find("moved", &on_disk), EntryType::kFile);
}

TEST_F(FileSystemTest, SymbolicLinksAreNeverFollowed) {
  m_dir.Symlink(m_dir.path() + "/outside", "home/link");
  m_dir.Symlink(m_dir.path() + "/outside/secret.txt", "home/file_link");
  m_dir.Symlink("../outside", "home/Relative");
  m_dir.MakeDir("home/real");
  auto root = m_pFs->OpenRoot();
  std::string on_disk;
  for (const char* name : {"link", "LINK", "file_link", "relative", "Relative"}) {
    // A link is reported as missing even when asked for by its exact name, so callers cannot tell
    // it from a name that does not exist.
    EXPECT_EQ(root->Find(name, &on_disk), EntryType::kMissing) << name;
  }
  EXPECT_EQ(root->OpenSubdirectory("link"), nullptr);

  FileEntry entry;
  EXPECT_TRUE(IsFsNotFound(m_pFs->GetEntry(P("link/secret.txt"), &entry)));
  std::unique_ptr<File> file;
  // The rows put a link in the middle of the path, at its end, and in the middle again with a
  // relative target.
  for (const char* rel : {"link/secret.txt", "file_link", "Relative/secret.txt"}) {
    EXPECT_NE(m_pFs->OpenFile(P(rel), FileSystem::OpenMode::kReadExisting, &file), kFsSuccess);
    // If the link were followed, this open would empty the file outside the root, and the content
    // check at the end would show it.
    EXPECT_NE(m_pFs->OpenFile(P(rel), FileSystem::OpenMode::kWriteTruncate, &file), kFsSuccess);
    EXPECT_NE(m_pFs->OpenFile(P(rel), FileSystem::OpenMode::kWriteAppend, &file), kFsSuccess);
  }
  EXPECT_NE(m_pFs->CreateDirectory(P("link/new")), kFsSuccess);
  EXPECT_NE(m_pFs->DeleteFile(P("link/secret.txt")), kFsSuccess);
  // Deleting the link itself is refused as well, although that would not touch its target; the
  // link must still be there at the end.
  EXPECT_NE(m_pFs->DeleteFile(P("file_link")), kFsSuccess);
  EXPECT_NE(m_pFs->Rename(P("link/secret.txt"), P("real/stolen.txt")), kFsSuccess);
  EXPECT_NE(m_pFs->Rename(P("real"), P("link/real")), kFsSuccess);
  std::vector<FileEntry> list;
  EXPECT_NE(m_pFs->ListDirectory(P("link"), &list), kFsSuccess);
  ASSERT_EQ(m_pFs->ListDirectory(m_strRoot, &list), kFsSuccess);
  // home holds four entries at this point, three of them links, and the listing leaves the links
  // out.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "real");

  // The calls above only reported failure; these checks show that they also changed nothing.
  EXPECT_EQ(m_dir.ReadFile("outside/secret.txt"), "secret");
  EXPECT_FALSE(m_dir.Exists("outside/new"));
  EXPECT_TRUE(m_dir.Exists("home/link"));
}

TEST_F(FileSystemTest, NothingResolvesOutsideTheRoot) {
  FileEntry entry;
  // In order: a path beside the root, one that climbs out with "..", one with a "." component, and
  // one whose text merely starts like the root.
  const std::string outside[] = {
      m_dir.path() + "/outside/secret.txt",
      m_strRoot + "../outside/secret.txt",
      m_strRoot + "./x",
      m_dir.path() + "/homeX/secret.txt",
  };
  for (const std::string& path : outside) {
    EXPECT_TRUE(IsFsNotFound(m_pFs->GetEntry(path, &entry))) << path;
  }
  // Without its final slash the root is a text prefix of the path of homeX, so a bare prefix
  // comparison would let the sibling in. homeX is created first, so that the answer does not come
  // from the directory being absent.
  auto no_slash = NewPosixFileSystem(m_dir.path() + "/home");
  m_dir.MakeDir("homeX");
  EXPECT_TRUE(IsFsNotFound(no_slash->GetEntry(m_dir.path() + "/homeX", &entry)));
  EXPECT_EQ(no_slash->GetEntry(m_dir.path() + "/home", &entry), kFsSuccess);
  EXPECT_EQ(entry.type, EntryType::kDirectory);
}

TEST_F(FileSystemTest, MarksHiddenAndSystemEntriesAndNeverOpensSystemOnes) {
  m_dir.WriteFile("home/.hidden", "");
  m_dir.WriteFile("home/plain", "abc");
  // A pipe is neither a regular file nor a directory, and it is listed as a system entry.
  ASSERT_EQ(mkfifo((m_strRoot + "pipe").c_str(), 0600), 0);
  std::vector<FileEntry> list;
  ASSERT_EQ(m_pFs->ListDirectory(m_strRoot, &list), kFsSuccess);
  // The checks below go by index, so they need a fixed order: "." sorts before letters, and pipe
  // before plain because i comes before l.
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].hidden);  // .hidden
  EXPECT_FALSE(list[0].system);
  EXPECT_TRUE(list[1].system);  // pipe
  EXPECT_FALSE(list[1].hidden);
  EXPECT_FALSE(list[2].hidden || list[2].system);
  EXPECT_EQ(list[2].size, 3u);
  std::unique_ptr<File> file;
  // Would block forever if the pipe were opened.
  EXPECT_EQ(m_pFs->OpenFile(P("pipe"), FileSystem::OpenMode::kReadExisting, &file), kFsAccessDenied);
  EXPECT_EQ(m_pFs->OpenFile(P("pipe"), FileSystem::OpenMode::kWriteTruncate, &file), kFsAccessDenied);
}

TEST_F(FileSystemTest, RefusesNamesWindowsCannotHoldOnCreation) {
  // The source of the rename has to exist, so that the target name is the only thing wrong with
  // the call.
  m_dir.WriteFile("home/old.txt", "");
  std::unique_ptr<File> file;
  // In the last name the escape ends at n, which is not a hex digit, so the byte 0x7f stands
  // between del and name.
  for (const char* name : {"a:b", "q?", "star*", "pipe|", "dot.", "blank ", "del\x7fname"}) {
    EXPECT_EQ(m_pFs->CreateDirectory(P(name)), kFsInvalidName) << name;
    EXPECT_EQ(m_pFs->OpenFile(P(name), FileSystem::OpenMode::kWriteTruncate, &file), kFsInvalidName);
    EXPECT_EQ(m_pFs->OpenFile(P(name), FileSystem::OpenMode::kWriteAppend, &file), kFsInvalidName);
    EXPECT_EQ(m_pFs->Rename(P("old.txt"), P(name)), kFsInvalidName);
    EXPECT_FALSE(m_dir.Exists(std::string("home/") + name));
  }
  EXPECT_EQ(m_pFs->CreateDirectory(P("Fine name")), kFsSuccess);
}

TEST_F(FileSystemTest, CreatingUsesTheExistingNameInAnotherCase) {
  m_dir.WriteFile("home/Report.txt", "old contents");
  std::unique_ptr<File> file;
  // The open resolves to Report.txt and truncates it, so the 12 old bytes give way to the 3 new
  // ones and no second file appears.
  ASSERT_EQ(m_pFs->OpenFile(P("REPORT.TXT"), FileSystem::OpenMode::kWriteTruncate, &file), kFsSuccess);
  ASSERT_EQ(file->Write("new", 3), kFsSuccess);
  // Closes the file before its contents are read back from disk.
  file.reset();
  EXPECT_EQ(m_dir.ReadFile("home/Report.txt"), "new");
  EXPECT_FALSE(m_dir.Exists("home/REPORT.TXT"));

  // Append mode creates a file that is missing, and keeps the spelling it was asked for.
  ASSERT_EQ(m_pFs->OpenFile(P("NewOne.txt"), FileSystem::OpenMode::kWriteAppend, &file), kFsSuccess);
  file.reset();
  EXPECT_TRUE(m_dir.Exists("home/NewOne.txt"));
  // A file blocks a directory of the same name in another case, just as it would block another
  // file.
  EXPECT_EQ(m_pFs->CreateDirectory(P("newone.TXT")), kFsAlreadyExists);
}

TEST_F(FileSystemTest, MapsErrors) {
  m_dir.MakeDir("home/full/sub");
  m_dir.MakeDir("home/empty");
  m_dir.WriteFile("home/file", "");
  EXPECT_EQ(m_pFs->RemoveDirectory(P("FULL")), kFsDirNotEmpty);
  EXPECT_EQ(m_pFs->RemoveDirectory(P("Empty")), kFsSuccess);
  EXPECT_EQ(m_pFs->RemoveDirectory(P("missing")), kFsFileNotFound);
  // DeleteFile does not remove directories; full exists, so the answer is a refusal and not a
  // missing file.
  EXPECT_EQ(m_pFs->DeleteFile(P("full")), kFsAccessDenied);
  EXPECT_EQ(m_pFs->DeleteFile(P("missing")), kFsFileNotFound);
  EXPECT_EQ(m_pFs->DeleteFile(P("missing/file")), kFsPathNotFound);
  EXPECT_EQ(m_pFs->DeleteFile(P("FILE")), kFsSuccess);
  EXPECT_EQ(m_pFs->CreateDirectory(P("missing/new")), kFsPathNotFound);
  EXPECT_EQ(m_pFs->CreateDirectory(m_strRoot), kFsAlreadyExists);
  // The bare errno maps to kFsFileNotFound, although GetEntry answers kFsPathNotFound for a path
  // that runs through a file. That finer answer therefore does not come from this mapping alone.
  EXPECT_EQ(FsErrorFromErrno(ENOTDIR), kFsFileNotFound);
  EXPECT_EQ(FsErrorFromErrno(ENOTEMPTY), kFsDirNotEmpty);
  EXPECT_EQ(FsErrorFromErrno(ENOSPC), kFsDiskFull);
  EXPECT_EQ(FsErrorFromErrno(EIO), kFsGenericFailure);
}

TEST_F(FileSystemTest, RenamesChangeCaseButNeverReplace) {
  m_dir.MakeDir("home/Team");
  m_dir.WriteFile("home/a.txt", "a");
  m_dir.WriteFile("home/B.txt", "b");
  // The target name matches the source itself, and this must not be taken for a collision.
  EXPECT_EQ(m_pFs->Rename(P("team"), P("TEAM")), kFsSuccess);
  EXPECT_TRUE(m_dir.Exists("home/TEAM"));
  EXPECT_FALSE(m_dir.Exists("home/Team"));
  // b.TXT names the existing B.txt. POSIX rename would put a second spelling beside it; here the
  // call fails and a.txt stays, as the next rename relies on.
  EXPECT_EQ(m_pFs->Rename(P("a.txt"), P("b.TXT")), kFsAlreadyExists);
  EXPECT_EQ(m_dir.ReadFile("home/B.txt"), "b");
  EXPECT_EQ(m_pFs->Rename(P("A.TXT"), P("team/c.txt")), kFsSuccess);
  EXPECT_EQ(m_dir.ReadFile("home/TEAM/c.txt"), "a");
  EXPECT_EQ(m_pFs->Rename(P("missing"), P("x")), kFsFileNotFound);
}

TEST_F(FileSystemTest, ReportsDiskSpace) {
  uint64_t free_bytes = 0, total = 0;
  ASSERT_EQ(m_pFs->GetDiskSpace(&free_bytes, &total), kFsSuccess);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_bytes, total);
}

TEST_F(FileSystemTest, FaultInjectionFailsChosenOperations) {
  FaultInjectionFileSystem fs(NewPosixFileSystem(m_strRoot));
  std::unique_ptr<File> file;
  fs.SetWriteLimit(4);
  ASSERT_EQ(fs.OpenFile(P("f"), FileSystem::OpenMode::kWriteTruncate, &file), kFsSuccess);
  EXPECT_EQ(file->Write("abc", 3), kFsSuccess);
  // After abc only 1 of the 4 bytes is left, so d still reaches the file and the call fails. A
  // failed write can thus leave part of its data behind.
  EXPECT_EQ(file->Write("def", 3), kFsDiskFull);
  file.reset();
  EXPECT_EQ(m_dir.ReadFile("home/f"), "abcd");
  fs.SetError(FsOp::kRename, kFsAccessDenied);
  EXPECT_EQ(fs.Rename(P("f"), P("g")), kFsAccessDenied);
  // An error of 0 lifts the injected one. The refused rename left f in place, so the same call now
  // succeeds.
  fs.SetError(FsOp::kRename, 0);
  EXPECT_EQ(fs.Rename(P("f"), P("g")), kFsSuccess);
  fs.SetError(FsOp::kOpenFile, kFsGenericFailure);
  EXPECT_EQ(fs.OpenFile(P("g"), FileSystem::OpenMode::kReadExisting, &file), kFsGenericFailure);
  EXPECT_EQ(file, nullptr);
}

// Range locks conflict as read and write locks do, between any two openings
// of the lock file (two in one process too), byte by byte, and go with their
// opening or when let go; one opening changes the kind of its own lock.
TEST_F(FileSystemTest, RangeLocksConflictBetweenHoldersByteByByte) {
  using Kind = LockFile::Kind;
  // Three openings of one file stand in for three lock holders.
  std::unique_ptr<LockFile> shared, other, exclusive;
  ASSERT_EQ(m_pFs->OpenLockFile(P("Locks"), &shared), kFsSuccess);
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(shared->SetLock(7, Kind::kShared), kFsSuccess);
  EXPECT_TRUE(m_dir.ReadFile("home/Locks").empty());  // made, and nothing written
  struct stat st;
  ASSERT_EQ(stat(P("Locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(m_pFs->OpenLockFile(P("locks"), &other), kFsSuccess);  // one file in any case
  ASSERT_EQ(m_pFs->OpenLockFile(P("Locks"), &exclusive), kFsSuccess);
  EXPECT_EQ(other->SetLock(7, Kind::kShared), kFsSuccess);
  EXPECT_EQ(exclusive->SetLock(7, Kind::kExclusive), kFsLockViolation);
  // Byte 8 is free although byte 7 is held by others; a lock covers its own offset only.
  EXPECT_EQ(exclusive->SetLock(8, Kind::kExclusive), kFsSuccess);  // another byte
  EXPECT_EQ(other->SetLock(8, Kind::kShared), kFsLockViolation);
  // Byte 7 has two shared holders. One lock goes with its opening here, the other is let go on the
  // next line, and both must be gone before exclusive can take the byte.
  shared.reset();
  EXPECT_EQ(other->SetLock(7, Kind::kNone), kFsSuccess);
  EXPECT_EQ(exclusive->SetLock(8, Kind::kNone), kFsSuccess);
  ASSERT_EQ(exclusive->SetLock(7, Kind::kExclusive), kFsSuccess);
  EXPECT_EQ(other->SetLock(7, Kind::kExclusive), kFsLockViolation);
  // The offset lies far beyond the end of the empty file: a byte need not exist to be locked, and
  // offsets must keep their 64 bits.
  EXPECT_EQ(other->SetLock(uint64_t{1} << 62, Kind::kExclusive), kFsSuccess);
  // Shared again, the byte takes other shared locks, and exclusive again
  // (no other lock on it) it keeps them out.
  ASSERT_EQ(exclusive->SetLock(7, Kind::kShared), kFsSuccess);
  EXPECT_EQ(other->SetLock(7, Kind::kShared), kFsSuccess);
  EXPECT_EQ(other->SetLock(7, Kind::kNone), kFsSuccess);
  EXPECT_EQ(exclusive->SetLock(7, Kind::kExclusive), kFsSuccess);
  EXPECT_EQ(other->SetLock(7, Kind::kShared), kFsLockViolation);
  exclusive.reset();
  EXPECT_EQ(other->SetLock(7, Kind::kExclusive), kFsSuccess);
  // Starting the failing opens with an empty pointer lets the null check after them show that none
  // handed out a lock file.
  other.reset();

  m_dir.MakeDir("home/Dir");
  m_dir.Symlink(m_dir.path() + "/outside/secret.txt", "home/link");
  EXPECT_EQ(m_pFs->OpenLockFile(P("Dir"), &other), kFsAccessDenied);
  EXPECT_EQ(m_pFs->OpenLockFile(P("link"), &other), kFsFileNotFound);  // never followed
  EXPECT_EQ(m_pFs->OpenLockFile(P("missing/x"), &other), kFsPathNotFound);
  EXPECT_EQ(m_pFs->OpenLockFile(P("a?b"), &other), kFsInvalidName);
  EXPECT_EQ(m_pFs->OpenLockFile(m_strRoot, &other), kFsAccessDenied);
  EXPECT_EQ(other, nullptr);

  FaultInjectionFileSystem faulty(NewPosixFileSystem(m_strRoot));
  faulty.SetError(FsOp::kOpenLockFile, kFsGenericFailure);
  EXPECT_EQ(faulty.OpenLockFile(P("Locks"), &other), kFsGenericFailure);
  EXPECT_EQ(other, nullptr);
  faulty.SetError(FsOp::kOpenLockFile, 0);
  ASSERT_EQ(faulty.OpenLockFile(P("Locks"), &other), kFsSuccess);
  ASSERT_EQ(m_pFs->OpenLockFile(P("Locks"), &shared), kFsSuccess);
  ASSERT_EQ(shared->SetLock(7, Kind::kShared), kFsSuccess);
  // The lock taken through m_pFs shuts out one asked for through the wrapper, so both work on the
  // same underlying file.
  EXPECT_EQ(other->SetLock(7, Kind::kExclusive), kFsLockViolation);
  EXPECT_EQ(other->SetLock(9, Kind::kExclusive), kFsSuccess);
}

// Makes the stat record of an invented directory. The inode tells directories apart, and the time
// goes into both change and modification time, so two states can differ by a single nanosecond.
struct stat StatAt(int64_t sec, long nsec = 0, ino_t ino = 7) {
  struct stat st{};
  st.st_dev = 1;
  st.st_ino = ino;
  st.st_ctim = {sec, nsec};
  st.st_mtim = {sec, nsec};
  return st;
}

// Maps each folded name to its spelling on disk, as in team to Team.
std::shared_ptr<const FoldedNames> Names(std::initializer_list<std::pair<const std::string, std::string>> l) {
  return std::make_shared<FoldedNames>(l);
}

TEST(DirectoryNameCacheTest, KeepsASnapshotOnlyForTheStateItWasReadIn) {
  DirectoryNameCache cache(100);
  struct stat st = StatAt(1000);
  // The directory changed at second 1000 and was read at 1010, long enough afterwards for the
  // snapshot to be kept.
  cache.Store(st, {1010, 0}, Names({{"team", "Team"}}));
  bool found = false;
  std::string name;
  // The return value says whether a snapshot could answer at all, and found whether the name is in
  // it. A missing name is thus also answered from the cache, as the lookup of other shows.
  ASSERT_TRUE(cache.Lookup(st, "team", &found, &name));
  EXPECT_TRUE(found);
  EXPECT_EQ(name, "Team");
  ASSERT_TRUE(cache.Lookup(st, "other", &found, &name));
  EXPECT_FALSE(found);
  EXPECT_FALSE(cache.Lookup(StatAt(1000, 1), "team", &found, &name));  // changed since
  // The lookup with the newer state dropped the snapshot, so even the state it was stored for
  // finds nothing now.
  EXPECT_FALSE(cache.Lookup(st, "team", &found, &name));               // and forgotten
}

TEST(DirectoryNameCacheTest, RefusesSnapshotsOfRecentlyChangedDirectories) {
  DirectoryNameCache cache(100);
  struct stat st = StatAt(1000);
  // Read only one second after the change. With coarse time stamps, a further change could carry
  // the same time, and a snapshot taken between the two would wrongly look current.
  cache.Store(st, {1001, 0}, Names({{"team", "Team"}}));
  bool found;
  std::string name;
  EXPECT_FALSE(cache.Lookup(st, "team", &found, &name));
}

TEST(DirectoryNameCacheTest, EvictsTheLeastRecentlyUsedBeyondItsSize) {
  DirectoryNameCache cache(2);
  cache.Store(StatAt(1, 0, 1), {100, 0}, Names({{"a", "A"}}));
  cache.Store(StatAt(1, 0, 2), {100, 0}, Names({{"b", "B"}}));
  bool found;
  std::string name;
  // This lookup makes directory 1 the more recently used, so storing the third evicts directory 2,
  // although 1 was stored first.
  ASSERT_TRUE(cache.Lookup(StatAt(1, 0, 1), "a", &found, &name));
  cache.Store(StatAt(1, 0, 3), {100, 0}, Names({{"c", "C"}}));
  EXPECT_TRUE(cache.Lookup(StatAt(1, 0, 1), "a", &found, &name));
  EXPECT_FALSE(cache.Lookup(StatAt(1, 0, 2), "b", &found, &name));
  EXPECT_TRUE(cache.Lookup(StatAt(1, 0, 3), "c", &found, &name));
}

}  // namespace
}  // namespace strova

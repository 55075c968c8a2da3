#include "store/directory_manager.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/db_master.h"
#include "platform/fault_injection_file_system.h"
#include "platform/instance.h"
#include "schema/schema.h"
#include "store/home_directory.h"
#include "store/path_forms.h"
#include "store/pending_uploads.h"
#include "store/transfer.h"
#include "store/transfer_files.h"
#include "tests/store/peak_allocation.h"
#include "tests/store/test_tree.h"

namespace strova {
namespace {

// A home directory with Team/Docs, a report and a link leading out of it.
// With no authority rows the permission checks read every path as "R".
class DirectoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tree.MakeDir("instance");
    setenv("STROVA2D_INSTANCE", (m_tree.path() + "/instance").c_str(), 1);
    InitInstanceDirectory("");
    CDBMaster db;
    ASSERT_TRUE(CreateSchema(&db));
    m_tree.MakeDir("home/Team/Docs");
    m_tree.MakeDir("outside");
    m_tree.WriteFile("home/report.txt", "0123456789");
    m_tree.WriteFile("home/Team/Docs/Plan.TXT", "plan");
    m_tree.WriteFile("outside/secret.txt", "secret");
    m_tree.Symlink(m_tree.path() + "/outside", "home/link");
    m_tree.Symlink(m_tree.path() + "/outside/secret.txt", "home/Team/secret.txt");
    m_strHome = m_tree.path() + "/home/";
    auto fs = std::make_unique<FaultInjectionFileSystem>(NewPosixFileSystem(m_strHome));
    m_pFs = fs.get();
    SetHomeFileSystem(std::move(fs));
    m_pManager = std::make_unique<CDirectoryManager>();
    m_pManager->SetCurrentDir("/");
    m_pTransfer = std::make_unique<Transfer>();
  }

  // One step of a transfer, the session's own by default.
  Transfer::Lock Files(Transfer* transfer = nullptr) {
    return Transfer::Lock(transfer != nullptr ? transfer : m_pTransfer.get());
  }

  // The physical path of a directory path, or "" when the check fails.
  std::string Dir(const std::string& path, bool empty_is_root = true) {
    std::string physical;
    int rc = m_pManager->CheckDirPath(1, path, empty_is_root, &physical, false, nullptr);
    return rc == kPathUsable ? physical : std::string();
  }
  int FileCheck(const std::string& path, bool must_exist, std::string* physical) {
    return m_pManager->CheckFilePath(1, path, must_exist, nullptr, physical);
  }

  // An upload by `member` of the file at `rel` that wrote `bytes` and was
  // cut short.
  void CutUpload(Transfer* transfer, int32_t member, const std::string& rel,
                 const std::string& bytes) {
    ASSERT_EQ(transfer->RecvFileReady(member, m_strHome + rel), 1);
    ASSERT_EQ(Files(transfer).BeginUpload(), kFsSuccess);
    ASSERT_EQ(Files(transfer).file()->Write(bytes.data(), bytes.size()), kFsSuccess);
    transfer->Close();
  }

  TestTree m_tree;
  std::string m_strHome;
  FaultInjectionFileSystem* m_pFs = nullptr;
  std::unique_ptr<CDirectoryManager> m_pManager;
  std::unique_ptr<Transfer> m_pTransfer;
};

TEST_F(DirectoryManagerTest, BuildsThePathFormsFromTheNamesOnDisk) {
  std::string physical;
  ASSERT_EQ(m_pManager->GetRealPath("/team/DOCS", &physical), 1);
  EXPECT_EQ(physical, m_strHome + "/Team/Docs");
  EXPECT_EQ(FolderKey(m_strHome, physical), "\\\\Team\\\\Docs");
  EXPECT_EQ(FolderKey(m_strHome, m_strHome), "");
  EXPECT_EQ(PhysicalPathOfFolderKey(m_strHome, "\\\\Team\\\\Docs"), physical);
  std::string virtual_path;
  EXPECT_EQ(m_pManager->GetVirtualPath(physical, &virtual_path), 1);
  EXPECT_EQ(virtual_path, "/team/docs");
  EXPECT_EQ(m_pManager->GetVirtualPath(m_strHome, &virtual_path), 1);
  EXPECT_EQ(virtual_path, "/");
  EXPECT_EQ(m_pManager->GetVirtualPath(m_tree.path() + "/home", &virtual_path), 1);
  EXPECT_EQ(virtual_path, "/");
  // The home directory's text further down is a name like any other.
  EXPECT_EQ(m_pManager->GetVirtualPath(m_strHome + "/Team" + m_strHome + "X", &virtual_path), 1);
  EXPECT_EQ(virtual_path, LowerCase("/Team" + m_strHome + "x"));
}

TEST_F(DirectoryManagerTest, GetRealPathReportsMissingNamesButBuildsTheWholePath) {
  std::string physical = "unchanged";
  EXPECT_EQ(m_pManager->GetRealPath("team/docs", &physical), 0);
  EXPECT_EQ(physical, "unchanged");
  EXPECT_EQ(m_pManager->GetRealPath("/Team/Missing/Deeper", &physical), 0);
  EXPECT_EQ(physical, m_strHome + "/Team/Missing/Deeper");
  EXPECT_EQ(m_pManager->GetRealPath("/missing/../team", &physical), 0);
  EXPECT_EQ(physical, m_strHome + "/Team");
  EXPECT_EQ(m_pManager->GetRealPath("/", &physical), 1);
  EXPECT_EQ(physical, m_strHome);
}

TEST_F(DirectoryManagerTest, EquivalentSpellingsResolveAlike) {
  const std::string docs = m_strHome + "/Team/Docs";
  const char* spellings[] = {"/team/./docs", "/team//docs", "\\team\\docs", "team/docs/",
                             "/.team./docs", "/team/docs/..../", "/TEAM/docs/../Docs"};
  for (const char* path : spellings) EXPECT_EQ(Dir(path), docs) << path;
  m_pManager->SetCurrentDir("/team");
  EXPECT_EQ(Dir("docs"), docs);
  EXPECT_EQ(Dir("../team/docs"), docs);
}

TEST_F(DirectoryManagerTest, NeverClimbsAboveTheHomeDirectory) {
  EXPECT_EQ(Dir(".."), m_strHome);
  EXPECT_EQ(Dir("/../../.."), m_strHome);
  EXPECT_EQ(Dir("/team/../../../team"), m_strHome + "/Team");
  std::string physical;
  EXPECT_EQ(FileCheck("../../report.txt", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/report.txt");
  m_pManager->SetCurrentDir("/team/docs");
  EXPECT_EQ(FileCheck("../../../../report.txt", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/report.txt");
  // A file name of dots alone names a directory (or the home's parent), never
  // a file: not even a new one may be made of it.
  for (const char* dir : {"/", "/team/docs"}) {
    m_pManager->SetCurrentDir(dir);
    for (const char* path : {"..", ".", "/..", "/.", "docs/..", "/team/..", "../..", "\\.."}) {
      for (bool must_exist : {false, true}) {
        physical.clear();
        EXPECT_EQ(FileCheck(path, must_exist, &physical), kPathFileNotFound) << dir << " " << path;
        EXPECT_EQ(physical.find("/.."), std::string::npos) << physical;
      }
    }
  }
}

TEST_F(DirectoryManagerTest, EmptyPathsAndFiles) {
  std::string physical;
  EXPECT_EQ(m_pManager->CheckDirPath(1, "", true, &physical, false, nullptr), kPathUsable);
  EXPECT_EQ(physical, m_strHome);
  EXPECT_EQ(m_pManager->CheckDirPath(1, "", false, &physical, false, nullptr), kPathDirNotFound);
  EXPECT_EQ(m_pManager->CheckDirPath(1, "/", false, &physical, false, nullptr), kPathDirNotFound);
  // A directory path that names a file is accepted; a path through a file is not.
  EXPECT_EQ(Dir("/report.txt"), m_strHome + "/report.txt");
  EXPECT_EQ(Dir("/report.txt/x"), "");
  EXPECT_EQ(FileCheck("/report.txt/x", true, &physical), kPathFileNotFound);
  // A new file below a file passes the check but cannot be created.
  EXPECT_EQ(FileCheck("/report.txt/x", false, &physical), kPathUsable);
  EXPECT_EQ(m_pTransfer->RecvFileReady(1, physical), 0);
  EXPECT_EQ(FileCheck("", false, &physical), kPathFileNotFound);
}

TEST_F(DirectoryManagerTest, FilePathsSplitAtTheirLastSlash) {
  std::string physical;
  m_pManager->SetCurrentDir("/team/docs");
  EXPECT_EQ(FileCheck("plan.txt", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/Team/Docs/Plan.TXT");
  EXPECT_EQ(FileCheck("/report.txt", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/report.txt");
  m_pManager->SetCurrentDir("/team");
  EXPECT_EQ(FileCheck("docs/PLAN.txt", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/Team/Docs/Plan.TXT");
  // A new name keeps the client's case.
  EXPECT_EQ(FileCheck("docs/New.txt", false, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/Team/Docs/New.txt");
  EXPECT_EQ(FileCheck("docs/New.txt", true, &physical), kPathFileNotFound);
  EXPECT_EQ(FileCheck("docs", true, &physical), kPathFileNotFound);  // a directory
  EXPECT_EQ(FileCheck("missing/New.txt", false, &physical), kPathFileNotFound);
}

// With folders whose names differ only in case side by side, as another
// program may make them, the current directory stays the folder entered
// although replies show it in lower case.
TEST_F(DirectoryManagerTest, TheCurrentDirectoryStaysTheFolderEntered) {
  m_tree.MakeDir("home/Reports/Only");
  m_tree.MakeDir("home/reports/Lower");
  m_tree.WriteFile("home/Reports/upper.txt", "U");
  struct Case {
    const char* enter;     // made the current directory
    const char* shown;     // the current directory as replies show it
    const char* path;      // relative to it
    const char* physical;  // where that leads below the home; "" when not found
  } cases[] = {
      {"/Reports", "/reports", "Only", "/Reports/Only"},
      {"/Reports", "/reports", "Lower", ""},
      {"/reports", "/reports", "Lower", "/reports/Lower"},
      {"/reports", "/reports", "Only", ""},
      {"/Reports/Only", "/reports/only", "..", "/Reports"},
      {"/Reports/Only", "/reports/only", "../../reports/lower", "/reports/Lower"},
      {"/REPORTS", "/reports", "only", "/Reports/Only"},  // the smallest name in byte order
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.enter) + " then " + k.path);
    const std::string entered = Dir(k.enter);
    ASSERT_NE(entered, "");
    m_pManager->ChangeCurrentDir(entered);
    EXPECT_EQ(m_pManager->GetCurrentDir(), k.shown);
    EXPECT_EQ(Dir(k.path), *k.physical ? m_strHome + k.physical : "");
    // The login checks the current directory again by this form.
    EXPECT_EQ(Dir(m_pManager->GetCurrentDirOnDisk()), entered);
  }

  std::string physical;
  m_pManager->ChangeCurrentDir(Dir("/Reports/Only"));
  EXPECT_EQ(FileCheck("../upper.txt", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/Reports/upper.txt");
  m_pManager->ChangeCurrentDir(Dir("/Reports"));
  EXPECT_EQ(FileCheck("UPPER.TXT", true, &physical), kPathUsable);
  EXPECT_EQ(physical, m_strHome + "/Reports/upper.txt");
  m_pManager->ChangeCurrentDir(Dir("/reports"));
  EXPECT_EQ(FileCheck("upper.txt", true, &physical), kPathFileNotFound);
  m_pManager->SetCurrentDir("/");
  EXPECT_EQ(m_pManager->GetCurrentDirOnDisk(), "/");
  EXPECT_EQ(FileCheck("Reports/upper.txt", true, &physical), kPathUsable);
}

TEST_F(DirectoryManagerTest, LinksInsideTheHomeAreNeverFollowed) {
  std::string physical;
  for (const char* path : {"/link", "link", "/LINK/", "/link/..", "/team/secret.txt"}) {
    EXPECT_EQ(m_pManager->GetRealPath(std::string("/") + path, &physical), 0) << path;
  }
  EXPECT_EQ(Dir("/link"), "");
  EXPECT_EQ(FileCheck("/link/secret.txt", true, &physical), kPathFileNotFound);
  EXPECT_EQ(FileCheck("/link/new.txt", false, &physical), kPathFileNotFound);
  EXPECT_EQ(FileCheck("/team/secret.txt", true, &physical), kPathFileNotFound);
  // Even a preparation handed a physical path through the link opens nothing.
  EXPECT_EQ(m_pTransfer->SendFileReady(m_strHome + "/link/secret.txt"), 0);
  EXPECT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/link/new.txt"), 0);
  EXPECT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/Team/secret.txt"), 0);
  EXPECT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/Team/secret.txt"), 0);
  EXPECT_EQ(m_pTransfer->SendFileReady(m_strHome + "/../outside/secret.txt"), 0);
  EXPECT_FALSE(m_tree.Exists("outside/new.txt"));
  EXPECT_EQ(m_tree.ReadFile("outside/secret.txt"), "secret");
}

// A walk keeps few directories open, so a deep tree cannot use up the
// descriptors every session and connection shares.
TEST_F(DirectoryManagerTest, DeepPathsResolveWithinAFewOpenDirectories) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "/d";
  m_tree.MakeDir("home" + deep);
  std::string up;
  for (int i = 0; i < 299; ++i) up += "/..";
  EXPECT_EXIT(
      {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 100;
        setrlimit(RLIMIT_NOFILE, &limit);
        std::string physical;
        bool ok = m_pManager->GetRealPath(deep, &physical) == 1 &&
                  physical == m_strHome + deep &&
                  m_pManager->GetRealPath(deep + up + "/D", &physical) == 1 &&
                  physical == m_strHome + "/d/d" &&
                  m_pManager->GetRealPath(deep + up + "/x", &physical) == 0;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A walk holds the path it builds once, not once for every level: what a
// long path costs grows with its length, not with its length times its depth.
TEST_F(DirectoryManagerTest, ALongPathCostsMemoryInProportionToItsLength) {
  constexpr size_t kNames = 15000;
  constexpr size_t kBytesPerName = 128;  // a copy of the path per level costs ~15,000
  std::string missing;
  std::string up;
  for (size_t i = 0; i < kNames; ++i) {
    missing += "/x";
    up += "/..";
  }
  std::string physical;
  ResetPeakAllocation();
  EXPECT_EQ(m_pManager->CheckDirPath(1, missing, true, &physical, false, nullptr),
            kPathDirNotFound);
  EXPECT_LT(PeakAllocationSinceReset(), kNames * kBytesPerName);

  ResetPeakAllocation();
  EXPECT_EQ(m_pManager->GetRealPath(missing, &physical), 0);
  EXPECT_LT(PeakAllocationSinceReset(), kNames * kBytesPerName);
  EXPECT_EQ(physical, m_strHome + missing);

  // Climbing back out leaves the names on disk of what follows.
  ResetPeakAllocation();
  EXPECT_EQ(m_pManager->GetRealPath(missing + up + "/team/docs", &physical), 0);
  EXPECT_LT(PeakAllocationSinceReset(), 2 * kNames * kBytesPerName);
  EXPECT_EQ(physical, m_strHome + "/Team/Docs");
  EXPECT_EQ(m_pManager->GetRealPath("/team/docs" + missing + up, &physical), 0);
  EXPECT_EQ(physical, m_strHome + "/Team/Docs");
}

TEST_F(DirectoryManagerTest, DownloadStartsAtTheRestartOffsetOnce) {
  const std::string report = m_strHome + "/report.txt";
  m_pTransfer->SetRestartOffset(4);
  ASSERT_EQ(m_pTransfer->SendFileReady(report), 1);
  EXPECT_EQ(Files().size(), 10u);
  EXPECT_EQ(Files().position(), 4u);
  EXPECT_EQ(Files().remaining(), 6u);
  char buf[16];
  size_t got = 0;
  ASSERT_EQ(Files().file()->Read(buf, sizeof(buf), &got), kFsSuccess);
  EXPECT_EQ(std::string(buf, got), "456789");

  // The offset is used up: the next download starts at the beginning.
  ASSERT_EQ(m_pTransfer->SendFileReady(report), 1);
  EXPECT_EQ(Files().position(), 0u);
  Files().Advance(10);
  EXPECT_EQ(Files().remaining(), 0u);
  m_pTransfer->Close();
  EXPECT_EQ(Files().file(), nullptr);
  EXPECT_EQ(Files().size(), 0u);
  EXPECT_EQ(Files().position(), 0u);
  EXPECT_EQ(Files().remaining(), 0u);
}

TEST_F(DirectoryManagerTest, AppendCreatesOrContinuesAfterTheEnd) {
  m_pTransfer->SetRestartOffset(3);
  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/fresh.txt"), 1);
  EXPECT_EQ(Files().size(), 0u);
  EXPECT_EQ(Files().path(), m_strHome + "/fresh.txt");
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  EXPECT_FALSE(m_tree.Exists("home/fresh.txt"));  // not before it is whole
  ASSERT_EQ(Files().CompleteUpload(), kFsSuccess);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/fresh.txt"), "");
  // The append used the restart offset up: a download starts at 0.
  ASSERT_EQ(m_pTransfer->SendFileReady(m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().position(), 0u);
  m_pTransfer->Close();

  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().size(), 10u);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("ab", 2), kFsSuccess);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789");
  ASSERT_EQ(Files().CompleteUpload(), kFsSuccess);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789ab");

  m_pTransfer->SetRestartOffset(7);
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().size(), 0u);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789ab");
  // STOR left the offset to the next download, which uses it up.
  ASSERT_EQ(m_pTransfer->SendFileReady(m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().position(), 7u);
  m_pTransfer->Close();
  ASSERT_EQ(m_pTransfer->SendFileReady(m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().position(), 0u);
  m_pTransfer->Close();
}

// An upload is written beside its target and replaces it only when whole:
// one that never starts, or is cut short, leaves the file as it was.
TEST_F(DirectoryManagerTest, AnUploadReplacesTheFileOnlyWhenWhole) {
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/report.txt"), 1);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789");

  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/report.txt"), 1);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("new", 3), kFsSuccess);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);  // a second call keeps what was written
  ASSERT_EQ(Files().file()->Write("er", 2), kFsSuccess);
  m_pTransfer->Close();  // cut short
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789");

  // A new upload of the name by the member starts afresh.
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/report.txt"), 1);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("newer", 5), kFsSuccess);
  ASSERT_EQ(Files().CompleteUpload(), kFsSuccess);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "newer");

  m_pFs->SetError(FsOp::kWrite, kFsDiskFull);
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/report.txt"), 1);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  EXPECT_EQ(Files().file()->Write("x", 1), kFsDiskFull);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "newer");
  m_pFs->SetError(FsOp::kWrite, 0);

  // A rename that fails leaves the file, and reports it.
  m_pFs->SetError(FsOp::kRename, kFsAccessDenied);
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/report.txt"), 1);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("lost", 4), kFsSuccess);
  EXPECT_EQ(Files().CompleteUpload(), kFsAccessDenied);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "newer");
  m_pFs->SetError(FsOp::kRename, 0);

  // The hidden file keeps the name's case as the client gave it until it
  // replaces the file; the file keeps its own name.
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/Team/Docs/PLAN.txt"), 1);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("again", 5), kFsSuccess);
  ASSERT_EQ(Files().CompleteUpload(), kFsSuccess);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/Team/Docs/Plan.TXT"), "again");
}

// What the member's upload of a name left when cut short is continued by
// the member's append of it; anyone else's append starts from the file.
TEST_F(DirectoryManagerTest, AnAppendContinuesTheMembersPendingUpload) {
  CutUpload(m_pTransfer.get(), 1, "/report.txt", "abc");

  Transfer other;
  ASSERT_EQ(other.AppendFileReady(2, m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files(&other).size(), 10u);
  ASSERT_EQ(Files(&other).BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files(&other).file()->Write("X", 1), kFsSuccess);
  ASSERT_EQ(Files(&other).CompleteUpload(), kFsSuccess);
  other.Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789X");

  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/REPORT.txt"), 1);
  EXPECT_EQ(Files().size(), 3u);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("def", 3), kFsSuccess);
  ASSERT_EQ(Files().CompleteUpload(), kFsSuccess);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "abcdef");

  // Once whole it is no longer pending: the next append starts from the file.
  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().size(), 6u);
  m_pTransfer->Close();
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "abcdef");
}

// The hidden file of an upload is never reached by a client's path, in
// whatever case or through whatever folding the name is spelt, and no such
// name can be made.
TEST_F(DirectoryManagerTest, TheHiddenFilesOfUploadsAreNeverReached) {
  CutUpload(m_pTransfer.get(), 1, "/report.txt", "");
  const std::string hidden = UploadFilePath(1, m_strHome + "/report.txt");
  const std::string name = hidden.substr(hidden.rfind('/') + 1);
  ASSERT_TRUE(m_tree.Exists("home/" + name));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string long_s = name;  // U+017F LATIN SMALL LETTER LONG S folds to "s"
  long_s.replace(long_s.find('S'), 1, "\xC5\xBF");
  std::string physical;
  for (const std::string& spelling : {name, upper, long_s, name + "x"}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(IsReservedName(spelling));
    EXPECT_EQ(FileCheck("/" + spelling, true, &physical), kPathFileNotFound);
    EXPECT_EQ(FileCheck("/" + spelling, false, &physical), kPathFileNotFound);
    EXPECT_EQ(FileCheck("Team/" + spelling, false, &physical), kPathFileNotFound);
    EXPECT_EQ(m_pManager->GetRealPath("/" + spelling, &physical), 0);
    EXPECT_EQ(Dir("/" + spelling + "/x"), "");
  }
  EXPECT_FALSE(IsReservedName("{#STROVA}.1.x"));
  EXPECT_FALSE(IsReservedName(".hidden"));
}

// The hourly job removes what was cut short and left longer than the
// setting, logs it, and leaves what is younger or being written.
TEST_F(DirectoryManagerTest, TheHourlyJobRemovesOldPendingUploads) {
  PendingUploads& pending = PendingUploads::Global();
  pending.SetMaxAgeHours(24);
  CutUpload(m_pTransfer.get(), 1, "/report.txt", "part");
  Transfer other;
  CutUpload(&other, 2, "/Team/Docs/Plan.TXT", "part");
  const std::string old_one = UploadFilePath(1, m_strHome + "/report.txt");
  const std::string young_one = UploadFilePath(2, m_strHome + "/Team/Docs/Plan.TXT");
  const time_t now = time(nullptr);
  // Last written 25 hours ago.
  struct timespec times[2] = {{now - 25 * 3600, 0}, {now - 25 * 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_one.c_str(), times, 0), 0);
  // One being continued is left, however old.
  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/report.txt"), 1);
  ASSERT_EQ(Files().size(), 4u);
  ASSERT_EQ(utimensat(AT_FDCWD, old_one.c_str(), times, 0), 0);
  EXPECT_EQ(pending.RemoveExpired(now), 0);
  m_pTransfer->Close();

  EXPECT_EQ(pending.RemoveExpired(now), 1);
  EXPECT_EQ(access(old_one.c_str(), F_OK), -1);
  EXPECT_EQ(access(young_one.c_str(), F_OK), 0);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "0123456789");
  // Without its pending upload the member's append starts from the file.
  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/report.txt"), 1);
  EXPECT_EQ(Files().size(), 10u);
  m_pTransfer->Close();

  // A setting of 0 hours keeps nothing past the next run, even one whose
  // time stamp the file system set a moment past the run's clock (its clock
  // may be finer than the second the run reads).
  pending.SetMaxAgeHours(0);
  struct timespec ahead[2] = {{now + 1, 0}, {now + 1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, young_one.c_str(), ahead, 0), 0);
  EXPECT_EQ(pending.RemoveExpired(now), 1);
  EXPECT_EQ(access(young_one.c_str(), F_OK), -1);
  pending.SetMaxAgeHours(24);
  EXPECT_EQ(m_tree.ReadFile("home/Team/Docs/Plan.TXT"), "plan");
}

// A folder renamed with a pending upload below it takes the upload along:
// the member continues it under the new path, and the job still finds it.
TEST_F(DirectoryManagerTest, APendingUploadMovesWithItsFolder) {
  CutUpload(m_pTransfer.get(), 1, "/Team/Docs/Plan.TXT", "partial");
  ASSERT_EQ(GetHomeFileSystem()->Rename(m_strHome + "/Team", m_strHome + "/Moved"), kFsSuccess);
  PendingUploads::Global().MoveFolder(m_strHome + "/Team", m_strHome + "/Moved");

  ASSERT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/Moved/Docs/Plan.TXT"), 1);
  EXPECT_EQ(Files().size(), 7u);  // not the file's 4
  m_pTransfer->Close();
  PendingUploads::Global().SetMaxAgeHours(0);
  EXPECT_EQ(PendingUploads::Global().RemoveExpired(time(nullptr)), 1);
  PendingUploads::Global().SetMaxAgeHours(24);
  EXPECT_EQ(m_tree.ReadFile("home/Moved/Docs/Plan.TXT"), "plan");
}

TEST_F(DirectoryManagerTest, APreparationThatCannotOpenFails) {
  m_pFs->SetError(FsOp::kOpenFile, kFsAccessDenied);
  EXPECT_EQ(m_pTransfer->SendFileReady(m_strHome + "/report.txt"), 0);
  EXPECT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/new.txt"), 0);
  EXPECT_EQ(m_pTransfer->AppendFileReady(1, m_strHome + "/report.txt"), 0);
  EXPECT_EQ(Files().file(), nullptr);
  m_pFs->SetError(FsOp::kOpenFile, 0);
  EXPECT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/bad:name.txt"), 0);
  EXPECT_FALSE(m_tree.Exists("home/bad:name.txt"));
}

// Another session's upload holds its file from its preparation until it is
// closed: a second upload or append, or a download, is refused as busy and
// leaves the file alone; downloads share a file. A preparation that fails
// holds nothing.
TEST_F(DirectoryManagerTest, AFileInAnotherTransferIsBusy) {
  Transfer other;
  const std::string report = m_strHome + "/report.txt";
  ASSERT_EQ(m_pTransfer->RecvFileReady(1, report), kFilePrepared);
  EXPECT_EQ(other.RecvFileReady(2, report), kFileBusy);
  EXPECT_EQ(other.AppendFileReady(2, m_strHome + "/REPORT.txt"), kFileBusy);
  EXPECT_EQ(other.SendFileReady(report), kFileBusy);
  EXPECT_EQ(Files(&other).file(), nullptr);
  ASSERT_EQ(Files().BeginUpload(), kFsSuccess);
  ASSERT_EQ(Files().file()->Write("up", 2), kFsSuccess);
  EXPECT_EQ(other.RecvFileReady(2, report), kFileBusy);
  ASSERT_EQ(Files().CompleteUpload(), kFsSuccess);
  EXPECT_EQ(m_tree.ReadFile("home/report.txt"), "up");
  m_pTransfer->Close();

  ASSERT_EQ(m_pTransfer->SendFileReady(report), kFilePrepared);
  ASSERT_EQ(other.SendFileReady(report), kFilePrepared);
  EXPECT_EQ(Transfer().RecvFileReady(3, report), kFileBusy);
  other.Close();
  // The next preparation lets go of the last file.
  ASSERT_EQ(m_pTransfer->SendFileReady(m_strHome + "/Team/Docs/Plan.TXT"), kFilePrepared);
  ASSERT_EQ(other.AppendFileReady(2, report), kFilePrepared);
  EXPECT_TRUE(IsTransferFileBusy(m_strHome + "/Team"));

  m_pFs->SetError(FsOp::kOpenFile, kFsAccessDenied);
  EXPECT_EQ(m_pTransfer->RecvFileReady(1, m_strHome + "/new.txt"), kFileNotPrepared);
  m_pFs->SetError(FsOp::kOpenFile, 0);
  EXPECT_FALSE(IsTransferFileBusy(m_strHome + "/Team"));
  EXPECT_FALSE(IsTransferFileBusy(m_strHome + "/new.txt"));
}

TEST_F(DirectoryManagerTest, AMissingHomeDirectoryFindsNothing) {
  SetHomeFileSystem(NewPosixFileSystem(m_tree.path() + "/nowhere/"));
  std::string physical;
  EXPECT_EQ(m_pManager->GetRealPath("/", &physical), 0);
  EXPECT_EQ(Dir(""), "");
  EXPECT_EQ(FileCheck("/report.txt", false, &physical), kPathFileNotFound);
}

TEST(HomeDirectoryTest, DefaultsBelowTheUsersFolder) {
  EXPECT_EQ(DefaultHomeDirectory("/home/svc"), "/home/svc/Strova Files/");
  EXPECT_EQ(DefaultHomeDirectory("/home/svc/"), "/home/svc/Strova Files/");
  EXPECT_EQ(DefaultHomeDirectory(""), "/Strova Files/");
}

// The home directory is filled once per process, so each case runs in a
// freshly started child.
TEST(HomeDirectoryTest, ComesFromTheRegistryOrIsCreatedAndWrittenBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestTree tree;
  tree.MakeDir("instance");
  tree.MakeDir("user");
  tree.MakeDir("served");
  setenv("STROVA2D_INSTANCE", (tree.path() + "/instance").c_str(), 1);
  setenv("HOME", (tree.path() + "/user").c_str(), 1);
  const std::string reg = tree.path() + "/instance/registry.reg";
  setenv("STROVA2D_REGISTRY", reg.c_str(), 1);
  const std::string header =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n";

  tree.WriteFile("instance/registry.reg",
                 header + "\"Home Directory\"=\"" + tree.path() + "/served\"\r\n");
  EXPECT_EXIT(
      {
        InitInstanceDirectory("");
        CDirectoryManager manager;
        bool ok = manager.GetHomeDirectory() == tree.path() + "/served";
        std::filesystem::remove_all(tree.path());
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  tree.WriteFile("instance/registry.reg", header);
  EXPECT_EXIT(
      {
        InitInstanceDirectory("");
        CDirectoryManager manager;
        const std::string expected = tree.path() + "/user/Strova Files/";
        bool ok = manager.GetHomeDirectory() == expected && tree.Exists("user/Strova Files") &&
                  tree.ReadFile("instance/registry.reg").find("Strova Files/") != std::string::npos;
        std::filesystem::remove_all(tree.path());
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace strova

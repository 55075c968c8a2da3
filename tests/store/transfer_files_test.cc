#include "store/transfer_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/home_directory.h"
#include "tests/store/test_tree.h"

namespace strova {
namespace {

// Downloads share a file; an upload holds it alone, against downloads and
// other uploads; letting go makes it free again.
TEST(TransferFilesTest, DownloadsShareAndAnUploadHoldsAlone) {
  TransferFileHold first, second, upload;
  ASSERT_TRUE(first.Take("/home/a.txt", false));
  ASSERT_TRUE(second.Take("/home/a.txt", false));
  EXPECT_FALSE(upload.Take("/home/a.txt", true));
  EXPECT_FALSE(upload.held());
  first.Release();
  EXPECT_FALSE(upload.Take("/home/a.txt", true));  // one download is still there
  second.Release();
  ASSERT_TRUE(upload.Take("/home/a.txt", true));

  TransferFileHold other, download;
  EXPECT_FALSE(other.Take("/home/a.txt", true));
  EXPECT_FALSE(download.Take("/home/a.txt", false));
  EXPECT_TRUE(other.Take("/home/b.txt", true));  // another file is free
  upload.Release();
  EXPECT_TRUE(download.Take("/home/a.txt", false));
}

// One file in every spelling: case, doubled and trailing separators.
TEST(TransferFilesTest, SpellingsOfOneFileAreOneFile) {
  TransferFileHold upload, other;
  ASSERT_TRUE(upload.Take("/home/Team/Report.TXT", true));
  for (const char* path :
       {"/home/team/report.txt", "/home//Team/Report.TXT", "/HOME/TEAM/REPORT.TXT/"}) {
    EXPECT_FALSE(other.Take(path, false)) << path;
    EXPECT_TRUE(IsTransferFileBusy(path)) << path;
  }
}

// A folder is busy while anything below it, at any depth, is held; a folder
// whose name merely begins the same is not.
TEST(TransferFilesTest, AFolderIsBusyWhileAnythingBelowItIsHeld) {
  TransferFileHold hold;
  ASSERT_TRUE(hold.Take("/home/Team/Docs/plan.txt", false));
  const struct {
    const char* path;
    bool busy;
  } cases[] = {
      {"/home/Team/Docs/plan.txt", true}, {"/home/Team/Docs", true}, {"/home/team/", true},
      {"/home", true},                     {"/", true},                {"/home/Team/Doc", false},
      {"/home/Teamwork", false},           {"/home/Team/Docs/plan.txt.bak", false},
      {"/home/Team/Docs/plan", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTransferFileBusy(c.path), c.busy) << c.path;
  hold.Release();
  EXPECT_FALSE(IsTransferFileBusy("/home"));
}

// A hold lets go when destroyed or replaced, and moves with its owner.
TEST(TransferFilesTest, AHoldLetsGoWithItsOwner) {
  {
    TransferFileHold hold;
    ASSERT_TRUE(hold.Take("/home/x.bin", true));
    TransferFileHold moved = std::move(hold);
    EXPECT_FALSE(hold.held());
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(IsTransferFileBusy("/home/x.bin"));
  }
  EXPECT_FALSE(IsTransferFileBusy("/home/x.bin"));

  TransferFileHold hold;
  ASSERT_TRUE(hold.Take("/home/x.bin", true));
  ASSERT_TRUE(hold.Take("/home/y.bin", true));  // the first goes
  EXPECT_FALSE(IsTransferFileBusy("/home/x.bin"));
  hold = TransferFileHold();
  EXPECT_FALSE(IsTransferFileBusy("/home/y.bin"));
}

// Sessions take and let go from many threads: each upload of one file finds
// it free or held, never held twice, and every hold is let go in the end.
TEST(TransferFilesTest, OneUploadAtATimeUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> holders{0};
  std::atomic<bool> twice{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TransferFileHold hold;
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 3 == 0) {
          IsTransferFileBusy("/home/shared");
        } else if (hold.Take("/home/shared/file", true)) {
          if (holders.fetch_add(1) != 0) twice = true;
          holders.fetch_sub(1);
          hold.Release();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(twice.load());
  EXPECT_FALSE(IsTransferFileBusy("/home/shared"));
}

// A hold in another process serving the same home directory makes the file
// busy here as it would in that process: an upload refuses every other hold,
// downloads share; other files stay free, and the end of the other process
// frees the file. Spellings are one file across processes too.
TEST(TransferFilesTest, HoldsOfAnotherProcessOnTheSameTreeCount) {
  TestTree tree;
  tree.MakeDir("home");
  const std::string home = tree.path() + "/home";
  SetHomeFileSystem(NewPosixFileSystem(home));
  struct Case {
    bool other_exclusive;
    bool exclusive;
    bool busy;
  } cases[] = {{true, true, true}, {true, false, true}, {false, true, true}, {false, false, false}};
  for (const Case& c : cases) {
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TransferFileHold hold;
      char held = hold.Take(home + "/Team/Report.txt", c.other_exclusive) ? 'y' : 'n';
      char done;
      if (write(to_parent[1], &held, 1) != 1 || read(to_child[0], &done, 1) != 1) _exit(2);
      _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(to_parent[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    TransferFileHold hold;
    EXPECT_EQ(hold.Take(home + "//team/REPORT.TXT", c.exclusive), !c.busy) << c.other_exclusive;
    EXPECT_EQ(hold.held(), !c.busy);
    EXPECT_TRUE(hold.Take(home + "/Team/Other.txt", true));
    hold.Release();
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(hold.Take(home + "/Team/Report.txt", true));
    hold.Release();
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
  }
}

// Whether a hold of path, taken in a forked child, is granted there.
bool TakenInAnotherProcess(const std::string& path, bool exclusive) {
  int to_parent[2];
  if (pipe(to_parent) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    TransferFileHold hold;
    const char held = hold.Take(path, exclusive) ? 'y' : 'n';
    _exit(write(to_parent[1], &held, 1) == 1 ? 0 : 2);
  }
  char held = 0;
  const bool read_one = child > 0 && read(to_parent[0], &held, 1) == 1;
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  close(to_parent[0]);
  close(to_parent[1]);
  return read_one && held == 'y';
}

// The descriptors of this process open on path.
int DescriptorsOn(const std::string& path) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == path) ++count;
  }
  return count;
}

// The holds of a process share one opening of the lock file, and a byte it
// locks for several holds stays locked for the other processes until the
// last of them lets go.
TEST(TransferFilesTest, TheHoldsOfAProcessShareOneOpeningOfTheLockFile) {
  TestTree tree;
  tree.MakeDir("home");
  const std::string home = tree.path() + "/home";
  SetHomeFileSystem(NewPosixFileSystem(home));
  const std::string report = home + "/Team/Report.txt";
  TransferFileHold first, second, upload;
  ASSERT_TRUE(first.Take(report, false));
  ASSERT_TRUE(second.Take(report, false));
  ASSERT_TRUE(upload.Take(home + "/Team/Other.txt", true));
  EXPECT_EQ(DescriptorsOn(TransferLockFilePath(home)), 1);

  first.Release();
  EXPECT_FALSE(TakenInAnotherProcess(report, true));  // one download still stands
  EXPECT_TRUE(TakenInAnotherProcess(report, false));
  second.Release();
  EXPECT_TRUE(TakenInAnotherProcess(report, true));
  EXPECT_FALSE(TakenInAnotherProcess(home + "/team/other.txt", false));
  upload.Release();
  EXPECT_TRUE(TakenInAnotherProcess(home + "/Team/Other.txt", true));
  // A hold taken again after all were let go stands on the same opening.
  ASSERT_TRUE(first.Take(report, true));
  EXPECT_FALSE(TakenInAnotherProcess(report, false));
  EXPECT_EQ(DescriptorsOn(TransferLockFilePath(home)), 1);
}

}  // namespace
}  // namespace strova

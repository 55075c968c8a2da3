// The group map with a loader that stands in for the database: the ancestor
// walk, the exchange of whole maps, coalesced reloads and the version check.
#include "db/group_map.h"
#include "db/group_version_poll.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <fstream>

namespace strova {
namespace {

using std::chrono::milliseconds;

void AddGroup(GroupMap* groups, int32_t key, int32_t parent) {
  auto info = std::make_shared<GroupInfo>();
  info->nGroupKey = key;
  info->nParentKey = parent;
  (*groups)[key] = info;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "group_map_XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    unlink((path_ + "/ServerInfo.ini").c_str());
    rmdir(path_.c_str());
  }
  std::string ServerInfo() const { return path_ + "/ServerInfo.ini"; }
  void WriteServerInfo(const std::string& text) const { std::ofstream(ServerInfo()) << text; }

 private:
  std::string path_;
};

// A loader whose runs can be held at a gate, counted and told to fail.
class FakeLoader {
 public:
  GroupMapManager::Loader Get() {
    return [this](GroupMap* groups) {
      std::unique_lock<std::mutex> guard(lock_);
      ++started_;
      starts_.push_back(std::chrono::steady_clock::now());
      changed_.notify_all();
      changed_.wait(guard, [this] { return open_; });
      for (auto [key, parent] : rows_) AddGroup(groups, key, parent);
      return !fail_;
    };
  }
  void SetRows(std::vector<std::pair<int32_t, int32_t>> rows, bool fail = false) {
    std::lock_guard<std::mutex> guard(lock_);
    rows_ = std::move(rows);
    fail_ = fail;
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitStarted(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return started_ >= count; });
  }
  int started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }
  std::vector<std::chrono::steady_clock::time_point> starts() {
    std::lock_guard<std::mutex> guard(lock_);
    return starts_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<int32_t, int32_t>> rows_;
  bool fail_ = false;
  bool open_ = true;
  int started_ = 0;
  std::vector<std::chrono::steady_clock::time_point> starts_;
};

std::set<int32_t> Walk(const GroupMapManager& manager, std::initializer_list<int32_t> starts) {
  std::set<int32_t> keys;
  for (int32_t start : starts) manager.GetAncestorGroupKeys(&keys, start);
  return keys;
}

TEST(GroupMap, AncestorWalkEndsAtRootMissingKeyAndCycle) {
  TempDir dir;
  FakeLoader loader;
  // 1 is the root (parent -1); 2 and 3 below it; 4 below 3; 10 names a group
  // that is not loaded; 20 and 21 point at each other; 30 at itself.
  loader.SetRows({{1, -1}, {2, 1}, {3, 1}, {4, 3}, {10, 99}, {11, 10}, {20, 21}, {21, 20}, {30, 30}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));

  EXPECT_EQ((std::set<int32_t>{4, 3, 1}), Walk(manager, {4}));
  EXPECT_EQ((std::set<int32_t>{1, 2, 3, 4}), Walk(manager, {4, 2}));
  EXPECT_EQ((std::set<int32_t>{11, 10}), Walk(manager, {11}));
  EXPECT_EQ((std::set<int32_t>{20, 21}), Walk(manager, {20}));
  EXPECT_EQ((std::set<int32_t>{30}), Walk(manager, {30}));
  EXPECT_EQ((std::set<int32_t>{}), Walk(manager, {99, -1}));  // not loaded (a guest group), negative
  // Keys already in the set are kept, and the walk still goes up past them.
  std::set<int32_t> keys = {3};
  manager.GetAncestorGroupKeys(&keys, 4);
  EXPECT_EQ((std::set<int32_t>{1, 3, 4}), keys);
}

TEST(GroupMap, FailedLoadKeepsThePreviousMapAndVersion) {
  TempDir dir;
  dir.WriteServerInfo("[GroupInfo]\r\nVersion=3\r\n");
  FakeLoader loader;
  loader.SetRows({{1, -1}, {2, 1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  EXPECT_EQ(0u, manager.Groups()->size());
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(2u, manager.Groups()->size());
  EXPECT_EQ(3u, manager.LoadedGroupVersion());

  dir.WriteServerInfo("[GroupInfo]\r\nVersion=4\r\n");
  loader.SetRows({{1, -1}}, /*fail=*/true);
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(2u, manager.Groups()->size());
  EXPECT_EQ(3u, manager.LoadedGroupVersion());

  // A load that succeeds with no rows does empty the map.
  loader.SetRows({});
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(0u, manager.Groups()->size());
  EXPECT_EQ(4u, manager.LoadedGroupVersion());
}

TEST(GroupMap, ReadersSeeTheOldMapWhileALoadRuns) {
  TempDir dir;
  FakeLoader loader;
  loader.SetRows({{1, -1}, {2, 1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));

  loader.Hold();
  loader.SetRows({{5, -1}});
  manager.Reload();
  loader.WaitStarted(2);
  EXPECT_FALSE(manager.WaitReady(milliseconds(20)));  // the load is held: the wait gives up
  EXPECT_EQ((std::set<int32_t>{1, 2}), Walk(manager, {2}));
  loader.Release();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ((std::set<int32_t>{5}), Walk(manager, {5, 2}));
}

TEST(GroupMap, ReloadsDuringALoadAreFoldedIntoOneMore) {
  TempDir dir;
  FakeLoader loader;
  loader.SetRows({{1, -1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  loader.Hold();
  manager.Reload();
  loader.WaitStarted(1);
  for (int i = 0; i < 100; ++i) manager.Reload();
  loader.Release();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(2, loader.started());
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(3, loader.started());
}

TEST(GroupMap, VersionCheckReloadsOnlyWhenTheFileVersionGrows) {
  TempDir dir;
  FakeLoader loader;
  loader.SetRows({{1, -1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  // No ServerInfo.ini: version 0, never greater than the loaded 0.
  EXPECT_FALSE(manager.CheckGroupVersion());
  dir.WriteServerInfo("[ServerInfo]\r\nUseStrova=1\r\n");
  EXPECT_FALSE(manager.CheckGroupVersion());
  EXPECT_EQ(0, loader.started());

  dir.WriteServerInfo("[GroupInfo]\r\nVersion=7\r\n");
  EXPECT_TRUE(manager.CheckGroupVersion());
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(7u, manager.LoadedGroupVersion());
  EXPECT_FALSE(manager.CheckGroupVersion());

  // Compared as unsigned: -1 is the largest version.
  dir.WriteServerInfo("[groupinfo]\r\nversion=-1\r\n");
  EXPECT_TRUE(manager.CheckGroupVersion());
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(0xFFFFFFFFu, manager.LoadedGroupVersion());
  EXPECT_FALSE(manager.CheckGroupVersion());
  EXPECT_EQ(2, loader.started());
}

// Calls `start` until it starts a load (a retry waits out kLoadInterval
// after the failed try) and waits for that load.
void UntilALoadStarts(GroupMapManager* manager, const std::function<bool()>& start) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!start()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(manager->WaitReady(milliseconds(60000)));
}

TEST(GroupMap, AFailedStartIsTriedAgain) {
  TempDir dir;  // no ServerInfo.ini: the version never grows
  struct Case {
    const char* what;
    std::function<bool(GroupMapManager*)> start;
  } cases[] = {
      {"by the version check", [](GroupMapManager* m) { return m->CheckGroupVersion(); }},
      {"by an authority check", [](GroupMapManager* m) { return m->RetryFailedLoad(); }},
  };
  for (const Case& c : cases) {
    FakeLoader loader;
    loader.SetRows({{1, -1}}, /*fail=*/true);
    GroupMapManager manager(loader.Get(), dir.ServerInfo());
    EXPECT_FALSE(manager.RetryFailedLoad()) << c.what;  // nothing has failed yet
    manager.Reload();
    ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
    EXPECT_FALSE(manager.HasLoaded()) << c.what;

    loader.SetRows({{1, -1}, {2, 1}});
    UntilALoadStarts(&manager, [&] { return c.start(&manager); });
    EXPECT_TRUE(manager.HasLoaded()) << c.what;
    EXPECT_EQ((std::set<int32_t>{1, 2}), Walk(manager, {2})) << c.what;
    // Loaded: neither tries again.
    EXPECT_FALSE(manager.RetryFailedLoad()) << c.what;
    EXPECT_FALSE(manager.CheckGroupVersion()) << c.what;
  }
}

TEST(GroupMap, TriesOfAFailedLoadStartAtMostOnceASecond) {
  TempDir dir;
  FakeLoader loader;
  loader.SetRows({}, /*fail=*/true);
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  auto previous = std::chrono::steady_clock::now();  // before the last load started
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  for (int tries = 0; tries < 2; ++tries) {
    auto before = previous;
    UntilALoadStarts(&manager, [&] {
      before = std::chrono::steady_clock::now();
      return manager.RetryFailedLoad() || manager.CheckGroupVersion();
    });
    EXPECT_GE(std::chrono::steady_clock::now() - previous, GroupMapManager::kLoadInterval);
    previous = before;
  }
}

TEST(GroupMap, AReloadFloodCostsAtMostOneLoadASecond) {
  TempDir dir;
  FakeLoader loader;
  loader.SetRows({{1, -1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < end) {
    manager.Reload();
    std::this_thread::sleep_for(milliseconds(1));
  }
  // The last request is not lost: it is served by the next load.
  loader.SetRows({{7, -1}});
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ((std::set<int32_t>{7}), Walk(manager, {7, 1}));
  // The loader sees each start a little after the manager took its time, so
  // the gaps are checked with room to spare; a flood without the interval
  // starts its loads a few microseconds apart.
  const auto starts = loader.starts();
  ASSERT_GE(starts.size(), 2u);
  for (size_t i = 1; i < starts.size(); ++i) {
    EXPECT_GE(starts[i] - starts[i - 1], GroupMapManager::kLoadInterval / 2) << i;
  }
}

// The database's version as a test holds it: read and raised by the manager,
// changed by "another instance", and made unreadable.
class FakeSharedVersion {
 public:
  GroupMapManager::SharedVersion Get() {
    return {[this](int32_t* version) {
              std::lock_guard<std::mutex> guard(lock_);
              *version = version_;
              ++reads_;
              read_.notify_all();
              return readable_;
            },
            [this] {
              std::lock_guard<std::mutex> guard(lock_);
              ++version_;
              ++raised_;
              return readable_;
            }};
  }
  void Set(int32_t version, bool readable = true) {
    std::lock_guard<std::mutex> guard(lock_);
    version_ = version;
    readable_ = readable;
  }
  int32_t version() {
    std::lock_guard<std::mutex> guard(lock_);
    return version_;
  }
  int raised() {
    std::lock_guard<std::mutex> guard(lock_);
    return raised_;
  }
  // Waits until `more` reads came after this call.
  void WaitReads(int more) {
    std::unique_lock<std::mutex> guard(lock_);
    const int until = reads_ + more;
    read_.wait(guard, [&] { return reads_ >= until; });
  }

 private:
  std::mutex lock_;
  std::condition_variable read_;
  int reads_ = 0;
  int32_t version_ = 0;
  bool readable_ = true;
  int raised_ = 0;
};

// A change of the shared version by another instance reloads; the version
// the last load read does not, nor does a failed load's. Until a load has
// read a version, any version reloads.
TEST(GroupMap, TheSharedVersionReloadsWhenItDiffersFromTheLoadedOne) {
  TempDir dir;
  FakeLoader loader;
  FakeSharedVersion shared;
  loader.SetRows({{1, -1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo(), shared.Get());
  bool reloaded = true;
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));  // no load has read one
  EXPECT_TRUE(reloaded);
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  EXPECT_FALSE(reloaded);

  shared.Set(5);
  loader.SetRows({{2, -1}});
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  EXPECT_TRUE(reloaded);
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ((std::set<int32_t>{2}), Walk(manager, {1, 2}));
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  EXPECT_FALSE(reloaded);
  shared.Set(3);  // not only a greater one: another database's, a restored one
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  EXPECT_TRUE(reloaded);
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));

  // A failed load keeps what the last good one read, so the next poll tries again.
  shared.Set(4);
  loader.SetRows({{2, -1}}, true);
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  EXPECT_TRUE(reloaded);
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(0, shared.raised());

  shared.Set(4, false);
  EXPECT_FALSE(manager.CheckSharedVersion(&reloaded));
  EXPECT_FALSE(reloaded);
  GroupMapManager alone(loader.Get(), dir.ServerInfo());
  EXPECT_FALSE(alone.CheckSharedVersion(&reloaded));
  EXPECT_FALSE(reloaded);
}

// RELOAD_GROUP_MAP raises the shared version before its load reads it, once
// for all the requests that one load serves, so that this instance's own
// poll finds nothing new and every other instance does.
TEST(GroupMap, AReloadEverywhereRaisesTheSharedVersionOncePerLoad) {
  TempDir dir;
  FakeLoader loader;
  FakeSharedVersion shared;
  loader.SetRows({{1, -1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo(), shared.Get());
  loader.Hold();
  manager.ReloadEverywhere();
  loader.WaitStarted(1);
  EXPECT_EQ(1, shared.raised());
  for (int i = 0; i < 50; ++i) manager.ReloadEverywhere();
  loader.Release();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(2, loader.started());
  EXPECT_EQ(2, shared.raised());
  EXPECT_EQ(2, shared.version());
  bool reloaded = true;
  EXPECT_TRUE(manager.CheckSharedVersion(&reloaded));
  EXPECT_FALSE(reloaded);
  manager.Reload();  // a reload from the ServerInfo.ini check raises nothing
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(2, shared.raised());
}

// A RELOAD_GROUP_MAP whose load has to wait for its turn (a load started
// less than kLoadInterval ago) raises the shared version at once, so that
// the other instances do not wait for this one's turn before their poll
// finds it; and it does so even when this instance stops before the turn.
TEST(GroupMap, AReloadEverywhereRaisesTheSharedVersionWithoutWaitingForItsLoadsTurn) {
  TempDir dir;
  FakeLoader loader;
  FakeSharedVersion shared;
  loader.SetRows({{1, -1}});
  {
    GroupMapManager manager(loader.Get(), dir.ServerInfo(), shared.Get());
    manager.Reload();
    ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
    manager.ReloadEverywhere();
  }  // stops the load that waits for its turn
  EXPECT_EQ(1, shared.raised());
}

// The poll reloads on its own when another instance changes the version,
// goes on after the version could not be read for a while, and stops.
TEST(GroupMap, ThePollReloadsOnAChangeOfTheSharedVersion) {
  TempDir dir;
  FakeLoader loader;
  FakeSharedVersion shared;
  loader.SetRows({{1, -1}});
  GroupMapManager manager(loader.Get(), dir.ServerInfo(), shared.Get());
  manager.Reload();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  GroupVersionPoll poll(&manager, milliseconds(5), milliseconds(20));
  ASSERT_TRUE(poll.Start());
  shared.Set(1);
  loader.WaitStarted(2);
  shared.Set(1, false);
  shared.WaitReads(2);  // a failed poll, and the retry after it
  shared.Set(2, true);
  loader.WaitStarted(3);
  poll.Stop();
  poll.Stop();
  ASSERT_TRUE(manager.WaitReady(milliseconds(60000)));
  EXPECT_EQ(3, loader.started());  // none without a change
}

TEST(GroupMap, StopEndsALoadThatWaitsForItsTurn) {
  TempDir dir;
  FakeLoader loader;
  auto manager = std::make_unique<GroupMapManager>(loader.Get(), dir.ServerInfo());
  manager->Reload();
  ASSERT_TRUE(manager->WaitReady(milliseconds(60000)));
  manager->Reload();  // waits out the interval after the first
  manager.reset();
  EXPECT_EQ(1, loader.started());
}

TEST(GroupMap, DestructionWaitsForARunningLoad) {
  TempDir dir;
  FakeLoader loader;
  auto manager = std::make_unique<GroupMapManager>(loader.Get(), dir.ServerInfo());
  loader.Hold();
  manager->Reload();
  loader.WaitStarted(1);
  std::thread release([&] { loader.Release(); });
  manager.reset();
  release.join();
  EXPECT_EQ(1, loader.started());
}

}  // namespace
}  // namespace strova

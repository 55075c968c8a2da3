// GroupMapManager: the group tree of CD_Group held in memory, so that a
// permission check can walk from a member's groups up to the root without a
// query per level. Loaded on a thread of its own at start, on RELOAD_GROUP_MAP
// and when the group version in ServerInfo.ini grows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "db/group_info.h"

namespace strova {

class GroupMapManager {
 public:
  // Fills an empty map from the database; returns true when the load succeeded.
  using Loader = std::function<bool(GroupMap*)>;

  // How long readers wait for a running load.
  static constexpr std::chrono::milliseconds kReadyWait{3000};
  // The shortest time between the starts of two loads.
  static constexpr std::chrono::milliseconds kLoadInterval{1000};

  // The process-wide instance. The first call creates it and starts its first
  // load without waiting for it; a later call made before any load succeeded
  // waits up to kReadyWait for a running load, and returns the instance
  // whether or not it finished. The instance loads through a CDBMaster built
  // from the settings and reads the group version from ServerInfo.ini of the
  // instance directory. Thread-safe.
  static GroupMapManager* GetInstance();

  // Waits for a load of the process-wide instance to end and refuses further
  // loads. For the end of the service run, before the database layer goes.
  static void Shutdown();

  // A manager that loads with `loader` and reads the group version from the
  // ini file `server_info_path`. Starts no load by itself.
  GroupMapManager(Loader loader, std::string server_info_path);
  // Waits for a running load to end.
  ~GroupMapManager();
  GroupMapManager(const GroupMapManager&) = delete;
  GroupMapManager& operator=(const GroupMapManager&) = delete;

  // Starts a load on a thread of its own and returns at once. A load builds a
  // new map and exchanges it for the old one only when it succeeded, so
  // readers never see a half-built map. Loads start at least kLoadInterval
  // apart, and at most one runs at a time: reloads asked while one runs or
  // waits for its start are folded into the next one.
  void Reload();

  // Waits up to `timeout` until no load runs. True when none runs.
  bool WaitReady(std::chrono::milliseconds timeout) const;

  // Adds `group_key` and every ancestor reached through the parent keys to
  // `keys`. The walk ends at a negative key, at a key the map does not hold,
  // and where the chain comes back to a key it has already passed.
  void GetAncestorGroupKeys(std::set<int32_t>* keys, int32_t group_key) const;

  // The loaded map as it is now; it never changes once handed out.
  std::shared_ptr<const GroupMap> Groups() const;

  // The ServerInfo.ini [GroupInfo] Version read after the last successful
  // load; 0 before one.
  uint32_t LoadedGroupVersion() const;

  // Whether any load has succeeded. Until one has, nobody can tell which
  // groups a member belongs to.
  bool HasLoaded() const;

  // Starts the load again when the last one failed, no load runs and the
  // last one started at least kLoadInterval ago. True when it started one.
  bool RetryFailedLoad();

  // The group version check of the one-minute timer: tries a failed load
  // again (RetryFailedLoad), and otherwise, when the Version in ServerInfo.ini
  // is greater than the loaded one (both unsigned), starts a reload. True
  // when it started a load.
  bool CheckGroupVersion();

 private:
  // Refuses further loads and waits for the running one to end.
  void Stop();
  // Starts the loader thread; m_lock is held and no load runs.
  void StartLoad();
  void LoadLoop();
  uint32_t ReadGroupVersion() const;

  const Loader m_loader;
  const std::string m_strServerInfoPath;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_ready;  // signalled when a load burst ends
  std::condition_variable m_wake;           // signalled when the manager stops
  std::shared_ptr<const GroupMap> m_pGroups;
  uint32_t m_nLoadedVersion = 0;
  bool m_bLoaded = false;      // a load has succeeded
  bool m_bLastFailed = false;  // the last load that ended failed
  std::chrono::steady_clock::time_point m_lastStart;  // of the last load
  bool m_bLoading = false;  // a loader thread runs
  bool m_bPending = false;  // a reload was asked after the running load started
  bool m_bStopped = false;
  std::thread m_loaderThread;
};

}  // namespace strova

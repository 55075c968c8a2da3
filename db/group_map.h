// GroupMapManager: the group tree of CD_Group held in memory, so that a
// permission check can walk from a member's groups up to the root without a
// query per level. Loaded on a thread of its own at start, on RELOAD_GROUP_MAP,
// when the group version in ServerInfo.ini grows, and when the group version
// that every instance on the database shares changes.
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

  // The group version every instance on one database shares: `read` reads
  // it (false when it cannot), `raise` raises it by one. Several instances
  // serving one tree from one database each hold a map; a change made
  // through any of them, or by the admin tool, raises the version, and each
  // instance polls it (CheckSharedVersion) and reloads when it differs from
  // the one its last load read.
  struct SharedVersion {
    std::function<bool(int32_t*)> read;
    std::function<bool()> raise;
  };

  // How long readers wait for a running load.
  static constexpr std::chrono::milliseconds kReadyWait{3000};
  // The shortest time between the starts of two loads.
  static constexpr std::chrono::milliseconds kLoadInterval{1000};

  // The process-wide instance. The first call creates it and starts its first
  // load without waiting for it; a later call made before any load succeeded
  // waits up to kReadyWait for a running load, and returns the instance
  // whether or not it finished. The instance loads through a CDBMaster built
  // from the settings and reads the group version from ServerInfo.ini of the
  // instance directory, and shares the group version of the database
  // (CDBMaster::ReadGroupVersion, RaiseGroupVersion). Thread-safe.
  static GroupMapManager* GetInstance();

  // Waits for a load of the process-wide instance to end and refuses further
  // loads. For the end of the service run, before the database layer goes.
  static void Shutdown();

  // A manager that loads with `loader` and reads the group version from the
  // ini file `server_info_path`; with `shared` functions given, it also
  // shares the version of the database. Starts no load by itself.
  GroupMapManager(Loader loader, std::string server_info_path, SharedVersion shared = {});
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

  // RELOAD_GROUP_MAP: a reload (as Reload) whose load first raises the
  // shared version, so that the other instances on the database reload
  // too; the raise does not wait for the load's turn. Raises fold as reloads
  // do: at most one per load.
  void ReloadEverywhere();

  // The poll of the shared version: reads it, and starts a reload when it
  // differs from the one read by the last successful load (read before its
  // query, so a change committed after that query is seen by the next poll),
  // or when no load has read one. False when the version cannot be read or
  // none is shared; *reloaded tells whether a reload was started.
  bool CheckSharedVersion(bool* reloaded);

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
  // Raises the shared version when a RELOAD_GROUP_MAP asked for it; takes
  // m_lock held, through `guard`, and leaves it so.
  void RaiseIfAsked(std::unique_lock<std::mutex>* guard);
  uint32_t ReadGroupVersion() const;

  const Loader m_loader;
  const std::string m_strServerInfoPath;
  const SharedVersion m_shared;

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
  bool m_bRaise = false;    // the shared version is to be raised before the next load
  bool m_bSharedKnown = false;   // the last successful load read the shared version
  int32_t m_nSharedVersion = 0;  // what it read
  bool m_bRunReadShared = false;  // the running load has read the shared version
  int32_t m_nRunShared = 0;       // what it read
  bool m_bStopped = false;
  std::thread m_loaderThread;
};

}  // namespace strova

#include "db/group_map.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "db/db_master.h"
#include "db/db_metrics.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/ini_file.h"
#include "platform/instance.h"
#include "platform/signal_stack.h"

namespace strova {
namespace {

bool LoadFromDatabase(GroupMap* groups) {
  CDBMaster db;
  return db.GetDBGroupData(groups) == 1;
}

bool ReadDatabaseVersion(int32_t* version) {
  CDBMaster db;
  return db.ReadGroupVersion(version);
}

bool RaiseDatabaseVersion() {
  CDBMaster db;
  return db.RaiseGroupVersion();
}

std::mutex g_instance_lock;
GroupMapManager* g_instance = nullptr;  // lives until the process ends

}  // namespace

GroupMapManager* GroupMapManager::GetInstance() {
  GroupMapManager* instance;
  {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    if (g_instance == nullptr) {
      g_instance = new GroupMapManager(LoadFromDatabase, InstancePath("ServerInfo.ini"),
                                       {ReadDatabaseVersion, RaiseDatabaseVersion});
      // However the process ends, no load may still run while the objects it
      // uses (instance directory, settings, database pool) are destroyed: the
      // exit handlers run this before those made earlier.
      std::atexit(&GroupMapManager::Shutdown);
      g_instance->Reload();
      return g_instance;
    }
    instance = g_instance;
  }
  // With a map to read, nobody waits for a newer one.
  if (!instance->HasLoaded()) instance->WaitReady(kReadyWait);
  return instance;
}

void GroupMapManager::Shutdown() {
  GroupMapManager* instance;
  {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    instance = g_instance;
  }
  if (instance != nullptr) instance->Stop();
}

GroupMapManager::GroupMapManager(Loader loader, std::string server_info_path, SharedVersion shared)
    : m_loader(std::move(loader)),
      m_strServerInfoPath(std::move(server_info_path)),
      m_shared(std::move(shared)),
      m_pGroups(std::make_shared<GroupMap>()) {}

GroupMapManager::~GroupMapManager() { Stop(); }

void GroupMapManager::Stop() {
  std::thread loader;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopped = true;
    m_bPending = false;
    loader = std::move(m_loaderThread);
  }
  m_wake.notify_all();
  if (loader.joinable()) loader.join();
}

void GroupMapManager::Reload() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bStopped) return;
  if (m_bLoading) {
    m_bPending = true;
    return;
  }
  StartLoad();
}

void GroupMapManager::ReloadEverywhere() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopped) return;
    m_bRaise = true;
  }
  Reload();
}

bool GroupMapManager::CheckSharedVersion(bool* reloaded) {
  *reloaded = false;
  if (!m_shared.read) return false;
  int32_t version = 0;
  if (!m_shared.read(&version)) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bStopped) return true;
  if (m_bLoading && !m_bPending) {
    // The running load reads this version, or has read it: nothing to add.
    if (!m_bRunReadShared || version == m_nRunShared) return true;
  } else if (!m_bLoading && m_bSharedKnown && version == m_nSharedVersion) {
    return true;
  }
  if (m_bLoading) {
    m_bPending = true;
  } else {
    StartLoad();
  }
  *reloaded = true;
  return true;
}

bool GroupMapManager::RetryFailedLoad() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_bStopped || m_bLoading || !m_bLastFailed) return false;
  if (std::chrono::steady_clock::now() - m_lastStart < kLoadInterval) return false;
  StartLoad();
  return m_bLoading;
}

void GroupMapManager::StartLoad() {
  // The thread of the previous load has left LoadLoop's last locked section.
  if (m_loaderThread.joinable()) m_loaderThread.join();
  m_bLoading = true;
  m_bRunReadShared = false;
  try {
    m_loaderThread = std::thread(&GroupMapManager::LoadLoop, this);
  } catch (const std::system_error& e) {
    // No thread, no load: the map stays as it is and is tried again.
    m_bLoading = false;
    m_bLastFailed = true;
    m_ready.notify_all();
    WriteServiceLog(kLogGroupMapLoaderNotStarted, "GroupMapManager::Reload", e.what());
  }
}

void GroupMapManager::LoadLoop() {
  SignalStack signal_stack;  // for the crash handler
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    // The other instances learn of a RELOAD_GROUP_MAP at once, not when this
    // load's turn comes (nor never, when this instance stops first), so that
    // their poll finds it within its interval.
    RaiseIfAsked(&guard);
    // Loads start at least kLoadInterval apart; reloads asked meanwhile are
    // served by the load that follows.
    m_wake.wait_until(guard, m_lastStart + kLoadInterval, [this] { return m_bStopped; });
    if (m_bStopped) break;
    m_bPending = false;
    m_bRunReadShared = false;
    RaiseIfAsked(&guard);  // asked while this load waited
    m_lastStart = std::chrono::steady_clock::now();
    guard.unlock();
    // The shared version is read before the groups: a change committed
    // after this read raises it again, and the next poll sees that.
    int32_t shared_version = 0;
    const bool shared_known = m_shared.read && m_shared.read(&shared_version);
    guard.lock();
    m_bRunReadShared = shared_known;
    m_nRunShared = shared_version;
    guard.unlock();
    auto fresh = std::make_shared<GroupMap>();
    bool loaded;
    {
      LatencyTimer timer(&GetDBMetrics().group_map_load_duration);
      loaded = m_loader(fresh.get());
    }
    (loaded ? GetDBMetrics().group_map_loads_succeeded : GetDBMetrics().group_map_loads_failed).Add();
    const uint32_t version = loaded ? ReadGroupVersion() : 0;
    guard.lock();
    if (loaded) {
      m_pGroups = std::move(fresh);
      m_nLoadedVersion = version;
      m_bLoaded = true;
      m_bSharedKnown = shared_known;
      m_nSharedVersion = shared_version;
    }
    m_bLastFailed = !loaded;
    if (!m_bPending || m_bStopped) break;
  }
  m_bLoading = false;
  m_ready.notify_all();
}

void GroupMapManager::RaiseIfAsked(std::unique_lock<std::mutex>* guard) {
  if (!std::exchange(m_bRaise, false) || !m_shared.raise) return;
  guard->unlock();
  m_shared.raise();
  guard->lock();
}

uint32_t GroupMapManager::ReadGroupVersion() const {
  return static_cast<uint32_t>(GetPrivateProfileInt("GroupInfo", "Version", 0, m_strServerInfoPath));
}

bool GroupMapManager::WaitReady(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_ready.wait_for(guard, timeout, [this] { return !m_bLoading; });
}

void GroupMapManager::GetAncestorGroupKeys(std::set<int32_t>* keys, int32_t group_key) const {
  std::shared_ptr<const GroupMap> groups = Groups();
  std::set<int32_t> passed;
  while (group_key >= 0) {
    auto it = groups->find(group_key);
    if (it == groups->end()) break;
    if (!passed.insert(group_key).second) break;  // the parent links form a cycle
    keys->insert(group_key);
    group_key = it->second->nParentKey;
  }
}

std::shared_ptr<const GroupMap> GroupMapManager::Groups() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pGroups;
}

uint32_t GroupMapManager::LoadedGroupVersion() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nLoadedVersion;
}

bool GroupMapManager::HasLoaded() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bLoaded;
}

bool GroupMapManager::CheckGroupVersion() {
  if (RetryFailedLoad()) return true;
  if (ReadGroupVersion() <= LoadedGroupVersion()) return false;
  Reload();
  return true;
}

}  // namespace strova

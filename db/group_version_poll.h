// GroupVersionPoll: a thread that runs the group map's check of the group
// version shared on the database (GroupMapManager::CheckSharedVersion) once
// a second, so that a group change made through any instance on the
// database, or by the admin tool, reaches this instance within two seconds:
// the poll's second and the loads' own spacing of a second. A version that
// cannot be read (a database without CD_GroupVersion, or one that is down)
// is tried again after a minute, with one warning for each run of failures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace strova {

class GroupMapManager;

class GroupVersionPoll {
 public:
  static constexpr std::chrono::milliseconds kInterval{1000};
  static constexpr std::chrono::milliseconds kRetryInterval{60000};

  // Polls `groups` (which outlives this object) every `interval`, and after
  // a failed read every `retry`. Starts no thread by itself.
  explicit GroupVersionPoll(GroupMapManager* groups, std::chrono::milliseconds interval = kInterval,
                            std::chrono::milliseconds retry = kRetryInterval);
  // Stops the thread.
  ~GroupVersionPoll();
  GroupVersionPoll(const GroupVersionPoll&) = delete;
  GroupVersionPoll& operator=(const GroupVersionPoll&) = delete;

  // Starts the thread; its first poll comes one interval later. False, with
  // a log line, when no thread can be started.
  bool Start();
  // Ends the thread, waiting for a running poll. Idempotent.
  void Stop();

 private:
  void Run();

  GroupMapManager* const m_pGroups;
  const std::chrono::milliseconds m_interval;
  const std::chrono::milliseconds m_retry;
  std::mutex m_lock;
  std::condition_variable m_wake;  // signalled by Stop
  bool m_bStopped = false;
  std::thread m_thread;
};

}  // namespace strova

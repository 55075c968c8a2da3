/*
 * Runs a thread that sleeps on a condition variable, asks the group map to compare the shared
 * version, and picks the next wait from whether the version could be read. Stop sets the flag
 * under the lock, wakes the thread and joins it; the destructor does the same, so the thread
 * cannot outlive the members it uses.
 */
#include "db/group_version_poll.h"

#include <system_error>
#include <utility>

#include "db/group_map.h"
#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/signal_stack.h"

namespace strova {

GroupVersionPoll::GroupVersionPoll(GroupMapManager* groups, std::chrono::milliseconds interval,
                                   std::chrono::milliseconds retry)
    : m_pGroups(groups), m_interval(interval), m_retry(retry) {}

GroupVersionPoll::~GroupVersionPoll() { Stop(); }

bool GroupVersionPoll::Start() {
  try {
    m_thread = std::thread(&GroupVersionPoll::Run, this);
  } catch (const std::system_error& e) {
    WriteServiceLog(kLogGroupVersionPollNotStarted, "GroupVersionPoll::Start", e.what());
    return false;
  }
  return true;
}

void GroupVersionPoll::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStopped = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void GroupVersionPoll::Run() {
  SignalStack signal_stack;  // for the crash handler
  bool failing = false;
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    // The predicate is tested before sleeping, so a Stop that came earlier is not missed; a plain
    // timeout yields false and goes on to poll.
    if (m_wake.wait_for(guard, failing ? m_retry : m_interval, [this] { return m_bStopped; })) break;
    guard.unlock();
    bool reloaded = false;
    const bool read = m_pGroups->CheckSharedVersion(&reloaded);
    if (!read && !failing) {
      WriteServiceLog(kLogGroupVersionUnreadable, "GroupVersionPoll::Run");
    } else if (read && failing) {
      WriteServiceLog(kLogGroupVersionReadAgain, "GroupVersionPoll::Run");
    }
    failing = !read;
    guard.lock();
  }
}

}  // namespace strova

#include "db/call_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace strova {

// Shared with the thread, which outlives the object when it ends after a
// call given up on.
struct DBCallThread::State {
  std::mutex mutex;
  std::condition_variable wake;      // a call was queued, or the thread is to end
  std::condition_variable returned;  // the running call returned
  std::deque<std::function<void()>> calls;
  bool running = false;  // a call is queued or runs
  bool stop = false;
};

DBCallThread::DBCallThread()
    : m_pState(std::make_shared<State>()), m_thread(&DBCallThread::Loop, m_pState) {}

DBCallThread::~DBCallThread() {
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // destroyed by its own last call: it ends after it
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->stop = true;
  }
  m_pState->wake.notify_one();
  m_thread.join();
}

void DBCallThread::Loop(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> call;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] { return !state->calls.empty() || state->stop; });
      if (state->calls.empty()) return;
      call = std::move(state->calls.front());
      state->calls.pop_front();
    }
    call();
    call = nullptr;  // what it held goes before the caller hears of its end
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->calls.empty()) state->running = false;
    }
    state->returned.notify_all();
  }
}

bool DBCallThread::Run(std::function<void()> call, std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->calls.push_back(std::move(call));
    m_pState->running = true;
  }
  // Woken outside the lock, so that the thread does not wake only to wait for it.
  m_pState->wake.notify_one();
  std::unique_lock<std::mutex> lock(m_pState->mutex);
  return m_pState->returned.wait_until(lock, deadline, [&] { return !m_pState->running; });
}

void DBCallThread::RunAfterCall(std::function<void()> last) {
  std::shared_ptr<State> state = m_pState;  // `last` may destroy this object
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->calls.push_back(std::move(last));
    state->running = true;
    state->stop = true;
  }
  state->wake.notify_one();
}

}  // namespace strova

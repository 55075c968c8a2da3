/*
 * Runs a step on its own thread between timed waits, with one mutex and a stop flag deciding when
 * it ends.
 */
#include "log/periodic_thread.h"

#include <system_error>

#include "platform/signal_stack.h"

namespace strova {

PeriodicThread::~PeriodicThread() { Stop(); }

bool PeriodicThread::Start(std::chrono::milliseconds interval, std::function<void()> step) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_thread.joinable()) return true;
  if (m_bStop) return false;
  m_interval = interval;
  m_step = std::move(step);
  try {
    m_thread = std::thread(&PeriodicThread::Loop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PeriodicThread::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bStop = true;
    // Taken out under the lock but joined after it is released: Loop needs the mutex to see the
    // flag and return.
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  if (thread.joinable()) thread.join();
}

void PeriodicThread::Loop() {
  SignalStack signal_stack;  // for the crash handler
  std::unique_lock<std::mutex> guard(m_mutex);
  for (;;) {
    // True means stop. The flag is tested before waiting, so a Stop made during the step is not
    // missed.
    if (m_wake.wait_for(guard, m_interval, [this] { return m_bStop; })) return;
    guard.unlock();
    m_step();
    guard.lock();
  }
}

}  // namespace strova

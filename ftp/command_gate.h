// CommandGate: what the stop waits for. Every command enters the gate while
// it runs, on whichever thread runs it; once Shut, no command enters, and
// WaitEmpty waits until the commands inside have left, so that the stop
// begins between two commands of every client at once and no command it did
// not see starts a transfer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace strova {

class CommandGate {
 public:
  CommandGate() = default;
  CommandGate(const CommandGate&) = delete;
  CommandGate& operator=(const CommandGate&) = delete;

  // True, the caller inside, while the gate is open; false once closed.
  // Every command of every client passes here, on the loops and the
  // workers alike, so an open gate costs one atomic step and no lock.
  bool Enter() {
    if ((m_nState.fetch_add(1) & kClosed) == 0) return true;
    Leave();
    return false;
  }

  void Leave() {
    // The last one out of a closed gate tells the waiter, under the lock so
    // that the waiter cannot miss it between its test and its wait.
    if (m_nState.fetch_sub(1) - 1 != kClosed) return;
    std::lock_guard<std::mutex> lock(m_cs);
    m_cv.notify_all();
  }

  // No command enters from now on.
  void Shut() { m_nState.fetch_or(kClosed); }

  // Waits until every command inside has left. After Shut; not from inside.
  void WaitEmpty() {
    std::unique_lock<std::mutex> lock(m_cs);
    m_cv.wait(lock, [this] { return m_nState.load() == kClosed; });
  }

 private:
  // The count of commands inside, with this bit set once the gate is shut.
  static constexpr uint64_t kClosed = uint64_t{1} << 63;

  std::atomic<uint64_t> m_nState{0};
  std::mutex m_cs;
  std::condition_variable m_cv;
};

// Inside the gate for a scope, when it was open.
class CommandGateEntry {
 public:
  explicit CommandGateEntry(CommandGate* gate) : m_pGate(gate), m_bInside(gate->Enter()) {}
  ~CommandGateEntry() {
    if (m_bInside) m_pGate->Leave();
  }
  CommandGateEntry(const CommandGateEntry&) = delete;
  CommandGateEntry& operator=(const CommandGateEntry&) = delete;

  bool inside() const { return m_bInside; }

 private:
  CommandGate* m_pGate;
  bool m_bInside;
};

}  // namespace strova

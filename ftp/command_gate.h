// CommandGate: what the stop waits for. Every command worker enters the gate
// for each command it runs; once Shut, no command enters, and WaitEmpty
// waits until the commands inside have left, so that the stop begins between
// two commands of every client at once and no command it did not see starts
// a transfer.
#pragma once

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
  bool Enter() {
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_bClosed) return false;
    ++m_nInside;
    return true;
  }

  void Leave() {
    bool last;
    {
      std::lock_guard<std::mutex> lock(m_cs);
      last = --m_nInside == 0 && m_bClosed;
    }
    if (last) m_cv.notify_all();
  }

  // No command enters from now on.
  void Shut() {
    std::lock_guard<std::mutex> lock(m_cs);
    m_bClosed = true;
  }

  // Waits until every command inside has left. After Shut; not from inside.
  void WaitEmpty() {
    std::unique_lock<std::mutex> lock(m_cs);
    m_cv.wait(lock, [this] { return m_nInside == 0; });
  }

 private:
  std::mutex m_cs;
  std::condition_variable m_cv;
  int32_t m_nInside = 0;
  bool m_bClosed = false;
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

// ThreadParam: the shared state of one group of engine threads: the run flag,
// the start event the threads wait on, and the owning engine. MakeThread and
// CloseThread start and join such a group.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "net/event.h"

namespace strova {

struct ThreadParam {
  // 1 = keep running; 0 = stop.
  std::atomic<int32_t> run{0};
  // Created non-signalled by MakeThread, set when the server starts.
  std::unique_ptr<CEvent> start_event;
  void* owner = nullptr;
};

// Sets the run flag, creates the start event and starts count threads running
// proc(param). A thread that cannot be started is logged with `log_name` and
// skipped.
void MakeThread(ThreadParam* param, void* owner, std::vector<std::thread>* threads, int count,
                const std::function<void(ThreadParam*)>& proc, const char* log_name);

// Clears the run flag, sets the start event (so waiters see the flag), calls
// wake (for threads blocked elsewhere, may be empty), joins every thread and
// releases the event.
void CloseThread(ThreadParam* param, std::vector<std::thread>* threads,
                 const std::function<void()>& wake);

}  // namespace strova

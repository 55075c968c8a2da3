/*
 * Starts a group of threads that share one ThreadParam and later stops them through its run flag
 * and start event, joining them before the event goes away.
 */
#include "net/thread_param.h"

#include <system_error>

#include "log/service_log.h"

namespace strova {

void MakeThread(ThreadParam* param, void* owner, std::vector<std::thread>* threads, int count,
                const std::function<void(ThreadParam*)>& proc, const char* log_name) {
  param->run = 1;
  param->start_event = std::make_unique<CEvent>();
  param->owner = owner;
  for (int i = 0; i < count; ++i) {
    try {
      threads->emplace_back(proc, param);
    } catch (const std::system_error&) {
      WriteServiceLog("[ERROR] (%s) MakeThread hThread[%d] == NULL", log_name, i);
    }
  }
}

void CloseThread(ThreadParam* param, std::vector<std::thread>* threads,
                 const std::function<void()>& wake) {
  param->run = 0;
  if (param->start_event) param->start_event->Set();
  if (wake) wake();
  for (std::thread& t : *threads) {
    if (t.joinable()) t.join();
  }
  threads->clear();
  // Reset only after the joins, because a thread may still be using the event until it returns.
  param->start_event.reset();
}

}  // namespace strova

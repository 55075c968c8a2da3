#include "net/start_thread.h"

#include <system_error>

#include "log/service_log.h"

namespace strova {

std::jthread StartThread(std::function<void()> body, const char* log_name) {
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error&) {
    WriteServiceLog("[ERROR] (%s) MakeThread hThread[%d] == NULL", log_name, 0);
    return std::jthread();
  }
}

}  // namespace strova

#include "net/start_thread.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

#include "log/log_texts.h"
#include "log/service_log.h"
#include "platform/signal_stack.h"

namespace strova {

std::jthread StartThread(std::function<void()> body, const char* log_name) {
  try {
    return std::jthread([body = std::move(body)] {
      // A peer that has gone reaches the engines as EPIPE, never as a signal
      // that ends the process: sendfile, unlike send, has no flag for that.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      SignalStack signal_stack;  // for the crash handler
      body();
    });
  } catch (const std::system_error&) {
    WriteServiceLog(kLogThreadNotStarted, log_name, 0);
    return std::jthread();
  }
}

}  // namespace strova

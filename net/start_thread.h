// StartThread: how the engines start a thread of their own, with SIGPIPE
// blocked in it (a broken connection is an EPIPE result) and an alternate
// signal stack for the crash handler. A thread that
// the system cannot start is logged under `log_name`, and the caller gets an
// empty (not joinable) thread object instead of an exception.
#pragma once

#include <functional>
#include <thread>

namespace strova {

std::jthread StartThread(std::function<void()> body, const char* log_name);

}  // namespace strova

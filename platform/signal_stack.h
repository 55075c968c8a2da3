// SignalStack: an alternate signal stack for the calling thread, so that the
// handler of a fatal signal still runs when the thread's own stack is spent
// (a stack overflow). Each thread needs its own; the thread that created one
// must also destroy it, which puts back the stack the thread had before.
#pragma once

#include <cstddef>

#include <signal.h>

namespace strova {

class SignalStack {
 public:
  // Maps the stack (with a guard page below it) and makes it the thread's
  // alternate stack. If the system refuses either, the thread goes on
  // without one and handlers run on its own stack.
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  void* m_pMemory = nullptr;  // the mapping, guard page included
  size_t m_nMapped = 0;
  stack_t m_previous{};  // the thread's alternate stack before this one
};

}  // namespace strova

#include "platform/signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace strova {
namespace {

// Room for the crash handler's report buffers and the unwinder, with margin
// for sanitizer builds, whose frames are larger.
constexpr size_t kMinimumStack = 128 * 1024;

}  // namespace

SignalStack::SignalStack() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const long system_minimum = sysconf(_SC_SIGSTKSZ);
  size_t size = std::max(kMinimumStack, system_minimum > 0 ? static_cast<size_t>(system_minimum) : 0);
  size = (size + page - 1) / page * page;
  void* memory = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  // Stacks grow down: the lowest page stops an overflow of this stack too.
  mprotect(memory, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = size;
  if (sigaltstack(&stack, &m_previous) != 0) {
    munmap(memory, size + page);
    return;
  }
  m_pMemory = memory;
  m_nMapped = size + page;
}

SignalStack::~SignalStack() {
  if (m_pMemory == nullptr) return;
  // The previous stack may be a sanitizer's, which it releases itself later.
  if ((m_previous.ss_flags & SS_DISABLE) != 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  } else {
    sigaltstack(&m_previous, nullptr);
  }
  munmap(m_pMemory, m_nMapped);
}

}  // namespace strova

#include "client/interrupt.h"

#include <csignal>

namespace strova {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

void RequestInterrupt() { g_interrupted = 1; }
bool InterruptRequested() { return g_interrupted != 0; }
void ClearInterrupt() { g_interrupted = 0; }

CInterruptCatcher::CInterruptCatcher() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &m_former);
}

CInterruptCatcher::~CInterruptCatcher() {
  sigaction(SIGINT, &m_former, nullptr);
}

}  // namespace strova

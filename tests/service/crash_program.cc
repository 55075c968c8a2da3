// crash_program INSTANCE MODE: installs the crash capture for the instance
// directory INSTANCE and crashes as MODE says, for the crash capture tests.
//   segv     a bad write at address 0x10 on the main thread
//   guard    the same inside a CrashGuard labelled CServiceModule_Start
//   threads  two threads started by StartThread fault at the same moment
//   overflow a thread started by StartThread overflows its stack
//   abort    std::abort on the main thread
//   mangled  the bad write, called from a C++ function with a mangled name
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/start_thread.h"
#include "platform/instance.h"
#include "service/crash_capture.h"

// Exported and never inlined, so that the report's backtrace names it.
extern "C" __attribute__((noinline)) void CrashHere() {
  volatile uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Never ends: every call adds a frame the compiler cannot drop.
extern "C" __attribute__((noinline)) int RecurseForever(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  volatile bool deeper = true;
  if (deeper) return RecurseForever(depth + 1) + frame[0];
  return frame[0];
}

namespace crash_test {

// A C++ frame below the crash; the store after the call keeps the frame.
__attribute__((noinline)) int CrashInside(int depth) {
  static volatile int after = 0;
  CrashHere();
  after = depth;
  return after;
}

}  // namespace crash_test

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_program INSTANCE segv|guard|threads|overflow|abort|mangled\n");
    return 2;
  }
  strova::InitInstanceDirectory(argv[1]);
  strova::InstallCrashCapture();
  const char* mode = argv[2];
  if (std::strcmp(mode, "segv") == 0) {
    CrashHere();
  } else if (std::strcmp(mode, "guard") == 0) {
    strova::CrashGuard guard("CServiceModule_Start");
    CrashHere();
  } else if (std::strcmp(mode, "threads") == 0) {
    std::barrier together(2);
    std::jthread first = strova::StartThread([&] { together.arrive_and_wait(); CrashHere(); }, "first");
    std::jthread second = strova::StartThread([&] { together.arrive_and_wait(); CrashHere(); }, "second");
  } else if (std::strcmp(mode, "overflow") == 0) {
    std::jthread thread = strova::StartThread([] { RecurseForever(0); }, "overflow");
  } else if (std::strcmp(mode, "abort") == 0) {
    std::abort();
  } else if (std::strcmp(mode, "mangled") == 0) {
    crash_test::CrashInside(argc);
  }
  std::fprintf(stderr, "crash_program: %s did not crash\n", mode);
  return 1;
}

/*
 * Picks a processor mask and binds the threads of the process to it, bit n standing for processor
 * n.
 */
#include "service/affinity.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace strova {

uint32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure, so the result is at least 1.
  return n < 1 ? 1 : static_cast<uint32_t>(n);
}

uint32_t ChooseAffinityMask(bool mdb_database, uint32_t configured, uint32_t processors) {
  uint32_t mask = configured;
  if (mdb_database && mask == 0) mask = 1;
  if (mask != 0 && mask > processors) mask = 1;
  return mask;
}

bool ApplyAffinityMask(uint32_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (mask & (uint32_t{1} << cpu)) CPU_SET(cpu, &set);
  }
  // The kernel refuses an empty set, so a mask of 0 returns false. Only this call, for the calling
  // thread, decides the result; failures for other threads are ignored.
  if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
  // Linux keeps the affinity per thread: bind the threads that run already.
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (tid > 0 && tid != gettid()) sched_setaffinity(tid, sizeof set, &set);
    }
    closedir(tasks);
  }
  return true;
}

}  // namespace strova

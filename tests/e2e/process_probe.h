// What the tests read about a running server process from /proc.
#pragma once

#include <sys/types.h>

#include <string>

namespace strova::e2e {

// Open descriptors of a process; -1 when /proc cannot be read.
int OpenDescriptors(pid_t pid);

// Open descriptors of a process, leaving out those of files whose path
// begins with a non-empty `left_out` (a database with its -wal and -shm:
// the pooled connections, which the workers keep for good and the pool
// bounds); -1 when /proc cannot be read.
int OpenDescriptors(pid_t pid, const std::string& left_out);

// The resident set of a process in kB; -1 when it cannot be read.
long ResidentKb(pid_t pid);

}  // namespace strova::e2e

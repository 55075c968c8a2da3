// What the tests read about a running server process from /proc.
#pragma once

#include <sys/types.h>

namespace strova::e2e {

// Open descriptors of a process; -1 when /proc cannot be read.
int OpenDescriptors(pid_t pid);

// The resident set of a process in kB; -1 when it cannot be read.
long ResidentKb(pid_t pid);

}  // namespace strova::e2e

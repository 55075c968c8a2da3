// The most heap memory this test program held at once since a given moment,
// counted by the program's own operator new and delete: for tests that bound
// what an operation allocates without reading the process's resident size.
#pragma once

#include <cstddef>

namespace strova {

// Starts a measurement from what is held now.
void ResetPeakAllocation();

// The most bytes held at once since the last reset, beyond what was held then.
size_t PeakAllocationSinceReset();

}  // namespace strova

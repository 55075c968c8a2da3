// The processor affinity of the process: a mask from the settings, with the
// rule that binds an MDB deployment to the first processor.
#pragma once

#include <cstdint>

namespace strova {

// Number of processors the system reports (online processors), at least 1.
uint32_t ProcessorCount();

// The mask to apply: `configured` (SetAffinityMask), or 1 when it is 0 and the
// database is MDB; a mask greater than `processors` (compared as numbers, not
// as processor sets) becomes 1. 0 means: leave the affinity as it is.
uint32_t ChooseAffinityMask(bool mdb_database, uint32_t configured, uint32_t processors);

// Binds every thread of the process, and so every thread started later, to
// the processors whose bits are set in `mask` (bit 0 = processor 0). False
// when the kernel refuses the set for the calling thread.
bool ApplyAffinityMask(uint32_t mask);

}  // namespace strova

// Splits a large piece of work over a few threads for the length of one
// call: listing a big folder stats its names and encodes its lines this way,
// where one thread would keep the member waiting.
#pragma once

#include <cstddef>
#include <functional>

namespace strova {

// Runs fn over [0, count) cut into contiguous slices of at least
// min_per_slice items, at most max_slices of them (and no more than the
// machine has cores), and returns when all are done. The calling thread
// takes the first slice and each other slice runs on a thread of its own; a
// slice whose thread cannot be started runs on the calling thread. Below
// 2 × min_per_slice items everything runs on the calling thread. fn is
// called from several threads at once, on disjoint ranges; it must not
// throw.
void RunInSlices(size_t count, size_t min_per_slice, size_t max_slices,
                 const std::function<void(size_t begin, size_t end)>& fn);

}  // namespace strova

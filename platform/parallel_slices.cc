/*
 * Cuts an index range into slices, starts threads for the later ones, runs the first itself and
 * joins the rest.
 */
#include "platform/parallel_slices.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace strova {

void RunInSlices(size_t count, size_t min_per_slice, size_t max_slices,
                 const std::function<void(size_t begin, size_t end)>& fn) {
  if (count == 0) return;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t slices =
      std::clamp(count / std::max<size_t>(min_per_slice, 1), size_t{1}, std::min(max_slices, cores));
  // Rounded up so no item is left over: 2049 items in 2 slices give 1025 and 1024.
  const size_t per = (count + slices - 1) / slices;
  std::vector<std::thread> threads;
  for (size_t begin = per; begin < count; begin += per) {
    const size_t end = std::min(count, begin + per);
    try {
      threads.emplace_back(fn, begin, end);
    } catch (const std::system_error&) {
      fn(begin, end);
    }
  }
  fn(0, std::min(count, per));
  for (std::thread& t : threads) t.join();
}

}  // namespace strova

// Replaces the global operator new and delete of the test program with ones
// that count the bytes held, by the allocator's usable size of each block.
#include "tests/store/peak_allocation.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace strova {
namespace {

// Constant-initialized, so allocations made by other files' static initializers are already
// counted.
std::atomic<size_t> g_held{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_base{0};

void* Allocate(size_t n) noexcept {
  // malloc(0) may return null, which would pass for a failed allocation.
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) return nullptr;
  const size_t size = malloc_usable_size(p);
  const size_t held = g_held.fetch_add(size) + size;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop stops once another thread has recorded at least
  // held.
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  return p;
}

void* AllocateOrThrow(size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  // Read before free, while the block is still valid, and by the same measure Allocate added, so
  // the count balances.
  g_held.fetch_sub(malloc_usable_size(p));
  free(p);
}

}  // namespace

void ResetPeakAllocation() {
  const size_t held = g_held.load();
  g_base = held;
  // Peak starts level with base, so the result is 0 until more is held.
  g_peak = held;
}

size_t PeakAllocationSinceReset() {
  const size_t peak = g_peak.load();
  const size_t base = g_base.load();
  // With base 1000 and peak 1500 this gives 500.
  return peak > base ? peak - base : 0;
}

}  // namespace strova

void* operator new(size_t n) { return strova::AllocateOrThrow(n); }
void* operator new[](size_t n) { return strova::AllocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return strova::Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return strova::Allocate(n); }
void operator delete(void* p) noexcept { strova::Release(p); }
void operator delete[](void* p) noexcept { strova::Release(p); }
// The size passed is ignored, since the usable size that was counted may exceed it.
void operator delete(void* p, size_t) noexcept { strova::Release(p); }
void operator delete[](void* p, size_t) noexcept { strova::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { strova::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { strova::Release(p); }

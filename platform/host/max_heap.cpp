/*
 * Counts the successful allocations and frees of the host heap, and lets tests make a chosen run
 * of allocations fail with null.
 */
#include "host/max_heap.h"

#include <cstdlib>

namespace {
HostHeapStats stats;
int failSkip = 0;
int failCount = 0;
}  // namespace

void* MaxHeapOperators::operator new(std::size_t size) noexcept {
  // With skip 2 and count 1, two allocations succeed, the third gives null, and later ones succeed
  // again.
  if (failCount > 0) {
    if (failSkip > 0) {
      --failSkip;
    } else {
      --failCount;
      return nullptr;
    }
  }
  void* p = std::malloc(size ? size : 1);
  if (p) ++stats.allocations;
  return p;
}

void MaxHeapOperators::operator delete(void* p) noexcept {
  if (!p) return;
  ++stats.frees;
  std::free(p);
}

HostHeapStats HostHeapCounters() { return stats; }

void HostHeapFailAllocations(int skip, int count) {
  failSkip = skip;
  failCount = count;
}

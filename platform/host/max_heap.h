// The host's heap operators: every object of the host's kind is allocated and freed through them.
#pragma once

#include <cstddef>

class MaxHeapOperators {
 public:
  // Gives null instead of throwing when the host heap has no storage, so a new-expression on a
  // class of the host's kind constructs nothing then.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

// What the stand-in's host heap has done, for tests.
struct HostHeapStats {
  long allocations = 0;
  long frees = 0;
};
HostHeapStats HostHeapCounters();
// The next `count` allocations after `skip` successful ones fail (give null).
void HostHeapFailAllocations(int skip, int count = 1);

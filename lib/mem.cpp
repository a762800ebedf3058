// mem.cpp - counted allocation.
#include "mem.h"

#include <atomic>
#include <cstdlib>

#include "error.h"

namespace {
// Bookkeeping only; wraps modulo 2^32. Atomic because parts may be coded on several threads.
std::atomic<uint32_t> totalMem{0};

// The cast drops the high bits, so a 5 GiB block adds only 1 GiB to the total. Relaxed order is
// enough because no other data is published through this counter.
void Add(size_t bytes) { totalMem.fetch_add(static_cast<uint32_t>(bytes), std::memory_order_relaxed); }
void Subtract(size_t bytes) { totalMem.fetch_sub(static_cast<uint32_t>(bytes), std::memory_order_relaxed); }
}  // namespace

void* Calloc(size_t n, size_t size) {
  if (n == 0 || size == 0) Fatal("Request of zero bytes in Calloc...\n");
  Add(n * size);
  return std::calloc(n, size);
}

void* Malloc(size_t size) {
  if (size == 0) Fatal("Request of zero bytes in Malloc...\n");
  Add(size);
  return std::malloc(size);
}

// The caller passes growth, the bytes added beyond the old size, since the old size isn't known
// here. Malloc(100), Realloc(p, 150, 50), Free(p, 150) brings the total back to where it began.
void* Realloc(void* block, size_t size, size_t growth) {
  Add(growth);
  return std::realloc(block, size);
}

void Free(void* block, size_t size) {
  Subtract(size);
  std::free(block);
}

uint32_t TotalMem() { return totalMem.load(std::memory_order_relaxed); }

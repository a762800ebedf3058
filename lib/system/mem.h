// mem.h - checked allocation.
//
// Every allocation of the programs' own data goes through these wrappers, which refuse zero-byte
// requests (fatal). A null result means the C library has no memory; the caller reports it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sorvik::internal {

void* Calloc(size_t n, size_t size);                 // zero-filled; n or size 0 is fatal
void* Malloc(size_t size);                           // size 0 is fatal
void* Realloc(void* block, size_t size);
void Free(void* block);

// Zero-filled storage for large counter tables: committed lazily page by page, in 2 MiB pages
// where the system offers them (random touches of a large table then cost fewer TLB misses).
// Null when no memory. Release with FreeLarge and the same size.
void* AllocLarge(size_t bytes);
// Small runs keep their counters in compact stores (counter_store.h), so a full table is made
// only where a part touches most of it, and 2 MiB pages then cost nothing more to clear.
void FreeLarge(void* block, size_t bytes);
// Gives the whole pages of [offset, offset + length) of an AllocLarge block back to the system;
// they read as zeros afterwards. Blocks served by calloc keep their pages.
void DiscardLargeRange(void* block, size_t bytes, size_t offset, size_t length);

// Tables kept for a thread's next part. A thread that codes parts one after another would give
// its tables back at the end of every part and fault them in again for the next, at a cost that
// varies with the machine (several times more where a virtual machine's host has taken the memory
// back). While a LargeBlockCache lives on a thread, the mapped blocks that the thread frees inside
// a KeepFreedBlocks scope (a part's teardown) are kept, and an AllocLarge of the same size on the
// thread takes one back, cleared with memset: its pages are in place already. Each teardown first
// gives back what the previous one kept and this part did not take, so at most one part's blocks
// wait beside a part's own; the cache gives back the rest when it ends.
class LargeBlockCache {
 public:
  LargeBlockCache();
  ~LargeBlockCache();
  LargeBlockCache(const LargeBlockCache&) = delete;
  LargeBlockCache& operator=(const LargeBlockCache&) = delete;

 private:
  bool owner_;  // false inside another cache on the same thread, which stays in charge
};

class KeepFreedBlocks {
 public:
  KeepFreedBlocks();
  ~KeepFreedBlocks();
  KeepFreedBlocks(const KeepFreedBlocks&) = delete;
  KeepFreedBlocks& operator=(const KeepFreedBlocks&) = delete;
};

}  // namespace sorvik::internal

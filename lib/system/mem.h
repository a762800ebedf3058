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

}  // namespace sorvik::internal

// mem.cpp - checked allocation.
#include "mem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "error.h"

namespace sorvik::internal {

void* Calloc(size_t n, size_t size) {
  if (n == 0 || size == 0) FatalLine(ErrorCode::kInternal, "Request of zero bytes in Calloc...\n");
  return std::calloc(n, size);
}

void* Malloc(size_t size) {
  if (size == 0) FatalLine(ErrorCode::kInternal, "Request of zero bytes in Malloc...\n");
  return std::malloc(size);
}

void* Realloc(void* block, size_t size) { return std::realloc(block, size); }

void Free(void* block) { std::free(block); }

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargeThreshold = size_t{4} << 20;  // below this, calloc serves as well
// Sanitizer builds keep the tables on the checked heap, so counter accesses are checked too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
size_t RoundUpToHugePage(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
bool Mapped(size_t bytes) { return bytes >= kLargeThreshold && bytes <= SIZE_MAX - 2 * kHugePage && !kSanitized; }

struct KeptBlock {
  void* block;
  size_t bytes;
};
struct KeptBlocks {
  std::vector<KeptBlock> kept;
  // Blocks handed out again since the last teardown: a part that gives one back at once (a
  // table that makes way for a compact store) returns it to the kept ones.
  std::vector<void*> handedOut;
};
// This thread's kept blocks; null while no LargeBlockCache lives on it.
thread_local KeptBlocks* tKept = nullptr;
thread_local bool tKeeping = false;

void Unmap(void* block, size_t bytes) { munmap(block, RoundUpToHugePage(bytes)); }

void GiveBackKept() {
  for (const KeptBlock& kept : tKept->kept) Unmap(kept.block, kept.bytes);
  tKept->kept.clear();
  tKept->handedOut.clear();
}

// Keeps block; false when there is no room to note it.
bool Keep(void* block, size_t bytes) {
  try {
    tKept->kept.push_back(KeptBlock{block, bytes});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool HandedOut(void* block) {
  std::vector<void*>& out = tKept->handedOut;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] != block) continue;
    out[i] = out.back();
    out.pop_back();
    return true;
  }
  return false;
}

// A kept block of exactly bytes, cleared, or null.
void* TakeKept(size_t bytes) {
  if (tKept == nullptr) return nullptr;
  std::vector<KeptBlock>& kept = tKept->kept;
  for (size_t i = 0; i < kept.size(); i++) {
    if (kept[i].bytes != bytes) continue;
    void* block = kept[i].block;
    try {
      tKept->handedOut.push_back(block);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    kept[i] = kept.back();
    kept.pop_back();
    std::memset(block, 0, bytes);
    return block;
  }
  return nullptr;
}
}  // namespace

LargeBlockCache::LargeBlockCache() : owner_(tKept == nullptr) {
  if (owner_) tKept = new KeptBlocks();
}

LargeBlockCache::~LargeBlockCache() {
  if (!owner_) return;
  GiveBackKept();
  delete tKept;
  tKept = nullptr;
}

KeepFreedBlocks::KeepFreedBlocks() {
  if (tKept == nullptr) return;
  GiveBackKept();
  tKeeping = true;
}

KeepFreedBlocks::~KeepFreedBlocks() { tKeeping = false; }

void* AllocLarge(size_t bytes) {
  if (bytes == 0) FatalLine(ErrorCode::kInternal, "Request of zero bytes in Calloc...\n");
  if (!Mapped(bytes)) return Calloc(1, bytes);
  if (void* kept = TakeKept(bytes)) return kept;
  const size_t mapped = RoundUpToHugePage(bytes);
  // Map one huge page more than needed and trim both ends, so the table starts on a 2 MiB boundary.
  void* raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + mapped + kHugePage;
  if (end > aligned + mapped) munmap(reinterpret_cast<void*>(aligned + mapped), end - (aligned + mapped));
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (!Mapped(bytes)) {
    Free(block);
    return;
  }
  if (tKept != nullptr && (tKeeping || HandedOut(block)) && Keep(block, bytes)) return;
  Unmap(block, bytes);
}

void DiscardLargeRange(void* block, size_t bytes, size_t offset, size_t length) {
  if (block == nullptr || !Mapped(bytes)) return;
  constexpr size_t kPage = 4096;
  const size_t first = (offset + kPage - 1) & ~(kPage - 1);
  const size_t end = (offset + length) & ~(kPage - 1);
  if (end > first) madvise(static_cast<uint8_t*>(block) + first, end - first, MADV_DONTNEED);
}

}  // namespace sorvik::internal

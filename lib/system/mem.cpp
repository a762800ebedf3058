// mem.cpp - checked allocation.
#include "mem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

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
}  // namespace

void* AllocLarge(size_t bytes) {
  if (bytes == 0) FatalLine(ErrorCode::kInternal, "Request of zero bytes in Calloc...\n");
  if (bytes < kLargeThreshold || bytes > SIZE_MAX - 2 * kHugePage || kSanitized) return Calloc(1, bytes);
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
  if (bytes < kLargeThreshold || bytes > SIZE_MAX - 2 * kHugePage || kSanitized) {
    Free(block);
    return;
  }
  munmap(block, RoundUpToHugePage(bytes));
}

void DiscardLargeRange(void* block, size_t bytes, size_t offset, size_t length) {
  if (block == nullptr || bytes < kLargeThreshold || bytes > SIZE_MAX - 2 * kHugePage || kSanitized) return;
  constexpr size_t kPage = 4096;
  const size_t first = (offset + kPage - 1) & ~(kPage - 1);
  const size_t end = (offset + length) & ~(kPage - 1);
  if (end > first) madvise(static_cast<uint8_t*>(block) + first, end - first, MADV_DONTNEED);
}

}  // namespace sorvik::internal

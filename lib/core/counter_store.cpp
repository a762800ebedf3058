// counter_store.cpp - the compact store of context counters.
#include "counter_store.h"

#include <bit>

#include "error.h"
#include "mem.h"

namespace sorvik::internal {

namespace {

constexpr uint64_t kFirstSlots = 1024;
constexpr uint64_t kMostSlots = uint64_t{1} << 32;  // the hash's range
// Grows when more than three quarters of the slots are used: probes stay short.
bool Fits(uint64_t slots, uint64_t used) { return used <= slots / 4 * 3; }

uint8_t* AllocSlots(uint64_t bytes) {
  if (bytes > SIZE_MAX) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  auto* slots = static_cast<uint8_t*>(AllocLarge(static_cast<size_t>(bytes)));
  if (slots == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  return slots;
}

void SetSlots(CompactStore* store, uint64_t nSlots) {
  store->nSlots = nSlots;
  store->mask = nSlots - 1;
  store->shift = 32 - static_cast<uint32_t>(std::countr_zero(nSlots));
  store->slots = AllocSlots(nSlots * store->slotBytes);
}

}  // namespace

CompactStore* CreateCompactStore(uint32_t counterBytes, bool flagged, uint64_t maxBytes, uint64_t expected) {
  auto* store = static_cast<CompactStore*>(Calloc(1, sizeof(CompactStore)));
  if (store == nullptr) Fatal(ErrorCode::kOutOfMemory, "in memory allocation");
  store->flagged = flagged;
  store->counterOffset = flagged ? 8 : 4;
  store->counterBytes = counterBytes;
  store->slotBytes = store->counterOffset + ((counterBytes + 3) & ~3u);
  store->maxBytes = maxBytes;
  uint64_t nSlots = kFirstSlots;
  while (nSlots < expected && nSlots < kMostSlots && (nSlots * 2) * store->slotBytes <= maxBytes) nSlots *= 2;
  SetSlots(store, nSlots);
  return store;
}

void FreeCompactStore(CompactStore* store) {
  if (store == nullptr) return;
  FreeLarge(store->slots, static_cast<size_t>(CompactStoreBytes(store)));
  Free(store);
}

void FlushPendingCounts(CompactStore* store) {
  for (uint32_t i = 0; i < store->nPending; i++) {
    const uint32_t key = store->pendingKey[i];
    // Never counted before, so the slot is a free one, its counters zero.
    uint8_t* counters = CompactTake(store, CompactSlotAsIs(store, key), key);
    if (store->counterWidth == 2) {
      const uint16_t one = 1;
      std::memcpy(counters + 2 * store->pendingSymbol[i], &one, 2);
    } else {
      counters[store->pendingSymbol[i]] = 1;
    }
  }
  store->nPending = 0;
}

bool ReserveCompactStore(CompactStore* store, uint64_t n) {
  if (store->nPending != 0) FlushPendingCounts(store);
  const uint64_t wanted = store->used + n;
  if (Fits(store->nSlots, wanted)) return true;
  uint64_t nSlots = store->nSlots;
  while (!Fits(nSlots, wanted)) {
    if (nSlots > store->maxBytes / store->slotBytes / 2 || nSlots >= kMostSlots) return false;
    nSlots *= 2;
  }
  uint8_t* old = store->slots;
  const uint64_t oldSlots = store->nSlots;
  const uint64_t oldBytes = oldSlots * store->slotBytes;
  SetSlots(store, nSlots);
  const uint64_t mask = store->mask;
  for (uint64_t i = 0; i < oldSlots; i++) {
    const uint8_t* slot = old + i * store->slotBytes;
    if (CompactSlotFree(store, slot)) continue;
    uint32_t key;
    std::memcpy(&key, slot, 4);
    uint64_t j = CompactHome(store, key);
    while (!CompactSlotFree(store, store->slots + j * store->slotBytes)) j = (j + 1) & mask;
    std::memcpy(store->slots + j * store->slotBytes, slot, store->slotBytes);
  }
  FreeLarge(old, static_cast<size_t>(oldBytes));
  return true;
}

void MoveCompactStoreTo(CompactStore* store, uint8_t* table) {
  if (store->nPending != 0) FlushPendingCounts(store);
  const size_t bytes = static_cast<size_t>(CompactStoreBytes(store));
  // A large store's slots are given back in pieces as they are copied, so the store and the full
  // table are never held whole at the same time. A small one is freed whole at the end: giving
  // pages back takes the process's memory map lock, which stalls the page faults of other parts'
  // threads.
  const bool inPieces = bytes >= (size_t{256} << 20);
  const size_t piece = (size_t{2} << 20) / store->slotBytes * store->slotBytes;
  for (size_t done = 0; done < bytes;) {
    const size_t end = done + piece < bytes ? done + piece : bytes;
    for (size_t at = done; at < end; at += store->slotBytes) {
      const uint8_t* slot = store->slots + at;
      if (CompactSlotFree(store, slot)) continue;
      uint32_t key;
      std::memcpy(&key, slot, 4);
      std::memcpy(table + size_t{key} * store->counterBytes, slot + store->counterOffset, store->counterBytes);
    }
    if (inPieces) DiscardLargeRange(store->slots, bytes, done, end - done);
    done = end;
  }
  FreeCompactStore(store);
}

}  // namespace sorvik::internal

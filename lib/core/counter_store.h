// counter_store.h - a compact store of context counters: only the contexts that occur, hashed.
//
// A small input touches few of a large model's contexts, so a full table costs more to set up
// (page faults, zeroing) than the coding itself. This store keeps the counters of the contexts that
// have been counted, laid out byte for byte as one context of the full table, and reads every
// other context as all zeros, which is what the full table holds there: the counts, and so every
// model decision, are exactly the full table's.
//
// Open addressing with linear probing over a power-of-two number of slots (at most 2^32). A slot is a 32-bit
// key followed by the context's counters; in the four-symbol form a slot is free while its counters
// are all zero (an update always leaves a counter above zero, so a counted context never looks
// free), in the flagged form (any alphabet) a word after the key marks it used. Nothing is ever
// removed, so a probe may stop at the first free slot.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace sorvik::internal {

// First counts held back: a context counted for the first time needs no probe until here.
constexpr uint32_t kMaxPendingCounts = 16;

struct CompactStore {
  uint8_t* slots;
  uint64_t nSlots;         // a power of two, at most 2^32
  uint64_t mask;           // nSlots - 1
  uint32_t shift;          // 32 - log2(nSlots), for the multiplicative hash
  uint32_t slotBytes;      // multiple of 4
  uint32_t counterOffset;  // 4, or 8 in the flagged form
  uint32_t counterBytes;   // counter bytes of one context
  bool flagged;
  uint64_t used;           // slots holding a counted context
  uint64_t maxBytes;       // the most the slots may take; beyond it the owner moves to a full table

  // Optional, flagged form only: the owning model's bit per context of the full table (its
  // seen), set here when a context is first counted. Where most contexts are new (a protein's residues),
  // a context whose bit is clear is known to read as zeros without a probe into the slots, and
  // its first count (one symbol counted once) waits in a short queue, its slot asked for
  // meanwhile, until the queue is full, a probe needs the slots whole, or the store grows or goes.
  uint64_t* seen;
  uint32_t counterWidth;  // bytes of one counter: 1 or 2
  uint32_t nPending;
  uint32_t pendingKey[kMaxPendingCounts];
  uint32_t pendingSymbol[kMaxPendingCounts];
};

// A store for contexts of counterBytes bytes, empty, with room for about expected contexts before
// it grows. flagged: the any-alphabet form.
CompactStore* CreateCompactStore(uint32_t counterBytes, bool flagged, uint64_t maxBytes, uint64_t expected);
void FreeCompactStore(CompactStore* store);
// Makes room for n more contexts without growing during the next n updates; false when that
// would take more than maxBytes (the store is then unchanged).
bool ReserveCompactStore(CompactStore* store, uint64_t n);
// Bytes the slots take now.
inline uint64_t CompactStoreBytes(const CompactStore* store) { return store->nSlots * store->slotBytes; }
// Copies every counted context into a zeroed full table (contextBytes per context, context c at
// byte c * contextBytes) and frees the store, giving back the slots' memory as it goes.
void MoveCompactStoreTo(CompactStore* store, uint8_t* table);
// Writes the queued first counts into their slots.
void FlushPendingCounts(CompactStore* store);

// The slot where key's probe starts: the high bits of a 32-bit multiplicative hash (one multiply,
// at most 2^32 slots).
inline uint64_t CompactHome(const CompactStore* store, uint32_t key) {
  return static_cast<uint32_t>(key * 0x9E3779B1u) >> store->shift;
}

inline bool CompactSlotFree(const CompactStore* store, const uint8_t* slot) {
  if (store->flagged) {
    uint32_t flag;
    std::memcpy(&flag, slot + 4, 4);
    return flag == 0;
  }
  if (store->slotBytes == 8) {
    uint32_t counters;
    std::memcpy(&counters, slot + 4, 4);
    return counters == 0;
  }
  uint64_t counters;
  std::memcpy(&counters, slot + 4, 8);
  return counters == 0;
}

// The slot of key, with the queued first counts not yet written.
inline uint8_t* CompactSlotAsIs(const CompactStore* store, uint32_t key) {
  const uint64_t mask = store->mask;
  for (uint64_t i = CompactHome(store, key);; i = (i + 1) & mask) {
    uint8_t* slot = store->slots + i * store->slotBytes;
    uint32_t k;
    std::memcpy(&k, slot, 4);
    if (k == key || CompactSlotFree(store, slot)) return slot;
  }
}

inline uint8_t* CompactSlot(CompactStore* store, uint32_t key) {
  if (store->nPending != 0) FlushPendingCounts(store);
  return CompactSlotAsIs(store, key);
}

// The counters of key for reading: all zero when it has never been counted.
inline const uint8_t* CompactRead(CompactStore* store, uint32_t key) {
  return CompactSlot(store, key) + store->counterOffset;
}

// A bit per context, set once the context has been counted.
inline bool IsSeen(const uint64_t* bits, uint32_t key) { return (bits[key >> 6] >> (key & 63)) & 1u; }
inline void MarkSeen(uint64_t* bits, uint32_t key) { bits[key >> 6] |= uint64_t{1} << (key & 63); }

// Takes slot (key's, or the free one where key goes) for key.
inline uint8_t* CompactTake(CompactStore* store, uint8_t* slot, uint32_t key) {
  const bool fresh = CompactSlotFree(store, slot);
  store->used += fresh;
  std::memcpy(slot, &key, 4);
  if (store->flagged) {
    const uint32_t one = 1;
    std::memcpy(slot + 4, &one, 4);
  }
  if (store->seen != nullptr) MarkSeen(store->seen, key);
  return slot + store->counterOffset;
}

// The counters of key for updating; a free slot is taken for it. The caller has reserved room.
inline uint8_t* CompactClaim(CompactStore* store, uint32_t key) {
  return CompactTake(store, CompactSlot(store, key), key);
}

// With seen contexts kept: the counters of key for updating, or null when key has never been
// counted (its counts are all zero); CompactCountFirst then counts its symbol. Only key's own
// queued count, if any, is written first.
inline uint8_t* CompactClaimSeen(CompactStore* store, uint32_t key) {
  if (!IsSeen(store->seen, key)) return nullptr;
  bool queued = false;
  for (uint32_t i = 0; i < store->nPending; i++) queued |= store->pendingKey[i] == key;
  if (queued) FlushPendingCounts(store);
  return CompactTake(store, CompactSlotAsIs(store, key), key);
}

// The first count of key, which CompactClaimSeen has just found never counted: symbol counted once.
inline void CompactCountFirst(CompactStore* store, uint32_t key, uint32_t symbol) {
  if (store->nPending == kMaxPendingCounts) FlushPendingCounts(store);
  MarkSeen(store->seen, key);
  store->pendingKey[store->nPending] = key;
  store->pendingSymbol[store->nPending] = symbol;
  store->nPending++;
}

// Where key's probe starts, for prefetching.
inline const void* CompactAddress(const CompactStore* store, uint32_t key) {
  return store->slots + CompactHome(store, key) * store->slotBytes;
}

// The same for the four-symbol form with slots of a size known at compile time, for the block
// loops. They take the slots' place, mask and hash shift by value: these do not change while a
// block runs (its room is reserved first), and kept in registers they need not be read again from
// the store after every counter written.
struct FourSymbolSlots {
  uint8_t* slots;
  uint64_t mask;
  uint32_t shift;
};
inline FourSymbolSlots FourSymbolSlotsOf(const CompactStore* store) {
  return FourSymbolSlots{store->slots, store->mask, store->shift};
}
inline uint64_t FourSymbolHome(const FourSymbolSlots& at, uint32_t key) {
  return static_cast<uint32_t>(key * 0x9E3779B1u) >> at.shift;  // CompactHome's
}

// An 8-byte slot read as one word: its key (the first 4 bytes) and its counters (the next 4), in
// either byte order.
constexpr bool kLowKeyFirst = std::endian::native == std::endian::little;
inline uint32_t SlotWordKey(uint64_t word) { return static_cast<uint32_t>(kLowKeyFirst ? word : word >> 32); }
inline uint32_t SlotWordCounters(uint64_t word) { return static_cast<uint32_t>(kLowKeyFirst ? word >> 32 : word); }
inline uint64_t SlotWord(uint32_t key, uint32_t counters) {
  return kLowKeyFirst ? key | uint64_t{counters} << 32 : uint64_t{key} << 32 | counters;
}

template <uint32_t SlotBytes>
inline bool FourSymbolSlotFree(const uint8_t* slot) {
  if constexpr (SlotBytes == 8) {
    uint32_t counters;
    std::memcpy(&counters, slot + 4, 4);
    return counters == 0;
  } else {
    uint64_t counters;
    std::memcpy(&counters, slot + 4, 8);
    return counters == 0;
  }
}

// Whether a probe for key stops at slot: it holds key, or it is free.
template <uint32_t SlotBytes>
[[gnu::always_inline]] inline bool FourSymbolProbeStops(const uint8_t* slot, uint32_t key) {
  if constexpr (SlotBytes == 8) {
    // Key and counters in one load.
    uint64_t word;
    std::memcpy(&word, slot, 8);
    return SlotWordKey(word) == key || SlotWordCounters(word) == 0;
  } else {
    uint32_t k;
    std::memcpy(&k, slot, 4);
    return k == key || FourSymbolSlotFree<SlotBytes>(slot);
  }
}

// The probe for key from the slot after home on.
template <uint32_t SlotBytes>
[[gnu::always_inline]] inline uint8_t* FourSymbolProbeFrom(uint8_t* slots, uint64_t mask, uint32_t key,
                                                           uint64_t home) {
  for (uint64_t i = (home + 1) & mask;; i = (i + 1) & mask) {
    uint8_t* slot = slots + i * SlotBytes;
    if (FourSymbolProbeStops<SlotBytes>(slot, key)) return slot;
  }
}

// The rest of a probe whose home slot (at home) did not stop it: out of line, as it is rare.
template <uint32_t SlotBytes>
[[gnu::noinline]] uint8_t* FourSymbolSlotBeyond(uint8_t* slots, uint64_t mask, uint32_t key, uint64_t home) {
  return FourSymbolProbeFrom<SlotBytes>(slots, mask, key, home);
}
template <uint32_t SlotBytes>
inline uint8_t* FourSymbolSlotBeyond(const CompactStore* store, uint32_t key, uint64_t home) {
  return FourSymbolSlotBeyond<SlotBytes>(store->slots, store->mask, key, home);
}

// The key is nearly always in its home slot or that is free: one load, two compares.
template <uint32_t SlotBytes>
[[gnu::always_inline]] inline uint8_t* FourSymbolSlot(const FourSymbolSlots& at, uint32_t key) {
  const uint64_t home = FourSymbolHome(at, key);
  uint8_t* slot = at.slots + home * SlotBytes;
  if (FourSymbolProbeStops<SlotBytes>(slot, key)) [[likely]]
    return slot;
  return FourSymbolSlotBeyond<SlotBytes>(at.slots, at.mask, key, home);
}
template <uint32_t SlotBytes>
[[gnu::always_inline]] inline uint8_t* FourSymbolSlot(const CompactStore* store, uint32_t key) {
  return FourSymbolSlot<SlotBytes>(FourSymbolSlotsOf(store), key);
}

// Takes the free slot where key goes.
template <uint32_t SlotBytes>
[[gnu::always_inline]] inline uint8_t* FourSymbolTakeFree(CompactStore* store, uint8_t* slot, uint32_t key) {
  store->used++;
  std::memcpy(slot, &key, 4);
  return slot + 4;
}

// The rest of a claim whose home slot holds another key, the probe in the same frame.
template <uint32_t SlotBytes>
[[gnu::noinline]] uint8_t* FourSymbolClaimBeyond(CompactStore* store, uint8_t* slots, uint64_t mask, uint32_t key,
                                                 uint64_t home) {
  uint8_t* slot = FourSymbolProbeFrom<SlotBytes>(slots, mask, key, home);
  if (FourSymbolSlotFree<SlotBytes>(slot)) return FourSymbolTakeFree<SlotBytes>(store, slot, key);
  return slot + 4;
}

// The counters of key for counting: a counted key's slot is left as it is, a new key takes the
// free slot its probe stopped at.
template <uint32_t SlotBytes>
[[gnu::always_inline]] inline uint8_t* FourSymbolClaim(CompactStore* store, const FourSymbolSlots& at,
                                                       uint32_t key) {
  const uint64_t home = FourSymbolHome(at, key);
  uint8_t* slot = at.slots + home * SlotBytes;
  // Free first: a free slot's key reads as 0.
  if constexpr (SlotBytes == 8) {
    // Key and counters in one load.
    uint64_t word;
    std::memcpy(&word, slot, 8);
    if (SlotWordCounters(word) == 0) return FourSymbolTakeFree<SlotBytes>(store, slot, key);
    if (SlotWordKey(word) == key) [[likely]]
      return slot + 4;
  } else {
    if (FourSymbolSlotFree<SlotBytes>(slot)) return FourSymbolTakeFree<SlotBytes>(store, slot, key);
    uint32_t k;
    std::memcpy(&k, slot, 4);
    if (k == key) [[likely]]
      return slot + 4;
  }
  return FourSymbolClaimBeyond<SlotBytes>(store, at.slots, at.mask, key, home);
}
// Claims key's counters and counts on them with count(counters). A key new at the slot where its
// probe stops is counted on zeros in a local word, written with its key at once: the counters are
// not loaded, and count's tests of them fold away.
template <uint32_t SlotBytes, class Count>
[[gnu::always_inline]] inline void FourSymbolCount(CompactStore* store, const FourSymbolSlots& at, uint32_t key,
                                                   Count&& count) {
  const uint64_t home = FourSymbolHome(at, key);
  uint8_t* slot = at.slots + home * SlotBytes;
  if constexpr (SlotBytes == 8) {
    auto countNew = [&](uint8_t* free) {
      uint32_t counters = 0;
      count(reinterpret_cast<uint8_t*>(&counters));
      const uint64_t word = SlotWord(key, counters);
      std::memcpy(free, &word, 8);
      store->used++;
    };
    uint64_t word;
    std::memcpy(&word, slot, 8);
    if (SlotWordCounters(word) == 0) return countNew(slot);
    if (SlotWordKey(word) != key) [[unlikely]] {
      slot = FourSymbolSlotBeyond<SlotBytes>(at.slots, at.mask, key, home);
      std::memcpy(&word, slot, 8);
      if (SlotWordCounters(word) == 0) return countNew(slot);
    }
  } else {
    auto countNew = [&](uint8_t* free) {
      uint64_t counters = 0;
      count(reinterpret_cast<uint8_t*>(&counters));
      std::memcpy(free, &key, 4);
      std::memcpy(free + 4, &counters, 8);
      store->used++;
    };
    if (FourSymbolSlotFree<SlotBytes>(slot)) return countNew(slot);
    uint32_t k;
    std::memcpy(&k, slot, 4);
    if (k != key) [[unlikely]] {
      slot = FourSymbolSlotBeyond<SlotBytes>(at.slots, at.mask, key, home);
      if (FourSymbolSlotFree<SlotBytes>(slot)) return countNew(slot);
    }
  }
  count(slot + 4);
}

template <uint32_t SlotBytes>
[[gnu::always_inline]] inline uint8_t* FourSymbolClaim(CompactStore* store, uint32_t key) {
  return FourSymbolClaim<SlotBytes>(store, FourSymbolSlotsOf(store), key);
}

}  // namespace sorvik::internal

// nucleotide_step.h - the chosen model's step on one nucleotide: the symbol's range for the coder
// and its count, from one read of the context's counters.
//
// A context's four counters are one word (fcm.h, UpdateAt). The range comes from sums over its
// lanes instead of an array of cumulative frequencies, which the coder would index in memory; in a
// full table the count is written from the same word, so nothing is read twice.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "fcm.h"

namespace sorvik::internal {

// [low, high) of total: the same numbers as CumulativeFrequencies4's cum[s], cum[s + 1], cum[4].
struct SymbolRange {
  uint32_t low;
  uint32_t high;
  uint32_t total;
};

// One context's counters as a word, in the lanes that UpdateAt works on.
template <uint32_t Kind>
struct CounterWord {
  using Word = std::conditional_t<Kind == COUNTERS_16, uint64_t,
                                  std::conditional_t<Kind == COUNTERS_8, uint32_t,
                                                     std::conditional_t<Kind == COUNTERS_4, uint16_t, uint8_t>>>;
  static constexpr uint32_t kLaneBits = Kind == COUNTERS_16 ? 16 : Kind == COUNTERS_8 ? 8 : Kind == COUNTERS_4 ? 4 : 2;
  static constexpr uint64_t kLaneMask = (uint64_t{1} << kLaneBits) - 1;

  // The lowest bit of symbol s's lane, as UpdateAt places it.
  static constexpr uint32_t Shift(uint32_t s) {
    if constexpr (Kind == COUNTERS_16 || Kind == COUNTERS_8) return kLaneBits * (kLittleEndian ? s : 3 - s);
    else if constexpr (Kind == COUNTERS_4) return 4 * (kLittleEndian ? s : s ^ 2u);
    else return 2 * s;
  }
  // The lanes of the symbols below s.
  static constexpr std::array<uint64_t, 4> kBelow = [] {
    std::array<uint64_t, 4> masks{};
    for (uint32_t s = 1; s < 4; s++) masks[s] = masks[s - 1] | kLaneMask << Shift(s - 1);
    return masks;
  }();

  // Symbol s's lane, and its count of 1: from a table, so that no shift by s is made.
  static constexpr std::array<uint64_t, 4> kLane = [] {
    std::array<uint64_t, 4> masks{};
    for (uint32_t s = 0; s < 4; s++) masks[s] = kLaneMask << Shift(s);
    return masks;
  }();
  static constexpr std::array<uint64_t, 4> kOne = [] {
    std::array<uint64_t, 4> ones{};
    for (uint32_t s = 0; s < 4; s++) ones[s] = uint64_t{1} << Shift(s);
    return ones;
  }();

  static uint64_t Load(const uint8_t* c) {
    Word w;
    std::memcpy(&w, c, sizeof w);
    return w;
  }
  static void Store(uint8_t* c, uint64_t value) {
    const auto w = static_cast<Word>(value);
    std::memcpy(c, &w, sizeof w);
  }

  // The sum of the lanes, as OwnAndTotalAt sums them.
  static uint32_t SumLanes(uint64_t w) {
    if constexpr (Kind == COUNTERS_16) {
      const uint64_t pairs = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
      return static_cast<uint32_t>(pairs) + static_cast<uint32_t>(pairs >> 32);
    } else if constexpr (Kind == COUNTERS_8) {
      const uint64_t pairs = (w & 0x00FF00FFu) + ((w >> 8) & 0x00FF00FFu);
      return static_cast<uint32_t>((pairs & 0xFFFFu) + (pairs >> 16));
    } else if constexpr (Kind == COUNTERS_4) {
      const uint64_t pairs = (w & 0x0F0Fu) + ((w >> 4) & 0x0F0Fu);
      return static_cast<uint32_t>((pairs & 0xFFu) + (pairs >> 8));
    } else {
      const uint64_t pairs = (w & 0x33u) + ((w >> 2) & 0x33u);
      return static_cast<uint32_t>((pairs & 0x0Fu) + (pairs >> 4));
    }
  }

  [[gnu::always_inline]] static SymbolRange Range(uint64_t w, uint32_t s, uint32_t den, uint32_t num) {
    const uint32_t own = static_cast<uint32_t>(w >> Shift(s) & kLaneMask);
    const uint32_t low = SumLanes(w & kBelow[s]) * den + s * num;
    return SymbolRange{low, low + own * den + num, SumLanes(w) * den + 4 * num};
  }

  // The same when each count is at most kSmallCount (16-bit counters, little-endian): the four sum
  // below 2^16, so one multiplication gives every lane the sum of the lanes below it.
  static constexpr uint32_t kSmallCount = 16383;
  [[gnu::always_inline]] static SymbolRange RangeOfSmall(uint64_t w, uint32_t s, uint32_t den, uint32_t num) {
    static_assert(Kind == COUNTERS_16 && kLittleEndian);
    const uint32_t shift = 16 * s;
    const uint64_t below = w * 0x0001000100010000ull;  // lane k: the counts of symbols 0 to k - 1
    const uint32_t own = static_cast<uint32_t>(w >> shift) & 0xFFFFu;
    const uint32_t low = (static_cast<uint32_t>(below >> shift) & 0xFFFFu) * den + s * num;
    const uint32_t sum = static_cast<uint32_t>(below >> 48) + static_cast<uint32_t>(w >> 48);
    return SymbolRange{low, low + own * den + num, sum * den + 4 * num};
  }

  // UpdateAt on the word.
  [[gnu::always_inline]] static uint64_t Counted(uint64_t w, uint32_t s, uint32_t maxCount) {
    constexpr uint64_t kHalving = (kLaneMask >> 1) * (~uint64_t{0} / kLaneMask);  // every lane's low bits
    if constexpr (Kind == COUNTERS_16 || Kind == COUNTERS_8) {
      const uint64_t own = w >> Shift(s) & kLaneMask;
      // One test on the common path: a limit of 0 is caught with the count at the limit.
      if (own >= maxCount) [[unlikely]] {
        if (maxCount == 0) w = 0;
        else if (own == maxCount) w = (w >> 1) & kHalving;
      }
    } else {
      // The limit is the lane's largest count: the lane reads 0 after the increment just when it
      // was there (the carry goes to the lane above, and the word is dropped).
      const uint64_t counted = w + kOne[s];
      if ((counted & kLane[s]) != 0) [[likely]]
        return counted;
      // The empty asm keeps the halving on a branch: as a conditional move, it would be computed
      // at every count.
      asm("" : "+r"(w));
      w = (w >> 1) & kHalving;
    }
    return w + kOne[s];
  }
};

// Update's step on a full table's context, from the word.
template <class Access>
[[gnu::always_inline]] inline void CountAt(const Access& a, uint32_t idx, uint32_t s) {
  if constexpr (Access::kCompact) {
    Update(a, idx, s);
  } else {
    using W = CounterWord<Access::kKind>;
    uint8_t* c = a.Claim(idx);
    W::Store(c, W::Counted(W::Load(c), s, a.maxCount));
  }
}

// Whether RangeAndCount may take SmallCounts for the access: a full table of 16-bit counters
// whose limit keeps every count at most kSmallCount (0 keeps one count of 1).
template <class Access>
constexpr bool SmallCountsPossible() {
  return !Access::kCompact && Access::kKind == COUNTERS_16 && kLittleEndian;
}
template <class Access>
bool HasSmallCounts(const Access& a) {
  return SmallCountsPossible<Access>() && a.maxCount <= CounterWord<COUNTERS_16>::kSmallCount;
}

// Symbol s's range in context idx, then s counted there (Update's step).
template <bool SmallCounts, class Access>
[[gnu::always_inline]] inline SymbolRange RangeAndCount(const Access& a, uint32_t idx, uint32_t s, uint32_t den,
                                                        uint32_t num) {
  using W = CounterWord<Access::kKind>;
  if constexpr (Access::kCompact) {
    const SymbolRange range = W::Range(W::Load(a.Read(idx)), s, den, num);
    Update(a, idx, s);
    return range;
  } else {
    uint8_t* c = a.Claim(idx);
    const uint64_t w = W::Load(c);
    SymbolRange range;
    if constexpr (SmallCounts) range = W::RangeOfSmall(w, s, den, num);
    else range = W::Range(w, s, den, num);
    W::Store(c, W::Counted(w, s, a.maxCount));
    return range;
  }
}

}  // namespace sorvik::internal

// block_pricing.h - the integer steps of pricing a block under a 4-symbol model, vectorised
// where the machine can (chosen at run time), with the same results as the plain loops.
#pragma once
#include <cstdint>

namespace sorvik::internal {

struct CompactStore;

// Sums logTableFixed[totals[i]] - logTableFixed[freqs[i]] over n positions (every entry read must
// be filled): the block's cost in units of 2^-24 nats, exact in any order.
int64_t SumFixedLogs(const uint32_t* totals, const uint32_t* freqs, uint32_t n);

// Each position's total and the frequency of its symbol (block[i] & 3) in context row[i] of a
// full table of the given counter kind with nContexts contexts: total = sum * den + 4 * num,
// frequency = own * den + num. Returns false, having written nothing, when it has no faster form
// than the caller's loop; else *largest is the largest total.
bool TableTotals4(uint32_t kind, const uint8_t* table, uint64_t nContexts, const uint32_t* row,
                  const uint8_t* block, uint32_t n, uint32_t den, uint32_t num, uint32_t* totals,
                  uint32_t* freqs, uint32_t* largest);

// The same from a compact store of the four-symbol form (flagged stores: false).
bool CompactTotals4(uint32_t kind, const CompactStore* store, const uint32_t* row, const uint8_t* block, uint32_t n,
                    uint32_t den, uint32_t num, uint32_t* totals, uint32_t* freqs, uint32_t* largest);

}  // namespace sorvik::internal

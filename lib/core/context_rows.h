// context_rows.h - a block's context indices of a 1..k template (4 symbols) all at once: the
// indices of FillContextRow and FillInvertedRow (fcm.h), without the chain from each position to
// the next, so that the machine's vector registers fill 16 positions at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fcm.h"

namespace sorvik::internal {

// row[i]: the model's context index at block position i; its history comes from the margin.
void FillContextRowAtOnce(const CModel* model, const uint8_t* block, uint32_t blockLen, uint32_t* row);
// irRow[i]: its inverted-repeat index after position i.
void FillInvertedRowAtOnce(const CModel* model, const uint8_t* block, uint32_t blockLen, uint32_t* irRow);

// to[i * stride] = table + row[i] * contextBytes for i < blockLen: where a full table keeps the
// counters of a row's contexts, for fetching them ahead.
void FillCounterAddresses(const uint8_t* table, uint32_t contextBytes, const uint32_t* row, uint32_t blockLen,
                          const void** to, size_t stride);

// The same for a four-symbol compact store with slots of slotBytes: the home slot of each row's
// context, where its probe starts.
void FillCompactAddresses(const FourSymbolSlots& at, uint32_t slotBytes, const uint32_t* row, uint32_t blockLen,
                          const void** to, size_t stride);

// The same for two rows at once, the addresses of each position side by side: to[i * stride] from
// rowA in tableA, to[i * stride + 1] from rowB in tableB.
void FillCounterAddressPairs(const uint8_t* tableA, uint32_t bytesA, const uint32_t* rowA, const uint8_t* tableB,
                             uint32_t bytesB, const uint32_t* rowB, uint32_t blockLen, const void** to,
                             size_t stride);

}  // namespace sorvik::internal

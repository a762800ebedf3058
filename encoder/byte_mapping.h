// byte_mapping.h - bytes mapped through a table of 256 codes, in AVX2 when the processor has it,
// for the sequence characters that reading turns into symbol codes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sorvik::internal {

// to[k] = table[from[k]] for k < n (to and from do not overlap).
void MapBytes(const uint8_t* table, const uint8_t* from, size_t n, uint8_t* to);

// The plain loop, and the vector form (false where it cannot run), for tests to compare.
void MapBytesPlain(const uint8_t* table, const uint8_t* from, size_t n, uint8_t* to);
bool MapBytesVector(const uint8_t* table, const uint8_t* from, size_t n, uint8_t* to);

}  // namespace sorvik::internal

// alphabet.h - the symbol alphabets of header and sequence characters.
//
// Header characters are numbered densely in byte order. Sequence characters become symbol codes
// whose two low bits are the nucleotide the sequence models predict: A C G T = 0..3,
// a c g t = 4..7, the e-th other character present (e = 1, 2, ... in byte order) = 4e + 4.
#pragma once
#include <cstdint>
#include <cstdio>

namespace sorvik::internal {

constexpr uint32_t MAX_EXTRA_SYMBOLS = 62;  // extra characters whose codes fit a byte
// The sequence code of a character that the scan did not see (above every real code, 252 at most):
// meeting it in the coding pass means the input changed.
constexpr uint8_t UNSEEN_SEQUENCE_CODE = 255;
static_assert(4 * MAX_EXTRA_SYMBOLS + 4 < UNSEEN_SEQUENCE_CODE, "the unseen code must differ from every real one");

// Symbol codes taken apart and put together, as the coding loops and the alphabets do.
constexpr uint32_t NucleotideOfCode(uint32_t code) { return code & 3u; }
// 0 for a nucleotide, else e of code 4e + 4.
constexpr uint32_t ExtraIndexOfCode(uint32_t code) { return code >= 8 ? code / 4 - 1 : 0; }
constexpr bool IsLowerCaseCode(uint32_t code) { return (code >> 2) == 1; }
constexpr uint8_t LowerCaseCode(uint32_t nucleotide) { return static_cast<uint8_t>(nucleotide + 4); }
constexpr uint8_t ExtraCode(uint32_t e) { return static_cast<uint8_t>(4 * e + 4); }
// The code of a decoded nucleotide with its extra index and its case bit (read when e is 0).
constexpr uint8_t CodeOf(uint32_t nucleotide, uint32_t e, bool lower) {
  return e != 0 ? ExtraCode(e) : lower ? LowerCaseCode(nucleotide) : static_cast<uint8_t>(nucleotide);
}

struct HeaderAlphabet {
  uint32_t nSymbols;
  uint8_t charToSym[256];
  uint8_t symToChar[256];
  uint64_t histogram[256];  // 64-bit so that no character count wraps to zero
};

struct SequenceAlphabet {
  uint32_t nSymbols;
  uint8_t charToSym[256];
  uint8_t symToChar[256];
  uint32_t nExtraSymbols;  // extra characters + 1, or 0 when there is none
  uint8_t charToExtra[256];
  uint8_t extraToChar[256];
  uint64_t histogram[256];
  uint32_t caseKind;  // 0 upper only, 1 lower only or no nucleotide letter, 2 both
};

// Alphabets.
uint32_t AssignHeaderSymbols(HeaderAlphabet* alphabet);
void AssignSequenceSymbols(SequenceAlphabet* alphabet);
uint32_t CountExtraCharacters(const SequenceAlphabet* alphabet);  // from the histogram
// Ends the run when more than MAX_EXTRA_SYMBOLS extra characters occur (their codes would not fit
// a byte). AssignSequenceSymbols checks it first.
void CheckExtraCharacters(const SequenceAlphabet* alphabet);
void PrintAlphabetTo(const uint64_t histogram[256], FILE* out);

}  // namespace sorvik::internal

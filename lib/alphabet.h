// alphabet.h - the symbol alphabets of header and sequence characters.
//
// Header characters are numbered densely in byte order. Sequence characters become symbol codes
// whose two low bits are the nucleotide the sequence models predict: A C G T = 0..3,
// a c g t = 4..7, the e-th other character present (e = 1, 2, ... in byte order) = 4e + 4.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr uint32_t MAX_EXTRA_SYMBOLS = 62;  // extra characters whose codes fit a byte
// The sequence code of a character that the scan did not see (above every real code, 252 at most):
// meeting it in the coding pass means the input changed.
constexpr uint8_t UNSEEN_SEQUENCE_CODE = 255;
static_assert(4 * MAX_EXTRA_SYMBOLS + 4 < UNSEEN_SEQUENCE_CODE, "the unseen code must differ from every real one");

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

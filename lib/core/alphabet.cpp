// alphabet.cpp - numbering header and sequence characters as model symbols.
#include "alphabet.h"

#include "error.h"

namespace sorvik::internal {

namespace {
constexpr int kLineFeed = '\n';

bool IsUpperNucleotide(int c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }
bool IsLowerNucleotide(int c) { return c == 'a' || c == 'c' || c == 'g' || c == 't'; }

// Folds both cases onto 0..3. Any other character would also come out as 3, so callers test for a
// nucleotide letter first.
uint8_t NucleotideSymbol(int c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    default: return 3;  // 'T', 't'
  }
}
}  // namespace

// Fills both directions from the histogram alone. If only 'A' and 'C' occur they become 0 and 1;
// charToSym entries of absent characters are left as they were.
uint32_t AssignHeaderSymbols(HeaderAlphabet* alphabet) {
  alphabet->nSymbols = 0;
  for (uint32_t c = 0; c < 256; c++) {
    if (alphabet->histogram[c] == 0) continue;
    alphabet->symToChar[alphabet->nSymbols] = static_cast<uint8_t>(c);
    // The cast loses nothing: with all 256 characters present the last symbol is 255, and only the
    // count reaches 256.
    alphabet->charToSym[c] = static_cast<uint8_t>(alphabet->nSymbols);
    alphabet->nSymbols++;
  }
  return alphabet->nSymbols;
}

// Case matters here: 'N' and 'n' count as two.
uint32_t CountExtraCharacters(const SequenceAlphabet* alphabet) {
  uint32_t extra = 0;
  for (int c = 0; c < 256; c++) {
    if (alphabet->histogram[c] != 0 && !IsUpperNucleotide(c) && !IsLowerNucleotide(c)) extra++;
  }
  return extra;
}

void CheckExtraCharacters(const SequenceAlphabet* alphabet) {
  uint32_t extra = CountExtraCharacters(alphabet);
  if (extra > MAX_EXTRA_SYMBOLS) {
    Fatal(ErrorCode::kInputFormat, "the sequences hold %u different characters other than ACGTacgt, but at most %u "
          "can be coded",
          extra, MAX_EXTRA_SYMBOLS);
  }
}

// Needs the histogram filled. With A, C, N and a present, the codes are 0, 1, 8 and 4, nSymbols is
// 4, nExtraSymbols 2 and caseKind 2.
void AssignSequenceSymbols(SequenceAlphabet* alphabet) {
  // Codes above 252 would not fit a byte.
  CheckExtraCharacters(alphabet);
  bool upper = false;
  bool lower = false;
  uint32_t extra = 0;
  alphabet->nSymbols = 0;
  for (int c = 0; c < 256; c++) {
    if (alphabet->histogram[c] == 0) {
      alphabet->charToSym[c] = UNSEEN_SEQUENCE_CODE;
      continue;
    }
    alphabet->nSymbols++;
    if (IsUpperNucleotide(c)) {
      alphabet->charToSym[c] = NucleotideSymbol(c);
      upper = true;
    } else if (IsLowerNucleotide(c)) {
      alphabet->charToSym[c] = LowerCaseCode(NucleotideSymbol(c));
      lower = true;
    } else {
      // Raised before use, because index 0 means "no extra character"; the first extra thus gets
      // code 8, the second 12.
      extra++;
      const uint8_t code = ExtraCode(extra);
      alphabet->charToSym[c] = code;
      alphabet->symToChar[code] = static_cast<uint8_t>(c);
      alphabet->charToExtra[c] = static_cast<uint8_t>(extra);
      alphabet->extraToChar[extra] = static_cast<uint8_t>(c);
    }
  }
  // Not written when there are no extras, so the field must already be 0 on entry.
  if (extra != 0) alphabet->nExtraSymbols = extra + 1;

  static const char kUpper[] = "ACGT";
  static const char kLower[] = "acgt";
  if (upper && lower) {
    alphabet->caseKind = 2;
    // All four letters are entered, even those the histogram lacks, so every nucleotide code maps
    // back.
    for (int s = 0; s < 4; s++) {
      alphabet->symToChar[s] = static_cast<uint8_t>(kUpper[s]);
      alphabet->symToChar[LowerCaseCode(static_cast<uint32_t>(s))] = static_cast<uint8_t>(kLower[s]);
    }
    alphabet->extraToChar[0] = 'A';
  } else if (upper) {
    alphabet->caseKind = 0;
    for (int s = 0; s < 4; s++) alphabet->symToChar[s] = static_cast<uint8_t>(kUpper[s]);
    alphabet->extraToChar[0] = 'A';
  } else {
    // Lower case only, or no nucleotide letter at all.
    alphabet->caseKind = 1;
    // charToSym still gives 4..7 here, so looking a letter up takes the code's two low bits: 'g'
    // is 6, and 6 & 3 = 2.
    for (int s = 0; s < 4; s++) alphabet->symToChar[s] = static_cast<uint8_t>(kLower[s]);
    alphabet->extraToChar[0] = 'a';
  }
}

// Bytes outside 32..126 other than the line feed are skipped silently; an empty histogram still
// prints the closing newline.
void PrintAlphabetTo(const uint64_t histogram[256], FILE* out) {
  for (int c = 0; c < 256; c++) {
    if (histogram[c] == 0) continue;
    if (c >= 32 && c <= 126) {
      std::fputc(c, out);
    } else if (c == kLineFeed) {
      std::fputs("\\n", out);
    }
  }
  std::fputc('\n', out);
}

}  // namespace sorvik::internal

// fasta.cpp - record table, record buffers and readers, and the symbol alphabets.
#include "fasta.h"

#include <algorithm>
#include <cstring>

#include "error.h"
#include "mem.h"

namespace {
constexpr uint8_t kLineFeed = '\n';

// Allocates a zero-filled buffer with the history margin in front; returns the pointer past it.
uint8_t* CreateMarginBuffer(uint32_t capacity) {
  auto* base = static_cast<uint8_t*>(Calloc(size_t{capacity} + HISTORY_MARGIN, 1));
  if (base == nullptr) Fatal("Error: out of memory\n");
  return base + HISTORY_MARGIN;
}

// Takes the pointer past the margin, as CreateMarginBuffer returned it, and steps back to the
// start of the allocation. The capacity must be the current one, which is why GrowHeaderBuffers
// updates headerSize.
void FreeMarginBuffer(uint8_t* buffer, uint32_t capacity) {
  Free(buffer - HISTORY_MARGIN, size_t{capacity} + HISTORY_MARGIN);
}

// Margin and all but the last byte become line feeds; the last byte keeps its NUL.
void FillHeaderBuffer(uint8_t* header, uint32_t headerSize) {
  // With a headerSize of 1024 this fills up to index 1022 and leaves index 1023 alone.
  std::memset(header - HISTORY_MARGIN, kLineFeed, size_t{headerSize} + HISTORY_MARGIN - 1);
}

bool IsUpperNucleotide(int c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }
bool IsLowerNucleotide(int c) { return c == 'a' || c == 'c' || c == 'g' || c == 't'; }

// The caller must have checked that c is a nucleotide letter, since anything else gets 3.
// Complementary letters have codes that add up to 3: A 0 and T 3, C 1 and G 2.
uint8_t NucleotideSymbol(int c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    default: return 3;  // 'T', 't'
  }
}
}  // namespace

// The zero fill matters: NewFastaRecord takes nRecords 0 to mean that there is no array yet.
FastaRecords* CreateFastaRecords() {
  auto* records = static_cast<FastaRecords*>(Calloc(1, sizeof(FastaRecords)));
  if (records == nullptr) Fatal("Error: out of memory\n");
  return records;
}

void FreeFastaRecords(FastaRecords* records) {
  if (records == nullptr) return;
  if (records->record != nullptr) Free(records->record, size_t{records->nRecords} * sizeof(FastaRecord));
  Free(records, sizeof(FastaRecords));
}

void NewFastaRecord(FastaRecords* records) {
  // Record numbers are written as 32-bit values.
  if (records->nRecords == UINT32_MAX) Fatal("Error: more than 4294967295 records cannot be coded\n");
  void* grown;
  if (records->nRecords == 0) {
    grown = Malloc(sizeof(FastaRecord));
  } else {
    // The last argument is the number of bytes added, here one entry; GrowHeaderBuffers passes
    // size - old in the same place.
    grown = Realloc(records->record, (size_t{records->nRecords} + 1) * sizeof(FastaRecord),
                    sizeof(FastaRecord));
  }
  if (grown == nullptr) Fatal("Error: out of memory\n");
  records->record = static_cast<FastaRecord*>(grown);
  records->record[records->nRecords] = FastaRecord{};
  records->nRecords++;
}

FastaData* CreateFastaData(uint32_t headerSize, uint32_t blockSize) {
  auto* data = static_cast<FastaData*>(Calloc(1, sizeof(FastaData)));
  if (data == nullptr) Fatal("Error: out of memory\n");
  data->prevHeader = CreateMarginBuffer(headerSize);
  data->header = CreateMarginBuffer(headerSize);
  data->block = CreateMarginBuffer(blockSize);
  FillHeaderBuffer(data->prevHeader, headerSize);
  FillHeaderBuffer(data->header, headerSize);
  data->headerSize = headerSize;
  // A limit equal to the size keeps GrowHeaderBuffers from growing the buffers;
  // CreateGrowingFastaData raises it afterwards.
  data->headerLimit = headerSize;
  data->blockSize = blockSize;
  return data;
}

namespace {
constexpr uint32_t kFirstHeaderSize = 1024;
}  // namespace

FastaData* CreateGrowingFastaData(uint32_t headerLimit, uint32_t blockSize) {
  // A limit below 1024 is allocated in full at once: 300 gives 300 bytes, which then never grow.
  FastaData* data = CreateFastaData(std::min(headerLimit, kFirstHeaderSize), blockSize);
  data->headerLimit = headerLimit;
  return data;
}

// Below the limit, no line reaches past headerSize - 3 (ReserveHeaderColumn grows first), so the
// last byte, a NUL, is free to become a line feed like the bytes added after it.
void GrowHeaderBuffers(FastaData* data, uint32_t column) {
  const uint32_t old = data->headerSize;
  // Doubling keeps the number of reallocations low, and column + 3 covers a jump past the double.
  // From 1024, column 1500 gives 2048 and column 5000 gives 5003, both still subject to the limit.
  // The sums are 64-bit so that they cannot wrap before the limit is applied.
  const uint64_t wanted = std::max<uint64_t>(uint64_t{old} * 2, uint64_t{column} + 3);
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(wanted, data->headerLimit));
  // At the limit nothing changes, so a caller cannot take a return from here as proof that the
  // column fits.
  if (size <= old) return;
  // One headerSize describes both buffers, so they grow together. Either may move, which leaves
  // pointers taken into them before the call stale.
  for (uint8_t** buffer : {&data->prevHeader, &data->header}) {
    auto* base = static_cast<uint8_t*>(
        Realloc(*buffer - HISTORY_MARGIN, size_t{size} + HISTORY_MARGIN, size_t{size} - old));
    if (base == nullptr) Fatal("Error: out of memory\n");
    *buffer = base + HISTORY_MARGIN;
    // Starts on the old NUL: growing from 1024 to 2048 fills 1023 to 2046, and 2047 becomes the
    // new NUL.
    std::memset(*buffer + old - 1, kLineFeed, size - old);
    (*buffer)[size - 1] = 0;
  }
  data->headerSize = size;
}

void FreeFastaData(FastaData* data) {
  FreeMarginBuffer(data->prevHeader, data->headerSize);
  FreeMarginBuffer(data->header, data->headerSize);
  FreeMarginBuffer(data->block, data->blockSize);
  Free(data, sizeof(FastaData));
}

void ResetFastaDataBuffers(FastaData* data) {
  FillHeaderBuffer(data->header, data->headerSize);
  // Of the block, only the margin and the last 20 codes (the next block's margin) are read before
  // they are written again, so only they are cleared: the block size comes from the file.
  uint8_t* block = data->block;
  std::memset(block - HISTORY_MARGIN, 0, HISTORY_MARGIN);
  // A block shorter than the margin is cleared whole, without reaching in front of it.
  const uint32_t tail = std::min(data->blockSize, HISTORY_MARGIN);
  std::memset(block + data->blockSize - tail, 0, tail);
}

FastaData* GetHeader(Stream* stream, FastaData* data) {
  char* line = reinterpret_cast<char*>(data->header);
  return GetS(line, data->headerSize, stream) != nullptr ? data : nullptr;
}

// Reads n sequence characters as codes and returns n, or UINT32_MAX when the input ends first or a
// character has no code. The margin is taken from the end of the buffer, by blockSize and not
// blockLen, so it continues the previous block only if that one was full.
uint32_t GetSeqBlock(Stream* stream, FastaData* data, const SequenceAlphabet* alphabet, uint32_t n) {
  uint8_t* block = data->block;
  // The last 20 codes become the margin; with a block below 20 the areas overlap.
  std::memmove(block - HISTORY_MARGIN, block + data->blockSize - HISTORY_MARGIN, HISTORY_MARGIN);
  if (n > data->blockSize) Fatal("Error: requesting a sequence block too long...\n");

  const uint8_t* charToSym = alphabet->charToSym;
  uint32_t length = 0;
  while (length < n) {
    int c = GetC(stream);
    if (c < 0) {
      data->blockLen = length;
      return UINT32_MAX;
    }
    // Line feeds do not count towards n. No other character ends the block, so the caller must
    // know how much sequence is left.
    if (c != kLineFeed) block[length++] = charToSym[c];
  }
  data->blockLen = length;
  // Checked once per block, off the per-character path.
  if (std::memchr(block, UNSEEN_SEQUENCE_CODE, length) != nullptr) return UINT32_MAX;
  return length;
}

// Gives the characters seen consecutive codes in byte order: with only line feed, 'A' and 'C'
// seen, they get 0, 1 and 2. Entries of unseen characters are left as they were.
uint32_t AssignHeaderSymbols(HeaderAlphabet* alphabet) {
  alphabet->nSymbols = 0;
  for (uint32_t c = 0; c < 256; c++) {
    if (alphabet->histogram[c] == 0) continue;
    alphabet->symToChar[alphabet->nSymbols] = static_cast<uint8_t>(c);
    alphabet->charToSym[c] = static_cast<uint8_t>(alphabet->nSymbols);
    alphabet->nSymbols++;
  }
  return alphabet->nSymbols;
}

// Upper and lower case count apart here, so 'N' and 'n' are two extras.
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
    Fatal("Error: the sequences hold %u different characters other than ACGTacgt, but at most %u "
          "can be coded\n",
          extra, MAX_EXTRA_SYMBOLS);
  }
}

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
      // Lower case follows upper case: 'g' gets 2 + 4 = 6.
      alphabet->charToSym[c] = static_cast<uint8_t>(NucleotideSymbol(c) + 4);
      lower = true;
    } else {
      extra++;
      // Extras take the multiples of 4 from 8 on: the first gets 8, the second 12, the 62nd 252. A
      // 63rd would get 256, which a byte turns into 0, the code of 'A'.
      auto code = static_cast<uint8_t>(4 * extra + 4);
      alphabet->charToSym[c] = code;
      alphabet->symToChar[code] = static_cast<uint8_t>(c);
      alphabet->charToExtra[c] = static_cast<uint8_t>(extra);
      alphabet->extraToChar[extra] = static_cast<uint8_t>(c);
    }
  }
  // One more than the extras found, because index 0 of extraToChar is set to a nucleotide letter
  // below; with 'N' and 'R' it is 3.
  if (extra != 0) alphabet->nExtraSymbols = extra + 1;

  static const char kUpper[] = "ACGT";
  static const char kLower[] = "acgt";
  if (upper && lower) {
    alphabet->caseKind = 2;
    for (int s = 0; s < 4; s++) {
      alphabet->symToChar[s] = static_cast<uint8_t>(kUpper[s]);
      alphabet->symToChar[s + 4] = static_cast<uint8_t>(kLower[s]);
    }
    alphabet->extraToChar[0] = 'A';
  } else if (upper) {
    alphabet->caseKind = 0;
    for (int s = 0; s < 4; s++) alphabet->symToChar[s] = static_cast<uint8_t>(kUpper[s]);
    alphabet->extraToChar[0] = 'A';
  } else {
    // Lower case only, or no nucleotide letter at all.
    alphabet->caseKind = 1;
    for (int s = 0; s < 4; s++) alphabet->symToChar[s] = static_cast<uint8_t>(kLower[s]);
    alphabet->extraToChar[0] = 'a';
  }
}

// Writes the characters seen in byte order on one line. Unprintable ones other than the line feed
// are left out.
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

void PrintAlphabet(const uint64_t histogram[256]) { PrintAlphabetTo(histogram, stdout); }

// Drops the first byte and appends value: 1 2 3 with value 4 becomes 2 3 4. An empty buffer must
// return early, since length - 1 would wrap.
void ShiftBuffer(uint8_t* buffer, uint32_t length, uint8_t value) {
  if (length == 0) return;
  std::memmove(buffer, buffer + 1, length - 1);
  buffer[length - 1] = value;
}

// Works on characters, not codes, and the result is upper case: 'g' gives 'C'. Whatever is not C,
// G or T gives 'T', so 'N' does as well as 'A'.
uint8_t Complement(uint8_t character) {
  switch (character) {
    case 'C': case 'c': return 'G';
    case 'G': case 'g': return 'C';
    case 'T': case 't': return 'A';
    default: return 'T';
  }
}

// scan.cpp - the encoder's first pass over the input.
#include "scan.h"

#include <bit>
#include <string>

#include "error.h"

namespace {
// headerLen is written as a 32-bit value and the header buffer holds it plus a NUL.
constexpr uint64_t kMaxHeaderLen = 4294967294u;

// How much of a header line a message quotes.
constexpr size_t kQuotedHeader = 60;

// Reads the header line after '>' up to and including its line feed; returns its length and keeps
// its start, printable, for messages.
uint64_t ScanHeaderLine(Stream* input, uint64_t* histogram, uint32_t recordNumber, std::string* start) {
  uint64_t length = 0;
  start->clear();
  for (;;) {
    int c = GetC(input);
    if (c < 0) Fatal("Error: unexpected eof...\n");
    // A header line is carried as a NUL-terminated text whose first character is always coded, so
    // only that one may be a zero byte.
    if (c == 0 && length > 0) Fatal("Error: header line of record %u holds a zero byte\n", recordNumber);
    histogram[c]++;
    length++;
    if (c == '\n') return length;
    if (start->size() < kQuotedHeader) start->push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
  }
}
}  // namespace

uint32_t BitWidth(uint64_t v) { return v <= 1 ? 1u : static_cast<uint32_t>(std::bit_width(v)); }

void CollectFileStatistics(FastaRecords* records, HeaderAlphabet* headerAlphabet,
                           SequenceAlphabet* sequenceAlphabet, Stream* input) {
  uint64_t* headerHistogram = headerAlphabet->histogram;
  uint64_t* sequenceHistogram = sequenceAlphabet->histogram;
  int c = GetC(input);
  // An empty input prints the end value -1 as the byte 255.
  if (c != '>') Fatal("Error: got '%c' while expecting '>' at the beginning of the file...\n", c);

  std::string header;
  while (c == '>') {
    NewFastaRecord(records);
    uint64_t offset = Tell(input) - 1;

    uint64_t headerLen = ScanHeaderLine(input, headerHistogram, records->nRecords, &header);
    if (headerLen > kMaxHeaderLen) {
      Fatal("Error: header line of record %u is longer than %llu characters\n", records->nRecords,
            static_cast<unsigned long long>(kMaxHeaderLen));
    }
    if (headerLen > records->maxHeaderLen) records->maxHeaderLen = static_cast<uint32_t>(headerLen);

    // Everything up to the next '>' (wherever it stands) or the end is sequence.
    uint64_t seqLen = 0;
    uint64_t lineLen = 0;
    for (;;) {
      c = GetC(input);
      if (c < 0 || c == '>') break;
      if (c == '\n') {
        // Empty lines before the first line leave it unset, as seqLen is still 0.
        if (lineLen == 0) lineLen = seqLen;
      } else {
        sequenceHistogram[c]++;
        seqLen++;
      }
    }

    // Found here, before any output exists, rather than when the coding reaches the record.
    if (seqLen == 0) {
      Fatal("Error: record %u (\">%s\") has no sequence: records without sequence cannot be coded\n",
            records->nRecords, header.c_str());
    }
    if (seqLen > records->maxSeqLen) records->maxSeqLen = seqLen;
    // A sequence on one line needs no line length.
    if (seqLen == lineLen) {
      lineLen = 0;
    } else if (lineLen > records->maxLineLen) {
      records->maxLineLen = lineLen;
    }

    FastaRecord& record = records->record[records->nRecords - 1];
    record.offset = offset;
    record.headerLen = static_cast<uint32_t>(headerLen);
    record.seqLen = seqLen;
    record.lineLen = lineLen;
  }

  records->seqLenBits = BitWidth(records->maxSeqLen);
  records->lineLenBits = BitWidth(records->maxLineLen);
}

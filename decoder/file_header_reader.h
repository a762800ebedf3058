// file_header_reader.h - decodes the encoded file's header, refusing what would overrun the reader.
#pragma once
#include "arith.h"
#include "fasta.h"

namespace sorvik::internal {

constexpr uint32_t MODEL_TEXT_BUFFER_SIZE = 512;  // 511 characters and the terminating zero

// The decoder has been started on the stream at byte 0. Fills nParts, the part table, nRecords,
// seqLenBits, lineLenBits, maxHeaderLen, the histogram entries (1 for each listed character) and
// the three strings.
void ReadFileHeader(ArithDecoder* dec, FastaRecords* records, HeaderAlphabet* headerAlphabet,
                    SequenceAlphabet* sequenceAlphabet, char headerModelText[MODEL_TEXT_BUFFER_SIZE],
                    char sequenceModelText[MODEL_TEXT_BUFFER_SIZE], char auxModelText[MODEL_TEXT_BUFFER_SIZE],
                    Stream* stream);

}  // namespace sorvik::internal

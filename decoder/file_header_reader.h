// file_header_reader.h - decodes the encoded file's header, refusing what would overrun the reader.
#pragma once
#include "arith.h"
#include "fasta.h"

namespace sorvik::internal {

constexpr uint32_t MODEL_TEXT_BUFFER_SIZE = 512;  // 511 characters and the terminating zero

// The decoder has been started on the stream at byte 0. Fills nParts, the part table, nRecords,
// seqLenBits, lineLenBits, maxHeaderLen, the histogram entries (1 for each listed character) and
// the three strings. A file of the ratio mode (its own signature) is read when ratio is given (and
// *ratio set), else refused at its signature, naming the program that reads it.
void ReadFileHeader(ArithDecoder* dec, FastaRecords* records, HeaderAlphabet* headerAlphabet,
                    SequenceAlphabet* sequenceAlphabet, char headerModelText[MODEL_TEXT_BUFFER_SIZE],
                    char sequenceModelText[MODEL_TEXT_BUFFER_SIZE], char auxModelText[MODEL_TEXT_BUFFER_SIZE],
                    Stream* stream, bool* ratio = nullptr);

}  // namespace sorvik::internal

// file_header_writer.h - codes the encoded file's header into a started coded stream.
#pragma once
#include "arith.h"
#include "fasta.h"
#include "format.h"

namespace sorvik::internal {

void WriteFileHeader(ArithEncoder* enc, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                     const char* sequenceModelText, const char* auxModelText, Stream* stream,
                     uint64_t signature = FILE_SIGNATURE);

// The header as a complete coded stream of its own (a file of several parts starts with it): starts
// a coder, codes the header, terminates the coder and flushes the stream.
void WriteHeaderStream(const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                       const SequenceAlphabet* sequenceAlphabet, const char* headerModelText,
                       const char* sequenceModelText, const char* auxModelText, Stream* stream,
                     uint64_t signature = FILE_SIGNATURE);

}  // namespace sorvik::internal

// file_header_writer.h - codes the encoded file's header into a started coded stream.
#pragma once
#include "arith.h"
#include "fasta.h"

void WriteFileHeader(ArithEncoder* enc, const FastaRecords* records, const HeaderAlphabet* headerAlphabet,
                     const SequenceAlphabet* sequenceAlphabet, const char* headerSpec, const char* sequenceSpec,
                     const char* auxSpec, Stream* stream);

// input_check.h - what an input file is, from its first bytes, so that sorvik can say clearly why
// it refuses one (an empty file, a directory, gzip data, FASTQ) before any coding starts.
#pragma once
#include <string>

enum class InputKind { kFasta, kEmpty, kDirectory, kGzip, kFastq, kSorvik, kOther, kUnreadable };

// Looks at the file at path (not standard input).
InputKind ClassifyInput(const std::string& path);
// Looks at the first bytes of data.
InputKind ClassifyBytes(const unsigned char* data, size_t size);

// Why an input of this kind cannot be compressed, as a message without the file name; empty for
// FASTA input and gzip input (which sorvik decompresses).
std::string RefusalForCompression(InputKind kind);

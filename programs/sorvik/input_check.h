// input_check.h - what an input file is, from its first bytes, so that sorvik can say clearly why
// it refuses one (an empty file, a directory, another compressor's file, FASTQ) before any coding
// starts, and what to do with it instead.
#pragma once
#include <cstddef>
#include <string>

enum class InputKind { kFasta, kEmpty, kDirectory, kGzip, kFastq, kSorvik, kXz, kZstd, kBzip2, kOther, kUnreadable };

// Enough of a file to tell its kind, and for gzip data the kind of its first decompressed bytes.
constexpr size_t kInputHeadBytes = 4096;

// Looks at the file at path (not standard input).
InputKind ClassifyInput(const std::string& path);
// Up to kInputHeadBytes of the file at path; false (errno set) when it cannot be read.
bool ReadInputHead(const std::string& path, std::string* head);
// Looks at the first bytes of data.
InputKind ClassifyBytes(const unsigned char* data, size_t size);
// What the gzip data that begins with these bytes holds (kOther when its first bytes cannot be
// decompressed from them).
InputKind ClassifyGzipContent(const unsigned char* data, size_t size);

// Why an input of this kind cannot be compressed, as a message without the file name; empty for
// FASTA input and gzip input (which sorvik decompresses).
std::string RefusalForCompression(InputKind kind);
// Why an input that begins with these bytes is not decoded, and what to do with it, as a message
// without the file name; empty for an encoded file and for bytes of no kind known here (the
// library's own message says it then).
std::string RefusalForDecoding(const unsigned char* data, size_t size);

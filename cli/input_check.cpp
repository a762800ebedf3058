// input_check.cpp - classifies an input by its first bytes.
#include "input_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};
}  // namespace

// The order matters: the size test comes first because the later ones read data[0], and the gzip
// test needs both bytes. A lone 0x1f is therefore kOther.
InputKind ClassifyBytes(const unsigned char* data, size_t size) {
  if (size == 0) return InputKind::kEmpty;
  if (size >= 2 && data[0] == kGzipMagic[0] && data[1] == kGzipMagic[1]) return InputKind::kGzip;
  // Line ends before the first record come back too (the footer keeps them).
  if (data[0] == '>' || data[0] == '\n' || data[0] == '\r') return InputKind::kFasta;
  if (data[0] == '@') return InputKind::kFastq;
  return InputKind::kOther;
}

InputKind ClassifyInput(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return InputKind::kUnreadable;
  // Directories are settled before fopen, which can succeed on one for reading and would leave
  // only the read to fail.
  if (S_ISDIR(st.st_mode)) return InputKind::kDirectory;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return InputKind::kUnreadable;
  unsigned char head[2] = {0, 0};
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  // Passes the count actually read, so a one-byte file is judged by that byte alone and not by the
  // zero behind it.
  return ClassifyBytes(head, got);
}

std::string RefusalForCompression(InputKind kind) {
  switch (kind) {
    case InputKind::kFasta:
    case InputKind::kGzip:
      return "";
    case InputKind::kEmpty:
      return "the file is empty: there is no record to compress";
    case InputKind::kDirectory:
      return "is a directory";
    case InputKind::kFastq:
      return "the file looks like FASTQ (it begins with '@'): only FASTA is supported";
    case InputKind::kSorvik:
    case InputKind::kOther:
      return "not a FASTA file: it does not begin with '>'";
    case InputKind::kUnreadable:
      // Uses the errno left by the failed stat or fopen in ClassifyInput, so no other call that
      // may change errno should come in between.
      return std::strerror(errno);
  }
  return "";
}

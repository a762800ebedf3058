// input_check.cpp - classifies an input by its first bytes.
#include "input_check.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
// The closing zero byte belongs to the signature. As arrays of bytes, not string literals, these
// constants have no extra terminator that Begins would compare as well.
constexpr unsigned char kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
constexpr unsigned char kBzip2Magic[] = {'B', 'Z', 'h'};
// The first bytes of every encoded file: its coded signature.
constexpr unsigned char kSorvikMagic[] = {0x00, 0x82, 0x7a, 0x56};

// N comes from the array's type. The size is tested first, so data shorter than the signature is
// never read past its end; it simply does not match.
template <size_t N>
bool Begins(const unsigned char* data, size_t size, const unsigned char (&magic)[N]) {
  return size >= N && std::memcmp(data, magic, N) == 0;
}

}  // namespace

// The empty case must come first because data[0] is read further down. The signatures differ in
// their first byte, so their order does not matter. The longest has 6 bytes, so a short prefix of
// the input is enough.
InputKind ClassifyBytes(const unsigned char* data, size_t size) {
  if (size == 0) return InputKind::kEmpty;
  if (Begins(data, size, kGzipMagic)) return InputKind::kGzip;
  if (Begins(data, size, kXzMagic)) return InputKind::kXz;
  if (Begins(data, size, kZstdMagic)) return InputKind::kZstd;
  if (Begins(data, size, kBzip2Magic)) return InputKind::kBzip2;
  if (Begins(data, size, kSorvikMagic)) return InputKind::kSorvik;
  // Line ends before the first record come back too (the footer keeps them).
  if (data[0] == '>' || data[0] == '\n' || data[0] == '\r') return InputKind::kFasta;
  if (data[0] == '@') return InputKind::kFastq;
  return InputKind::kOther;
}

// Inflates at most 64 bytes from the start of a gzip stream and classifies them. Only one layer is
// opened: gzip inside gzip comes back as kGzip.
InputKind ClassifyGzipContent(const unsigned char* data, size_t size) {
  unsigned char text[64];
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header instead of a zlib one.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return InputKind::kOther;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = text;
  stream.avail_out = sizeof text;
  const int status = inflate(&stream, Z_SYNC_FLUSH);
  const size_t got = sizeof text - stream.avail_out;
  inflateEnd(&stream);
  // A prefix cut off in mid-stream is normal here: inflate then gives Z_OK, or Z_BUF_ERROR when it
  // could make no progress. Other codes apart from Z_STREAM_END mean the data could not be
  // inflated.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return InputKind::kOther;
  // No output at the stream's end means gzip of an empty file. No output before it means that the
  // prefix stopped too early to tell.
  return got == 0 ? (status == Z_STREAM_END ? InputKind::kEmpty : InputKind::kOther) : ClassifyBytes(text, got);
}

InputKind ClassifyInput(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return InputKind::kUnreadable;
  // Directories are sorted out before fopen, which on some systems opens them for reading without
  // an error.
  if (S_ISDIR(st.st_mode)) return InputKind::kDirectory;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return InputKind::kUnreadable;
  unsigned char head[8] = {};
  size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return ClassifyBytes(head, got);
}

// Fills the string to kInputHeadBytes, then cuts it to the bytes really read. An empty file gives
// true and an empty head; when the file cannot be opened, *head is left as it was.
bool ReadInputHead(const std::string& path, std::string* head) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  head->assign(kInputHeadBytes, '\0');
  head->resize(std::fread(head->data(), 1, head->size(), file));
  // The error state has to be fetched before fclose, after which the stream may not be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

// An empty result means the input is accepted. Gzip passes on its signature alone, without a look
// at its content.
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
      return "this is already a Sorvik file: decompress it with sorvik -d";
    case InputKind::kXz:
      return "this is an xz file: decompress it with xz -d first (sorvik reads FASTA, plain or gzip-compressed)";
    case InputKind::kZstd:
      return "this is a zstd file: decompress it with zstd -d first (sorvik reads FASTA, plain or gzip-compressed)";
    case InputKind::kBzip2:
      return "this is a bzip2 file: decompress it with bzip2 -d first (sorvik reads FASTA, plain or gzip-compressed)";
    case InputKind::kOther:
      return "not a FASTA file: it does not begin with '>'";
    case InputKind::kUnreadable:
      // Relies on the errno left by the failed stat or fopen in ClassifyInput, so no call that may
      // change errno should come between the two.
      return std::strerror(errno);
  }
  return "";
}

// Turns away only what is recognised as another format; kOther passes with no message.
// ClassifyBytes never gives kDirectory or kUnreadable, which are listed to keep the switch
// complete.
std::string RefusalForDecoding(const unsigned char* data, size_t size) {
  switch (ClassifyBytes(data, size)) {
    case InputKind::kSorvik:
    case InputKind::kOther:
    case InputKind::kDirectory:
    case InputKind::kUnreadable:
      return "";
    case InputKind::kEmpty:
      return "the file is empty, not a Sorvik file";
    case InputKind::kFasta:
      return "this is a FASTA file (not compressed), not a Sorvik file: compress it with sorvik";
    case InputKind::kFastq:
      return "this is a FASTQ file, not a Sorvik file: sorvik compresses FASTA only";
    case InputKind::kXz:
      return "this is an xz file, not a Sorvik file: decompress it with xz -d";
    case InputKind::kZstd:
      return "this is a zstd file, not a Sorvik file: decompress it with zstd -d";
    case InputKind::kBzip2:
      return "this is a bzip2 file, not a Sorvik file: decompress it with bzip2 -d";
    case InputKind::kGzip:
      // Needs more than the 8 bytes that ClassifyInput reads, since a gzip header alone takes 10.
      // When the prefix yields no text, the general gzip message below is used.
      if (ClassifyGzipContent(data, size) == InputKind::kFasta)
        return "this is gzip-compressed FASTA, not a Sorvik file: compress it with sorvik (it reads gzip input), "
               "or decompress it with gzip -d";
      return "this is a gzip file, not a Sorvik file: decompress it with gzip -d";
  }
  return "";
}

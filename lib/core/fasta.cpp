// fasta.cpp - record buffers and their readers.
#include "fasta.h"

#include <algorithm>
#include <cstring>

#include "error.h"
#include "mem.h"

namespace sorvik::internal {

namespace {
constexpr uint8_t kLineFeed = '\n';

// Allocates a zero-filled buffer with the history margin in front; returns the pointer past it.
uint8_t* CreateMarginBuffer(uint32_t capacity) {
  auto* base = static_cast<uint8_t*>(Calloc(size_t{capacity} + HISTORY_MARGIN, 1));
  if (base == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return base + HISTORY_MARGIN;
}

void FreeMarginBuffer(uint8_t* buffer) { Free(buffer - HISTORY_MARGIN); }

// Margin and all but the last byte become line feeds; the last byte keeps its NUL.
void FillHeaderBuffer(uint8_t* header, uint32_t headerSize) {
  std::memset(header - HISTORY_MARGIN, kLineFeed, size_t{headerSize} + HISTORY_MARGIN - 1);
}
}  // namespace

FastaData* CreateFastaData(uint32_t headerSize, uint32_t blockSize) {
  auto* data = static_cast<FastaData*>(Calloc(1, sizeof(FastaData)));
  if (data == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  data->prevHeader = CreateMarginBuffer(headerSize);
  data->header = CreateMarginBuffer(headerSize);
  data->block = CreateMarginBuffer(blockSize);
  FillHeaderBuffer(data->prevHeader, headerSize);
  FillHeaderBuffer(data->header, headerSize);
  data->headerSize = headerSize;
  data->headerLimit = headerSize;
  data->blockSize = blockSize;
  return data;
}

namespace {
constexpr uint32_t kFirstHeaderSize = 1024;
}  // namespace

FastaData* CreateGrowingFastaData(uint32_t headerLimit, uint32_t blockSize) {
  FastaData* data = CreateFastaData(std::min(headerLimit, kFirstHeaderSize), blockSize);
  data->headerLimit = headerLimit;
  return data;
}

// Below the limit, no line reaches past headerSize - 3 (ReserveHeaderColumn grows first), so the
// last byte, a NUL, is free to become a line feed like the bytes added after it.
void GrowHeaderBuffers(FastaData* data, uint32_t column) {
  const uint32_t old = data->headerSize;
  const uint64_t wanted = std::max<uint64_t>(uint64_t{old} * 2, uint64_t{column} + 3);
  const auto size = static_cast<uint32_t>(std::min<uint64_t>(wanted, data->headerLimit));
  if (size <= old) return;
  for (uint8_t** buffer : {&data->prevHeader, &data->header}) {
    auto* base = static_cast<uint8_t*>(Realloc(*buffer - HISTORY_MARGIN, size_t{size} + HISTORY_MARGIN));
    if (base == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
    *buffer = base + HISTORY_MARGIN;
    std::memset(*buffer + old - 1, kLineFeed, size - old);
    (*buffer)[size - 1] = 0;
  }
  data->headerSize = size;
}

void FreeFastaData(FastaData* data) {
  FreeMarginBuffer(data->prevHeader);
  FreeMarginBuffer(data->header);
  FreeMarginBuffer(data->block);
  Free(data);
}

void ResetFastaDataBuffers(FastaData* data) {
  FillHeaderBuffer(data->header, data->headerSize);
  // Of the block, only the margin and the last 20 codes (the next block's margin) are read before
  // they are written again, so only they are cleared: the block size comes from the file.
  uint8_t* block = data->block;
  std::memset(block - HISTORY_MARGIN, 0, HISTORY_MARGIN);
  const uint32_t tail = std::min(data->blockSize, HISTORY_MARGIN);
  std::memset(block + data->blockSize - tail, 0, tail);
}

FastaData* GetHeader(Stream* stream, FastaData* data) {
  char* line = reinterpret_cast<char*>(data->header);
  return GetS(line, data->headerSize, stream) != nullptr ? data : nullptr;
}

uint32_t GetSeqBlock(Stream* stream, FastaData* data, const SequenceAlphabet* alphabet, uint32_t n) {
  uint8_t* block = data->block;
  // The last 20 codes become the margin; with a block below 20 the areas overlap.
  std::memmove(block - HISTORY_MARGIN, block + data->blockSize - HISTORY_MARGIN, HISTORY_MARGIN);
  if (n > data->blockSize) Fatal(ErrorCode::kInternal, "requesting a sequence block too long...");

  const uint8_t* charToSym = alphabet->charToSym;
  uint32_t length = 0;
  while (length < n) {
    int c = GetC(stream);
    if (c < 0) {
      data->blockLen = length;
      return UINT32_MAX;
    }
    if (c != kLineFeed) block[length++] = charToSym[c];
  }
  data->blockLen = length;
  // Checked once per block, off the per-character path.
  if (std::memchr(block, UNSEEN_SEQUENCE_CODE, length) != nullptr) return UINT32_MAX;
  return length;
}

void ShiftBuffer(uint8_t* buffer, uint32_t length, uint8_t value) {
  if (length == 0) return;
  std::memmove(buffer, buffer + 1, length - 1);
  buffer[length - 1] = value;
}

}  // namespace sorvik::internal

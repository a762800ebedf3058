// ratio_stream.cpp - a part of the ratio mode, coded and decoded.
#include "ratio_stream.h"

#include <algorithm>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "error.h"
#include "length_model.h"
#include "ratio_models.h"

namespace sorvik::internal {

namespace {

[[noreturn]] void InputChanged() { Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded"); }

std::unique_ptr<RatioModels> ModelsOf(const RatioPart& part, uint64_t sequenceBytes, uint64_t headerBytes) {
  RatioKind kind{};
  std::string ranked;
  if (!ParseRatioSequenceText(part.sequenceModelText, &kind, &ranked))
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its ratio mode names no sequence model it has");
  const uint32_t version = part.modelsVersion != 0 ? part.modelsVersion : kRatioModelsVersion;
  return std::make_unique<RatioModels>(kind, part.sequenceAlphabet, ranked, sequenceBytes, headerBytes, version);
}

void Stop(const RatioPart& part) {
  if (part.stop != nullptr && part.stop->load(std::memory_order_relaxed)) Fatal(ErrorCode::kInterrupted, "stopped");
}

}  // namespace

void EncodeRatioPart(const RatioPart& part, Stream* in, Stream* out) {
  const FastaRecords* records = part.records;
  uint64_t sequenceBytes = 0, headerBytes = 0;
  for (uint64_t k = part.first; k <= part.last; k++) {
    sequenceBytes += records->record[k].seqLen;
    headerBytes += records->record[k].headerLen;
  }
  BinaryEncoder coder(out);
  coder.EncodeBits(std::min<uint64_t>(sequenceBytes, (uint64_t{1} << kRatioVolumeBits) - 1), kRatioVolumeBits);
  coder.EncodeBits(std::min<uint64_t>(headerBytes, (uint64_t{1} << kRatioVolumeBits) - 1), kRatioVolumeBits);
  std::unique_ptr<RatioModels> models = ModelsOf(part, sequenceBytes, headerBytes);
  LengthModel seqLengths, lineLengths;
  std::string header;
  std::vector<uint8_t> chunk;
  for (uint64_t k = part.first;; k++) {
    const FastaRecord& record = records->record[k];
    header.clear();
    for (uint32_t i = 0; i < record.headerLen; i++) {
      const int c = GetC(in);
      if (c < 0) InputChanged();
      header.push_back(static_cast<char>(c));
    }
    if (header.empty() || header.back() != '\n' || header.find('\n') != header.size() - 1) InputChanged();
    models->header.Encode(coder, reinterpret_cast<const uint8_t*>(header.data()), header.size());
    seqLengths.Encode(coder, record.seqLen - 1, records->seqLenBits);
    lineLengths.Encode(coder, record.lineLen, records->lineLenBits);
    for (uint64_t done = 0; done < record.seqLen;) {
      const auto n = static_cast<size_t>(std::min(kRatioChunk, record.seqLen - done));
      chunk.resize(n);
      for (size_t i = 0; i < n;) {
        const int c = GetC(in);
        if (c < 0 || c == '>') InputChanged();
        if (c != '\n') chunk[i++] = static_cast<uint8_t>(c);
      }
      models->EncodeSequence(coder, chunk.data(), n, done == 0);
      done += n;
    }
    Stop(part);
    // Line feeds between records are skipped; then the next record's '>', or the end of the input.
    int c;
    do c = GetC(in);
    while (c == '\n');
    if (k == part.last) {
      const bool nextPartFollows = uint64_t{part.last} + 1 < records->nRecords;
      if (nextPartFollows ? c != '>' : c != -1) InputChanged();
      break;
    }
    if (c != '>') InputChanged();
  }
  coder.Finish();
}

void DecodeRatioPart(const RatioPart& part, uint32_t wantFirst, uint32_t wantLast, uint32_t stopAfter, Stream* in,
                     Stream* out, Stream* discard) {
  const FastaRecords* records = part.records;
  BinaryDecoder coder(in);
  const uint64_t sequenceBytes = coder.DecodeBits(kRatioVolumeBits);
  const uint64_t headerBytes = coder.DecodeBits(kRatioVolumeBits);
  // The models are sized from these: a part cannot hold more than the text it restores.
  if (sequenceBytes + headerBytes > part.textLimit)
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a part states more text than its checksum entry");
  std::unique_ptr<RatioModels> models = ModelsOf(part, sequenceBytes, headerBytes);
  LengthModel seqLengths, lineLengths;
  std::string header;
  std::vector<uint8_t> chunk;
  Stream* previous = nullptr;
  for (uint64_t k = part.first; k <= stopAfter; k++) {
    Stop(part);
    Stream* receiver = k >= wantFirst && k <= wantLast ? out : discard;
    // An observer sees the records in order: a stream is flushed when the other takes over.
    if (previous != nullptr && receiver != previous) FlushStream(previous);
    previous = receiver;
    header.clear();
    models->header.Decode(coder, &header, records->maxHeaderLen);
    PutC('>', receiver);
    for (char c : header) PutC(static_cast<uint8_t>(c), receiver);
    const uint64_t seqLen = seqLengths.Decode(coder, records->seqLenBits) + 1;
    uint64_t lineLen = lineLengths.Decode(coder, records->lineLenBits);
    // A damaged length of 2^64 wraps to 0 and decodes as nothing.
    if (lineLen == 0) lineLen = seqLen;
    uint64_t column = 0;
    for (uint64_t done = 0; done < seqLen;) {
      const auto n = static_cast<size_t>(std::min(kRatioChunk, seqLen - done));
      chunk.resize(n);
      models->DecodeSequence(coder, chunk.data(), n, done == 0);
      for (size_t i = 0; i < n; i++) {
        PutC(chunk[i], receiver);
        if (++column == lineLen) {
          PutC('\n', receiver);
          column = 0;
        }
      }
      done += n;
    }
    if (column != 0) PutC('\n', receiver);
  }
}

}  // namespace sorvik::internal

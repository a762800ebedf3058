// ratio_stream.cpp - a part of the ratio mode, coded and decoded.
#include "ratio_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "error.h"
#include "length_model.h"
#include "ratio_models.h"

namespace sorvik::internal {

namespace {

[[noreturn]] void InputChanged() { Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded"); }
[[noreturn]] void StreamEndsEarly() {
  Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a coded stream ends early");
}
[[noreturn]] void HeaderStreamDamaged() {
  Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a part's header stream does not end where it should");
}

uint32_t VersionOf(const RatioPart& part) { return part.modelsVersion != 0 ? part.modelsVersion : kRatioModelsVersion; }

std::unique_ptr<RatioModels> ModelsOf(const RatioPart& part, uint64_t sequenceBytes, uint64_t headerBytes) {
  RatioKind kind{};
  std::string ranked;
  if (!ParseRatioSequenceText(part.sequenceModelText, &kind, &ranked))
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its ratio mode names no sequence model it has");
  return std::make_unique<RatioModels>(kind, part.sequenceAlphabet, ranked, sequenceBytes, headerBytes, VersionOf(part));
}

void Stop(const RatioPart& part) {
  if (part.stop != nullptr && part.stop->load(std::memory_order_relaxed)) Fatal(ErrorCode::kInterrupted, "stopped");
}

uint64_t Volume(uint64_t bytes) { return std::min<uint64_t>(bytes, (uint64_t{1} << kRatioVolumeBits) - 1); }

// A cheap hash of the header lines, so that the second pass over the input sees the first's.
uint64_t MixHeader(uint64_t h, const std::string& line) {
  for (const char c : line) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  return h;
}

// Reads the part's records from in (right after the first record's '>'): each header line (line
// feed included) goes to onHeader, its sequence characters in chunks of kRatioChunk to onChunk,
// with whether the chunk is the record's first.
template <class OnHeader, class OnChunk>
void ReadPartRecords(const RatioPart& part, Stream* in, OnHeader onHeader, OnChunk onChunk) {
  const FastaRecords* records = part.records;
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
    onHeader(record, header);
    for (uint64_t done = 0; done < record.seqLen;) {
      const auto n = static_cast<size_t>(std::min(kRatioChunk, record.seqLen - done));
      chunk.resize(n);
      for (size_t i = 0; i < n;) {
        const int c = GetC(in);
        if (c < 0 || c == '>') InputChanged();
        if (c != '\n') chunk[i++] = static_cast<uint8_t>(c);
      }
      onChunk(chunk.data(), n, done == 0);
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
}

// ---- Memory streams for the header stream.

void AppendTo(void* context, const uint8_t* data, size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  bytes->insert(bytes->end(), data, data + size);
}

// Reads a header stream's length (a varint: 7 bits a byte, low first) from in; both streams of a
// part of partBytes hold the coder's four final bytes at least.
uint64_t ReadHeaderStreamLength(Stream* in, uint64_t partBytes) {
  uint64_t length = 0;
  int shift = 0, c;
  do {
    c = GetC(in);
    if (c < 0) StreamEndsEarly();
    if (shift == 63 && (c & 0x7e) != 0) HeaderStreamDamaged();
    length |= static_cast<uint64_t>(c & 0x7f) << shift;
    shift += 7;
  } while ((c & 0x80) != 0 && shift < 64);
  if ((c & 0x80) != 0) HeaderStreamDamaged();
  if (length < 4 || length > partBytes || partBytes - length < 4) HeaderStreamDamaged();
  return length;
}

// Reads a header stream's length and its bytes from in. The buffer grows as bytes arrive, so a
// damaged length cannot claim memory the file does not hold.
std::vector<uint8_t> ReadHeaderStream(Stream* in, uint64_t partBytes) {
  const uint64_t length = ReadHeaderStreamLength(in, partBytes);
  constexpr uint64_t kGrowth = uint64_t{1} << 20;
  std::vector<uint8_t> bytes;
  while (bytes.size() < length) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kGrowth, length - bytes.size()));
    const size_t at = bytes.size();
    bytes.resize(at + n);
    for (size_t i = 0; i < n; i++) {
      const int c = GetC(in);
      if (c < 0) StreamEndsEarly();
      bytes[at + i] = static_cast<uint8_t>(c);
    }
  }
  return bytes;
}

// Passes over a header stream that was decoded before: its length must be the one seen then.
void SkipHeaderStream(Stream* in, uint64_t partBytes, uint64_t expected) {
  if (ReadHeaderStreamLength(in, partBytes) != expected) HeaderStreamDamaged();
  for (uint64_t i = 0; i < expected; i++)
    if (GetC(in) < 0) StreamEndsEarly();
}

// A reading stream over bytes (which must outlive it).
struct MemoryStream {
  FilePtr file;
  StreamPtr stream;
  explicit MemoryStream(std::vector<uint8_t>& bytes)
      : file(fmemopen(bytes.data(), bytes.size(), "rb")) {
    if (file == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
    stream = MakeStream(file.get(), "r", "a part's header stream");
  }
};

// The part's volumes at the head of its (header) stream; the models are sized from these, and a
// part cannot hold more than the text it restores.
void DecodeVolumes(const RatioPart& part, BinaryDecoder& coder, uint64_t* sequenceBytes, uint64_t* headerBytes) {
  *sequenceBytes = coder.DecodeBits(kRatioVolumeBits);
  *headerBytes = coder.DecodeBits(kRatioVolumeBits);
  if (*sequenceBytes + *headerBytes > part.textLimit)
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: a part states more text than its checksum entry");
}

// Writes a decoded record: '>', its header line, its sequence in lines of lineLen.
class RecordWriter {
 public:
  void Start(Stream* receiver, const std::string& header, uint64_t lineLen) {
    receiver_ = receiver;
    PutC('>', receiver);
    for (char c : header) PutC(static_cast<uint8_t>(c), receiver);
    lineLen_ = lineLen;
    column_ = 0;
  }
  void Sequence(const uint8_t* chunk, size_t n) {
    for (size_t i = 0; i < n; i++) {
      PutC(chunk[i], receiver_);
      if (++column_ == lineLen_) {
        PutC('\n', receiver_);
        column_ = 0;
      }
    }
  }
  void End() {
    if (column_ != 0) PutC('\n', receiver_);
  }

 private:
  Stream* receiver_ = nullptr;
  uint64_t lineLen_ = 0, column_ = 0;
};

// Decodes records part.first..stopAfter: readRecord(header, seqLen, lineLen) gives a record's header
// line and lengths, then its sequence comes from coder; wanted records go to out, the others to
// discard.
template <class ReadRecord>
void DecodeRecords(const RatioPart& part, uint32_t wantFirst, uint32_t wantLast, uint32_t stopAfter,
                   RatioModels* models, BinaryDecoder& coder, Stream* out, Stream* discard, ReadRecord readRecord) {
  std::string header;
  std::vector<uint8_t> chunk;
  RecordWriter writer;
  Stream* previous = nullptr;
  for (uint64_t k = part.first; k <= stopAfter; k++) {
    Stop(part);
    Stream* receiver = k >= wantFirst && k <= wantLast ? out : discard;
    // An observer sees the records in order: a stream is flushed when the other takes over.
    if (previous != nullptr && receiver != previous) FlushStream(previous);
    previous = receiver;
    header.clear();
    uint64_t seqLen = 0, lineLen = 0;
    readRecord(&header, &seqLen, &lineLen);
    // A damaged length of 2^64 wraps to 0 and decodes as nothing.
    writer.Start(receiver, header, lineLen == 0 ? seqLen : lineLen);
    for (uint64_t done = 0; done < seqLen;) {
      const auto n = static_cast<size_t>(std::min(kRatioChunk, seqLen - done));
      chunk.resize(n);
      models->DecodeSequence(coder, chunk.data(), n, done == 0);
      writer.Sequence(chunk.data(), n);
      done += n;
    }
    writer.End();
  }
}

// Version 2: one stream, every record's header line, lengths and sequence in turn.
void DecodeInterleaved(const RatioPart& part, uint32_t wantFirst, uint32_t wantLast, uint32_t stopAfter, Stream* in,
                       Stream* out, Stream* discard) {
  const FastaRecords* records = part.records;
  BinaryDecoder coder(in);
  uint64_t sequenceBytes = 0, headerBytes = 0;
  DecodeVolumes(part, coder, &sequenceBytes, &headerBytes);
  std::unique_ptr<RatioModels> models = ModelsOf(part, sequenceBytes, headerBytes);
  LengthModel seqLengths, lineLengths;
  DecodeRecords(part, wantFirst, wantLast, stopAfter, models.get(), coder, out, discard,
                [&](std::string* header, uint64_t* seqLen, uint64_t* lineLen) {
                  models->header.Decode(coder, header, records->maxHeaderLen);
                  *seqLen = seqLengths.Decode(coder, records->seqLenBits) + 1;
                  *lineLen = lineLengths.Decode(coder, records->lineLenBits);
                });
}

// The header stream's records: each header line (line feed included) with the header model, then
// seqLen - 1 and lineLen with length models of their own.
struct HeaderStreamModels {
  HeaderCm header;
  LengthModel seqLengths, lineLengths;
  HeaderStreamModels(uint64_t headerBytes, uint32_t version) : header(HeaderCmOptions{headerBytes, version}) {}
};

// A part's header stream, read whole from in, then decoded a record at a time.
class HeaderStreamReader {
 public:
  HeaderStreamReader(const RatioPart& part, Stream* in)
      : records_(part.records), bytes_(ReadHeaderStream(in, part.partBytes)), memory_(bytes_),
        coder_(memory_.stream.get()) {
    DecodeVolumes(part, coder_, &sequenceBytes, &headerBytes);
    models_ = std::make_unique<HeaderStreamModels>(headerBytes, VersionOf(part));
  }
  // The next record's header line (line feed included) and lengths.
  void Next(std::string* header, uint64_t* seqLen, uint64_t* lineLen) {
    models_->header.Decode(coder_, header, records_->maxHeaderLen);
    *seqLen = models_->seqLengths.Decode(coder_, records_->seqLenBits) + 1;
    *lineLen = models_->lineLengths.Decode(coder_, records_->lineLenBits);
  }
  // After the part's last record: the stream ends where its length said.
  void CheckEnd() {
    if (Tell(memory_.stream.get()) != bytes_.size()) HeaderStreamDamaged();
  }
  uint64_t StreamBytes() const { return bytes_.size(); }
  uint64_t sequenceBytes = 0, headerBytes = 0;

 private:
  const FastaRecords* records_;
  std::vector<uint8_t> bytes_;
  MemoryStream memory_;
  BinaryDecoder coder_;
  std::unique_ptr<HeaderStreamModels> models_;
};

}  // namespace

void EncodeRatioPart(const RatioPart& part, Stream* in, Stream* out) {
  const FastaRecords* records = part.records;
  uint64_t sequenceBytes = 0, headerBytes = 0;
  for (uint64_t k = part.first; k <= part.last; k++) {
    sequenceBytes += records->record[k].seqLen;
    headerBytes += records->record[k].headerLen;
  }
  // Two passes over the part's input: the header stream, which is kept in memory, then the
  // sequence stream behind it, written as it is coded.
  const uint64_t start = Tell(in);
  ProgressCounter* progress = in->progress;
  SetStreamProgress(in, nullptr);  // the second pass counts the input
  std::vector<uint8_t> headerStream;
  uint64_t headerHash = 0;
  {
    StreamPtr headerOut = MakeStream(nullptr, "w", "a part's header stream");
    SetStreamObserver(headerOut.get(), AppendTo, &headerStream);
    BinaryEncoder coder(headerOut.get());
    coder.EncodeBits(Volume(sequenceBytes), kRatioVolumeBits);
    coder.EncodeBits(Volume(headerBytes), kRatioVolumeBits);
    HeaderStreamModels models(headerBytes, VersionOf(part));
    ReadPartRecords(
        part, in,
        [&](const FastaRecord& record, const std::string& header) {
          models.header.Encode(coder, reinterpret_cast<const uint8_t*>(header.data()), header.size());
          models.seqLengths.Encode(coder, record.seqLen - 1, records->seqLenBits);
          models.lineLengths.Encode(coder, record.lineLen, records->lineLenBits);
          headerHash = MixHeader(headerHash, header);
        },
        [](const uint8_t*, size_t, bool) {});
    coder.Finish();
    FlushStream(headerOut.get());
  }
  for (uint64_t n = headerStream.size(); ; n >>= 7) {
    PutC(static_cast<int>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)), out);
    if (n < 0x80) break;
  }
  for (const uint8_t b : headerStream) PutC(b, out);

  if (SeekSet(in, start) != 0) InputChanged();
  SetStreamProgress(in, progress);
  std::unique_ptr<RatioModels> models = ModelsOf(part, sequenceBytes, 0);
  BinaryEncoder coder(out);
  uint64_t seenHash = 0;
  ReadPartRecords(
      part, in, [&](const FastaRecord&, const std::string& header) { seenHash = MixHeader(seenHash, header); },
      [&](const uint8_t* chunk, size_t n, bool recordStart) { models->EncodeSequence(coder, chunk, n, recordStart); });
  if (seenHash != headerHash) InputChanged();
  coder.Finish();
}

namespace {

// What keeping records part.first..last of headers takes: their lines, as the stream states their
// volume, and an entry each (the count comes from the file header, so it is bounded here too).
uint64_t KeptBytes(const HeaderStreamReader& headers, const RatioPart& part, uint64_t last) {
  const uint64_t records = last - part.first + 1;
  if (records > UINT64_MAX / sizeof(RatioPartHeaders::Lengths)) return UINT64_MAX;
  const uint64_t entries = records * sizeof(RatioPartHeaders::Lengths);
  return headers.headerBytes > UINT64_MAX - entries ? UINT64_MAX : headers.headerBytes + entries;
}

// Decodes records part.first..last of headers, to visit (may be null) and into keep (may be null,
// else at most its volume: a header line beyond the volume the stream states is damage).
void DecodeHeadersInto(const RatioPart& part, HeaderStreamReader& headers, uint64_t last, RatioPartHeaders* keep,
                       const RatioHeaderVisitor* visit) {
  if (keep != nullptr) {
    *keep = RatioPartHeaders{};
    keep->streamBytes = headers.StreamBytes();
    keep->sequenceBytes = headers.sequenceBytes;
    keep->headerBytes = headers.headerBytes;
    keep->lines.reserve(static_cast<size_t>(headers.headerBytes));
    keep->records.reserve(last - part.first + 1);
  }
  std::string header;
  for (uint64_t k = part.first; k <= last; k++) {
    Stop(part);
    header.clear();
    uint64_t seqLen = 0, lineLen = 0;
    headers.Next(&header, &seqLen, &lineLen);
    if (keep != nullptr) {
      if (header.size() > headers.headerBytes - keep->lines.size()) HeaderStreamDamaged();
      keep->lines += header;
      keep->records.push_back({keep->lines.size(), seqLen, lineLen});
    }
    if (visit != nullptr) {
      header.pop_back();  // its line feed
      (*visit)(static_cast<uint32_t>(k), header, seqLen);
    }
  }
}

// Decodes records part.first..stopAfter from the sequence stream, their header lines and lengths
// from known.
void DecodeWithKnownHeaders(const RatioPart& part, const RatioPartHeaders& known, uint32_t wantFirst,
                            uint32_t wantLast, uint32_t stopAfter, Stream* in, Stream* out, Stream* discard) {
  std::unique_ptr<RatioModels> models = ModelsOf(part, known.sequenceBytes, 0);
  BinaryDecoder coder(in);
  size_t next = 0;
  DecodeRecords(part, wantFirst, wantLast, stopAfter, models.get(), coder, out, discard,
                [&](std::string* header, uint64_t* seqLen, uint64_t* lineLen) {
                  if (next >= known.records.size()) HeaderStreamDamaged();
                  const RatioPartHeaders::Lengths& record = known.records[next];
                  const uint64_t start = next == 0 ? 0 : known.records[next - 1].lineEnd;
                  header->assign(known.lines, start, record.lineEnd - start);
                  *seqLen = record.seqLen;
                  *lineLen = record.lineLen;
                  next++;
                });
}

}  // namespace

void DecodeRatioPart(const RatioPart& part, uint32_t wantFirst, uint32_t wantLast, uint32_t stopAfter, Stream* in,
                     Stream* out, Stream* discard) {
  if (VersionOf(part) < kRatioSplitStreamVersion) {
    DecodeInterleaved(part, wantFirst, wantLast, stopAfter, in, out, discard);
    return;
  }
  if (part.knownHeaders != nullptr) {
    SkipHeaderStream(in, part.partBytes, part.knownHeaders->streamBytes);
    DecodeWithKnownHeaders(part, *part.knownHeaders, wantFirst, wantLast, stopAfter, in, out, discard);
    return;
  }
  RatioPartHeaders ahead;
  {
    HeaderStreamReader headers(part, in);
    // Decoded ahead, the header model and the sequence models take the caches in turn, not together
    // (hairpins: 2.7 s -> 1.8 s), and the header model is freed before the others are built.
    if (KeptBytes(headers, part, stopAfter) > part.headersAheadBytes) {
      // Lines that may not fit memory: decoded in step with the sequences.
      std::unique_ptr<RatioModels> models = ModelsOf(part, headers.sequenceBytes, 0);
      BinaryDecoder coder(in);
      DecodeRecords(part, wantFirst, wantLast, stopAfter, models.get(), coder, out, discard,
                    [&](std::string* header, uint64_t* seqLen, uint64_t* lineLen) {
                      headers.Next(header, seqLen, lineLen);
                    });
      if (stopAfter == part.last) headers.CheckEnd();
      return;
    }
    DecodeHeadersInto(part, headers, stopAfter, &ahead, nullptr);
    if (stopAfter == part.last) headers.CheckEnd();
  }
  DecodeWithKnownHeaders(part, ahead, wantFirst, wantLast, stopAfter, in, out, discard);
}

void DecodeRatioHeaders(const RatioPart& part, Stream* in, const RatioHeaderVisitor& visit, RatioPartHeaders* keep,
                        uint64_t keepLimit) {
  if (VersionOf(part) < kRatioSplitStreamVersion)
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its parts hold no header streams");
  HeaderStreamReader headers(part, in);
  const bool keeping = keep != nullptr && KeptBytes(headers, part, part.last) <= keepLimit;
  DecodeHeadersInto(part, headers, part.last, keeping ? keep : nullptr, &visit);
  headers.CheckEnd();
}

}  // namespace sorvik::internal

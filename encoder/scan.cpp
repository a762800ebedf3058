// scan.cpp - the encoder's first pass over the input.
//
// Large inputs are scanned in chunks at once. A chunk begins just after a line feed, where the
// scan always stands in a sequence (a header ends at its line feed), so a chunk needs nothing of
// the chunks before it. The record open where a chunk begins is completed when the chunks are
// joined in file order, and the first fault in that order is the one reported, so records,
// histograms and messages are those of a single pass from the start.
#include "scan.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "mem.h"
#include "worker_pool.h"

namespace sorvik::internal {

namespace {

// headerLen is written as a 32-bit value and the header buffer holds it plus a NUL.
constexpr uint64_t kMaxHeaderLen = 4294967294u;
// How much of a header line a message quotes.
constexpr size_t kQuotedHeader = 60;
constexpr size_t kReadBytes = size_t{1} << 18;
constexpr uint64_t kMinChunkBytes = uint64_t{1} << 23;
constexpr uint64_t kChunksPerThread = 4;
constexpr uint64_t kNoOffset = UINT64_MAX;

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
size_t ReadAt(int fd, const char* name, uint8_t* data, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FatalErrno("read: %s", name);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Where the first line beginning in [from, limit) starts (the byte after a line feed at or after
// `from`), or kNoOffset when no line feed lies in [from, limit).
uint64_t LineStartIn(int fd, const char* name, uint64_t from, uint64_t limit, std::vector<uint8_t>& buffer) {
  for (uint64_t at = from; at < limit;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - at));
    size_t got = ReadAt(fd, name, buffer.data(), want, at);
    if (got == 0) return kNoOffset;
    if (const void* lf = std::memchr(buffer.data(), '\n', got))
      return at + static_cast<uint64_t>(static_cast<const uint8_t*>(lf) - buffer.data()) + 1;
    at += got;
  }
  return kNoOffset;
}

// The sequence bytes of one record that lie in one chunk.
struct Piece {
  uint64_t seqLen = 0;   // sequence characters
  uint64_t lineLen = 0;  // seqLen at the first line feed after a sequence character, else 0
};

enum class Fault : uint8_t { kNone, kNotFasta, kEofInHeader, kZeroInHeader, kLongHeader };

struct ChunkScan {
  bool empty = true;
  std::array<uint64_t, 256> headerHistogram{};
  std::array<uint64_t, 256> sequenceHistogram{};
  Piece leading;  // continues the record that is open where the chunk begins
  // Records whose '>' lies in the chunk. seqLen and lineLen are those of the record's piece here,
  // before the one-line rule; the last record may go on in the chunks after.
  std::vector<FastaRecord> records;
  Fault fault = Fault::kNone;  // in the last record of `records` (kNotFasta: before any)
  int firstByte = -1;          // kNotFasta: the byte found instead of '>', -1 at the end
};

// Scans one chunk: a state machine fed a buffer at a time.
class ChunkScanner {
 public:
  ChunkScanner(ChunkScan* out, bool first) : out_(out), state_(first ? kRecordStart : kSequence) {
    for (auto& lane : lanes_) lane.fill(0);
  }

  // Takes data at file offset `base`; returns false once a fault ends the chunk.
  bool Feed(const uint8_t* data, size_t size, uint64_t base) {
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
      switch (state_) {
        case kRecordStart:
          if (*p != '>') {
            out_->fault = Fault::kNotFasta;
            out_->firstByte = *p;
            return false;
          }
          StartRecord(base + static_cast<uint64_t>(p - data));
          p++;
          break;
        case kHeader:
          if (!FeedHeader(p, end)) return false;
          break;
        case kSequence:
          if (FeedSequence(p, end)) {
            StartRecord(base + static_cast<uint64_t>(p - data));
            p++;
          }
          break;
      }
    }
    return true;
  }

  // The end of the chunk's bytes.
  void Finish() {
    if (state_ == kRecordStart) {
      out_->fault = Fault::kNotFasta;
      out_->firstByte = -1;
    } else if (state_ == kHeader) {
      out_->fault = Fault::kEofInHeader;
    } else {
      EndPiece();
    }
    for (int c = 0; c < 256; c++)
      out_->sequenceHistogram[c] = lanes_[0][c] + lanes_[1][c] + lanes_[2][c] + lanes_[3][c];
    out_->sequenceHistogram['\n'] = 0;  // counted in runs only to be taken off their length
  }

 private:
  enum State : uint8_t { kRecordStart, kHeader, kSequence };

  void StartRecord(uint64_t offset) {
    if (state_ == kSequence) EndPiece();
    FastaRecord record{};
    record.offset = offset;
    out_->records.push_back(record);
    inRecord_ = true;
    headerLen_ = 0;
    state_ = kHeader;
  }

  void EndPiece() {
    if (inRecord_) {
      out_->records.back().seqLen = piece_.seqLen;
      out_->records.back().lineLen = piece_.lineLen;
    } else {
      out_->leading = piece_;
    }
    piece_ = Piece{};
  }

  // Header bytes up to and including the line feed.
  bool FeedHeader(const uint8_t*& p, const uint8_t* end) {
    const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const uint8_t* stop = lf != nullptr ? lf + 1 : end;
    for (; p < stop; p++) {
      // A header line is carried as a NUL-terminated text whose first character is always coded,
      // so only that one may be a zero byte.
      if (*p == 0 && headerLen_ > 0) {
        out_->fault = Fault::kZeroInHeader;
        return false;
      }
      out_->headerHistogram[*p]++;
      headerLen_++;
    }
    if (lf == nullptr) return true;
    if (headerLen_ > kMaxHeaderLen) {
      out_->fault = Fault::kLongHeader;
      return false;
    }
    out_->records.back().headerLen = static_cast<uint32_t>(headerLen_);
    state_ = kSequence;
    return true;
  }

  // Sequence bytes up to the next '>'; returns true when p stands on one.
  bool FeedSequence(const uint8_t*& p, const uint8_t* end) {
    // Byte by byte until the first line's length is known.
    while (piece_.lineLen == 0) {
      if (p == end) return false;
      const uint8_t c = *p;
      if (c == '>') return true;
      p++;
      if (c == '\n') {
        piece_.lineLen = piece_.seqLen;  // stays 0 after empty lines before the first line
      } else {
        lanes_[0][c]++;
        piece_.seqLen++;
      }
    }
    // Then whole runs up to the next '>': line feeds are counted with the rest and taken off.
    const auto* gt = static_cast<const uint8_t*>(std::memchr(p, '>', static_cast<size_t>(end - p)));
    const uint8_t* stop = gt != nullptr ? gt : end;
    const uint64_t lineFeedsBefore = LineFeeds();
    CountRun(p, stop);
    piece_.seqLen += static_cast<uint64_t>(stop - p) - (LineFeeds() - lineFeedsBefore);
    p = stop;
    return gt != nullptr;
  }

  // Four histograms, so that runs of one character do not wait on one counter.
  void CountRun(const uint8_t* p, const uint8_t* stop) {
    for (; stop - p >= 4; p += 4) {
      lanes_[0][p[0]]++;
      lanes_[1][p[1]]++;
      lanes_[2][p[2]]++;
      lanes_[3][p[3]]++;
    }
    for (; p < stop; p++) lanes_[0][*p]++;
  }

  uint64_t LineFeeds() const { return lanes_[0]['\n'] + lanes_[1]['\n'] + lanes_[2]['\n'] + lanes_[3]['\n']; }

  ChunkScan* out_;
  State state_;
  bool inRecord_ = false;  // false: the piece continues the record open at the chunk's start
  uint64_t headerLen_ = 0;
  Piece piece_;
  std::array<std::array<uint64_t, 256>, 4> lanes_;
};

// Scans the chunk that begins at `begin` and ends after the first line feed at or after `endFrom`
// (kNoOffset: at the end of the file).
void ScanChunk(int fd, const char* name, uint64_t begin, uint64_t endFrom, bool first, ChunkScan* out) {
  out->empty = false;
  ChunkScanner scanner(out, first);
  std::vector<uint8_t> buffer(kReadBytes);
  for (uint64_t at = begin;;) {
    size_t got = ReadAt(fd, name, buffer.data(), buffer.size(), at);
    if (got == 0) break;
    size_t take = got;
    bool last = false;
    if (endFrom != kNoOffset && at + got > endFrom) {
      const size_t from = endFrom > at ? static_cast<size_t>(endFrom - at) : 0;
      if (const void* lf = std::memchr(buffer.data() + from, '\n', got - from)) {
        take = static_cast<size_t>(static_cast<const uint8_t*>(lf) - buffer.data()) + 1;
        last = true;
      }
    }
    if (!scanner.Feed(buffer.data(), take, at)) return;
    if (last) break;
    at += got;
  }
  scanner.Finish();
}

// The start of a header line as messages quote it, its unprintable bytes as '?'.
std::string QuotedHeader(int fd, const char* name, uint64_t recordOffset) {
  uint8_t text[kQuotedHeader];
  size_t got = ReadAt(fd, name, text, sizeof text, recordOffset + 1);
  std::string quoted;
  for (size_t i = 0; i < got && text[i] != '\n'; i++)
    quoted.push_back(text[i] >= 32 && text[i] <= 126 ? static_cast<char>(text[i]) : '?');
  return quoted;
}

// Joins the chunks in file order into the record table.
class ChunkJoiner {
 public:
  ChunkJoiner(FastaRecords* records, int fd, const char* name, uint64_t capacity)
      : records_(records), fd_(fd), name_(name) {
    if (capacity == 0) return;
    records_->record = static_cast<FastaRecord*>(Malloc(capacity * sizeof(FastaRecord)));
    capacity_ = capacity;
  }

  void Join(const ChunkScan& chunk) {
    if (chunk.empty) return;
    if (open_) Extend(records_->record[records_->nRecords - 1], chunk.leading);
    if (chunk.fault == Fault::kNotFasta) {
      // An empty input prints the end value -1 as the byte 255.
      Fatal(ErrorCode::kInputFormat, "got '%c' while expecting '>' at the beginning of the file...", chunk.firstByte);
    }
    for (size_t i = 0; i < chunk.records.size(); i++) {
      if (open_) Close(records_->record[records_->nRecords - 1]);
      // Record numbers are written as 32-bit values.
      if (records_->nRecords == UINT32_MAX)
        Fatal(ErrorCode::kInputFormat, "more than 4294967295 records cannot be coded");
      if (records_->nRecords == capacity_)
        Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded");
      records_->record[records_->nRecords++] = chunk.records[i];
      open_ = true;
      if (i + 1 == chunk.records.size() && chunk.fault != Fault::kNone) ReportHeaderFault(chunk.fault);
      const uint32_t headerLen = chunk.records[i].headerLen;
      if (headerLen > records_->maxHeaderLen) records_->maxHeaderLen = headerLen;
    }
  }

  void End() {
    if (open_) Close(records_->record[records_->nRecords - 1]);
    records_->seqLenBits = BitWidth(records_->maxSeqLen);
    records_->lineLenBits = BitWidth(records_->maxLineLen);
  }

 private:
  // The open record's sequence goes on with the piece. A chunk begins after a line feed, so the
  // record's first line has ended there unless the record has no sequence character yet; then its
  // first line is the piece's.
  static void Extend(FastaRecord& record, const Piece& piece) {
    if (record.lineLen == 0) record.lineLen = piece.lineLen;
    record.seqLen += piece.seqLen;
  }

  void Close(FastaRecord& record) {
    // Found here, before any output exists, rather than when the coding reaches the record.
    if (record.seqLen == 0) {
      Fatal(ErrorCode::kInputFormat, "record %u (\">%s\") has no sequence: records without sequence cannot be coded",
            records_->nRecords, QuotedHeader(fd_, name_, record.offset).c_str());
    }
    if (record.seqLen > records_->maxSeqLen) records_->maxSeqLen = record.seqLen;
    // A sequence on one line needs no line length.
    if (record.seqLen == record.lineLen) {
      record.lineLen = 0;
    } else if (record.lineLen > records_->maxLineLen) {
      records_->maxLineLen = record.lineLen;
    }
  }

  [[noreturn]] void ReportHeaderFault(Fault fault) const {
    const uint32_t number = records_->nRecords;
    if (fault == Fault::kZeroInHeader)
      Fatal(ErrorCode::kInputFormat, "header line of record %u holds a zero byte", number);
    if (fault == Fault::kLongHeader) {
      Fatal(ErrorCode::kInputFormat, "header line of record %u is longer than %llu characters", number,
            static_cast<unsigned long long>(kMaxHeaderLen));
    }
    Fatal(ErrorCode::kInputFormat, "unexpected eof...");
  }

  FastaRecords* records_;
  int fd_;
  const char* name_;
  uint64_t capacity_ = 0;
  bool open_ = false;  // the last record may still go on
};

}  // namespace

uint32_t BitWidth(uint64_t v) { return v <= 1 ? 1u : static_cast<uint32_t>(std::bit_width(v)); }

uint64_t ScanChunkBytes(uint64_t fileSize, uint32_t threads) {
  const uint64_t chunks = uint64_t{std::max(threads, 1u)} * kChunksPerThread;
  return std::max(kMinChunkBytes, fileSize / chunks + 1);
}

void ScanInputFile(FastaRecords* records, HeaderAlphabet* headerAlphabet, SequenceAlphabet* sequenceAlphabet,
                   int fd, const char* name, uint64_t fileSize, const ScanOptions& options) {
  const uint64_t chunkBytes = std::max<uint64_t>(options.chunkBytes, 1);
  const uint64_t nChunks = std::max<uint64_t>(1, (fileSize + chunkBytes - 1) / chunkBytes);
  if (nChunks > UINT32_MAX) Fatal(ErrorCode::kInputFormat, "the input is too large to scan in chunks of %llu bytes",
                                  static_cast<unsigned long long>(chunkBytes));
  std::vector<ChunkScan> chunks(nChunks);
  RunJobs(static_cast<uint32_t>(nChunks), options.threads, nullptr, [&](uint32_t i) {
    const uint64_t nominal = uint64_t{i} * chunkBytes;
    const uint64_t next = i + 1 < nChunks ? nominal + chunkBytes : kNoOffset;
    uint64_t begin = 0;
    if (i > 0) {
      std::vector<uint8_t> buffer(kReadBytes);
      begin = LineStartIn(fd, name, nominal, next == kNoOffset ? UINT64_MAX : next, buffer);
      // No line begins here: the chunk before runs on over these bytes.
      if (begin == kNoOffset) return;
    }
    ScanChunk(fd, name, begin, next, i == 0, &chunks[i]);
  });

  uint64_t total = 0;
  for (const ChunkScan& chunk : chunks) total += chunk.records.size();
  const uint64_t capacity = std::min<uint64_t>(total, UINT32_MAX);
  ChunkJoiner joiner(records, fd, name, capacity);
  try {
    for (ChunkScan& chunk : chunks) {
      joiner.Join(chunk);
      for (int c = 0; c < 256; c++) {
        headerAlphabet->histogram[c] += chunk.headerHistogram[c];
        sequenceAlphabet->histogram[c] += chunk.sequenceHistogram[c];
      }
      std::vector<FastaRecord>().swap(chunk.records);  // joined: its copy goes now, not at the end
    }
    joiner.End();
  } catch (...) {
    // A refused input leaves no partial table behind.
    if (records->record != nullptr) Free(records->record);
    records->record = nullptr;
    records->nRecords = 0;
    throw;
  }
}

}  // namespace sorvik::internal

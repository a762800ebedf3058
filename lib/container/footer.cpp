// footer.cpp - the integrity footer: its byte layout, finding it from the end of a file, and the
// hashing of restored text on both sides.
#include "footer.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "error.h"
#include "mem.h"

namespace sorvik::internal {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

FooterProbe Probe(FooterStatus status, const char* problem = nullptr) {
  FooterProbe probe{};
  probe.status = status;
  probe.problem = problem;
  return probe;
}

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
struct ReleaseTextHash {
  void operator()(TextHash* hash) const { FreeTextHash(hash); }
};

[[noreturn]] void InputChanged() { Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded"); }

// Gathers restored text and hands it to the hash in large blocks (lines are short); it also hashes
// each record's text on its own, for the record index.
class TextSink {
 public:
  explicit TextSink(TextHash* hash) : hash_(hash), record_(XXH3_createState()) {
    if (record_ == nullptr || XXH3_64bits_reset(record_) != XXH_OK) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  }
  ~TextSink() { XXH3_freeState(record_); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  void Put(const uint8_t* p, size_t n) {
    while (n > 0) {
      size_t t = std::min(n, sizeof(buffer_) - used_);
      std::memcpy(buffer_ + used_, p, t);
      used_ += t;
      p += t;
      n -= t;
      if (used_ == sizeof(buffer_)) Flush();
    }
  }
  void PutLineFeed() {
    buffer_[used_++] = '\n';
    if (used_ == sizeof(buffer_)) Flush();
  }
  void Flush() {
    XXH3_64bits_update(record_, buffer_ + recordStart_, used_ - recordStart_);
    UpdateTextHash(hash_, buffer_, used_);
    used_ = 0;
    recordStart_ = 0;
  }
  // The hash of the text put since the last call (or the start), for the record just ended.
  uint32_t EndRecord() {
    XXH3_64bits_update(record_, buffer_ + recordStart_, used_ - recordStart_);
    recordStart_ = used_;
    const auto hash = static_cast<uint32_t>(XXH3_64bits_digest(record_));
    XXH3_64bits_reset(record_);
    return hash;
  }

 private:
  TextHash* hash_;
  XXH3_state_t* record_;
  size_t used_ = 0;
  size_t recordStart_ = 0;  // where the current record's text begins in the buffer
  uint8_t buffer_[65536];
};

// Follows one record through its input bytes, writes its restored form to the sink, and tells
// whether the two are the same: they are when every line feed of the sequence stands exactly
// where the restored form breaks a line, and every break has one.
class RecordRestorer {
 public:
  explicit RecordRestorer(const FastaRecord& record)
      : headerTotal_(uint64_t{record.headerLen} + 1),
        headerLeft_(headerTotal_),
        seqLen_(record.seqLen),
        lineLen_(record.lineLen != 0 ? record.lineLen : record.seqLen) {}

  void Take(const uint8_t* p, size_t n, TextSink* sink) {
    while (n > 0) {
      if (headerLeft_ > 0) {
        if (headerLeft_ == headerTotal_ && p[0] != '>') InputChanged();
        size_t t = static_cast<size_t>(std::min<uint64_t>(n, headerLeft_));
        if (t == headerLeft_ && p[t - 1] != '\n') InputChanged();
        TakeName(p, t);
        sink->Put(p, t);
        headerLeft_ -= t;
        p += t;
        n -= t;
      } else if (*p == '\n') {
        LineFeed();
        p++;
        n--;
      } else {
        const void* lf = std::memchr(p, '\n', n);
        size_t run = lf != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - p) : n;
        if (run > seqLen_ - written_) InputChanged();
        lastWasLineFeed_ = false;
        n -= run;
        while (run > 0) {
          size_t t = static_cast<size_t>(std::min<uint64_t>(run, lineLen_ - written_ % lineLen_));
          sink->Put(p, t);
          written_ += t;
          p += t;
          run -= t;
          if (written_ % lineLen_ == 0 || written_ == seqLen_) sink->PutLineFeed();
        }
      }
    }
  }

  const std::string& name() const { return name_; }
  uint64_t seqLen() const { return seqLen_; }
  uint64_t emptyLines() const { return emptyLines_; }

  // True when the record comes back byte for byte.
  bool Finish() const {
    if (headerLeft_ > 0 || written_ != seqLen_) InputChanged();
    uint64_t breaks = seqLen_ == 0 ? 0 : (seqLen_ + lineLen_ - 1) / lineLen_;
    return exact_ && matchedBreaks_ == breaks;
  }

 private:
  // The name is the header line up to its first white space.
  void TakeName(const uint8_t* p, size_t n) {
    size_t from = headerLeft_ == headerTotal_ ? 1 : 0;  // after the '>'
    for (size_t i = from; i < n && !nameDone_; i++) {
      const uint8_t c = p[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        nameDone_ = true;
      } else {
        name_.push_back(static_cast<char>(c));
      }
    }
  }

  void LineFeed() {
    if (lastWasLineFeed_) emptyLines_++;
    lastWasLineFeed_ = true;
    uint64_t w = written_;
    bool atBreak = w > 0 && (w % lineLen_ == 0 || w == seqLen_) && w != lastMatched_;
    if (atBreak) {
      matchedBreaks_++;
      lastMatched_ = w;
    } else {
      exact_ = false;  // an empty line, or a break the restored form does not have
    }
  }

  uint64_t headerTotal_;  // '>' and the header line with its line feed
  uint64_t headerLeft_;
  uint64_t seqLen_;
  uint64_t lineLen_;  // of the restored form
  uint64_t written_ = 0;
  uint64_t matchedBreaks_ = 0;
  uint64_t lastMatched_ = 0;
  bool exact_ = true;
  std::string name_;
  bool nameDone_ = false;
  bool lastWasLineFeed_ = true;  // the header's line feed: a line feed right after it is an empty line
  uint64_t emptyLines_ = 0;
};

}  // namespace

namespace {
// The bytes between the entries and the trailer: sections (version 3), the layout first; none for
// version 1. Version 2 (the bare index) is only read.
std::vector<uint8_t> FooterBody(const std::vector<uint8_t>& index, const std::vector<uint8_t>& layout) {
  std::vector<uint8_t> body;
  auto section = [&body](uint8_t kind, const std::vector<uint8_t>& bytes) {
    const size_t at = body.size();
    body.resize(at + FOOTER_SECTION_HEAD_BYTES + bytes.size());
    body[at] = kind;
    Put64(body.data() + at + 1, bytes.size());
    std::memcpy(body.data() + at + FOOTER_SECTION_HEAD_BYTES, bytes.data(), bytes.size());
  };
  if (!layout.empty()) section(FOOTER_SECTION_LAYOUT, layout);
  if (!index.empty()) section(FOOTER_SECTION_INDEX, index);
  return body;
}

// Finds the sections of a version-3 body; false when they do not fill it exactly. The body is
// never empty (ParseFooter), so it holds a section; each kind is optional, unknown kinds skipped.
bool ReadSections(const uint8_t* p, uint64_t size, FooterProbe* probe) {
  bool layout = false, index = false;
  while (size > 0) {
    if (size < FOOTER_SECTION_HEAD_BYTES) return false;
    const uint8_t kind = p[0];
    const uint64_t length = Get64(p + 1);
    p += FOOTER_SECTION_HEAD_BYTES;
    size -= FOOTER_SECTION_HEAD_BYTES;
    if (length > size) return false;
    if (kind == FOOTER_SECTION_LAYOUT || kind == FOOTER_SECTION_INDEX) {
      bool& seen = kind == FOOTER_SECTION_LAYOUT ? layout : index;
      if (seen || length == 0) return false;
      seen = true;
      (kind == FOOTER_SECTION_LAYOUT ? probe->layout : probe->index).assign(p, p + length);
    }
    p += length;
    size -= length;
  }
  return true;
}
}  // namespace

std::vector<uint8_t> EncodeFooter(const FooterEntry* entries, uint32_t nParts, const std::vector<uint8_t>& index,
                                  const std::vector<uint8_t>& layout) {
  if (nParts < 1 || nParts > MAX_PARTS) Fatal(ErrorCode::kInternal, "an integrity footer cannot list %u parts", nParts);
  const std::vector<uint8_t> body = FooterBody(index, layout);
  const size_t entriesBytes = size_t{nParts} * FOOTER_ENTRY_BYTES;
  const size_t size = entriesBytes + body.size() + FOOTER_TRAILER_BYTES;
  std::vector<uint8_t> bytes(size);
  uint8_t* p = bytes.data();
  for (uint32_t k = 0; k < nParts; k++, p += FOOTER_ENTRY_BYTES) {
    Put64(p, entries[k].codedSize);
    Put64(p + 8, entries[k].textSize);
    Put64(p + 16, entries[k].textHash);
  }
  if (!body.empty()) std::memcpy(p, body.data(), body.size());
  p += body.size();
  Put32(p, body.empty() ? FOOTER_VERSION : FOOTER_VERSION_SECTIONS);
  Put32(p + 4, nParts);
  Put64(p + 8, size);
  Put64(p + 16, XXH3_64bits(bytes.data(), size - 16));
  std::memcpy(p + 24, FOOTER_MAGIC, sizeof(FOOTER_MAGIC));
  return bytes;
}

void WriteFooter(FILE* file, const FooterEntry* entries, uint32_t nParts, const char* name,
                 const std::vector<uint8_t>& index, const std::vector<uint8_t>& layout) {
  std::vector<uint8_t> bytes = EncodeFooter(entries, nParts, index, layout);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) FatalErrno("fwrite: %s", name);
}

FooterProbe ParseFooter(const uint8_t* tail, size_t tailSize, uint64_t fileSize) {
  if (tailSize < FOOTER_TRAILER_BYTES || fileSize < tailSize) return Probe(FooterStatus::kNone);
  const uint8_t* trailer = tail + tailSize - FOOTER_TRAILER_BYTES;
  if (std::memcmp(trailer + 24, FOOTER_MAGIC, sizeof(FOOTER_MAGIC)) != 0) {
    // A trailer whose own size and checksum agree is a footer whose magic was damaged.
    uint64_t size = Get64(trailer + 8);
    if (size >= FOOTER_TRAILER_BYTES && size <= tailSize &&
        XXH3_64bits(tail + tailSize - size, size - 16) == Get64(trailer + 16))
      return Probe(FooterStatus::kDamaged, "has a damaged magic number");
    return Probe(FooterStatus::kNone);
  }

  uint32_t version = Get32(trailer);
  uint32_t nParts = Get32(trailer + 4);
  uint64_t footerSize = Get64(trailer + 8);
  uint64_t footerHash = Get64(trailer + 16);
  if (footerSize < FOOTER_TRAILER_BYTES || footerSize > fileSize)
    return Probe(FooterStatus::kDamaged, "has a size field out of range");
  const bool indexed = version == FOOTER_VERSION_INDEXED;
  const bool sectioned = version == FOOTER_VERSION_SECTIONS;
  const uint64_t largest = uint64_t{MAX_PARTS} * FOOTER_ENTRY_BYTES + FOOTER_TRAILER_BYTES + FOOTER_MAX_INDEX_BYTES +
                           (sectioned ? FOOTER_MAX_LAYOUT_BYTES + 2 * FOOTER_SECTION_HEAD_BYTES : 0);
  if ((indexed || sectioned) && footerSize > largest)
    return Probe(FooterStatus::kDamaged, "has a size field out of range");
  if (footerSize > tailSize) {
    // Only an indexed footer, or one of a later version, can be larger than every plain one.
    if (version == FOOTER_VERSION) return Probe(FooterStatus::kDamaged, "has a size field out of range");
    FooterProbe probe = Probe(FooterStatus::kUnknownVersion);
    probe.version = version;
    if (indexed || sectioned) probe.neededBytes = footerSize;
    return probe;
  }
  const uint8_t* footer = tail + tailSize - footerSize;
  if (XXH3_64bits(footer, footerSize - 16) != footerHash)
    return Probe(FooterStatus::kDamaged, "does not match its own checksum");
  if (version != FOOTER_VERSION && !indexed && !sectioned) {
    FooterProbe probe = Probe(FooterStatus::kUnknownVersion);
    probe.version = version;
    return probe;
  }
  const uint64_t plainSize = uint64_t{nParts} * FOOTER_ENTRY_BYTES + FOOTER_TRAILER_BYTES;
  if (nParts < 1 || nParts > MAX_PARTS || (indexed || sectioned ? footerSize <= plainSize : footerSize != plainSize))
    return Probe(FooterStatus::kDamaged, "has a part count that does not fit its size");

  FooterProbe probe = Probe(FooterStatus::kValid);
  probe.version = version;
  probe.start = fileSize - footerSize;
  probe.footer.nParts = nParts;
  for (uint32_t k = 0; k < nParts; k++) {
    const uint8_t* p = footer + size_t{k} * FOOTER_ENTRY_BYTES;
    probe.footer.entry[k] = FooterEntry{Get64(p), Get64(p + 8), Get64(p + 16)};
  }
  const uint8_t* body = footer + size_t{nParts} * FOOTER_ENTRY_BYTES;
  if (indexed) probe.index.assign(body, body + (footerSize - plainSize));
  if (sectioned && !ReadSections(body, footerSize - plainSize, &probe))
    return Probe(FooterStatus::kDamaged, "has sections that do not fit its size");
  return probe;
}

namespace {
// The last want bytes of the file, read without moving its position or touching its buffer.
std::vector<uint8_t> ReadTail(int fd, uint64_t fileSize, size_t want) {
  std::vector<uint8_t> tail(want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = pread(fd, tail.data() + got, want - got, static_cast<off_t>(fileSize - want + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FatalErrno("pread: the encoded file");
    if (n == 0) Fatal(ErrorCode::kInputChanged, "the encoded file became shorter while it was being read");
    got += static_cast<size_t>(n);
  }
  return tail;
}
}  // namespace

FooterProbe ProbeFooter(FILE* file) {
  int fd = fileno(file);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return Probe(FooterStatus::kNone);
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  size_t want = static_cast<size_t>(std::min<uint64_t>(fileSize, FOOTER_MAX_BYTES));
  std::vector<uint8_t> tail = ReadTail(fd, fileSize, want);
  FooterProbe probe = ParseFooter(tail.data(), want, fileSize);
  if (probe.neededBytes == 0) return probe;
  // A footer with a record index or sections: read it whole (ParseFooter bounded its size by the file's).
  tail = ReadTail(fd, fileSize, static_cast<size_t>(probe.neededBytes));
  return ParseFooter(tail.data(), tail.size(), fileSize);
}

const char* FooterMismatch(const FooterProbe& probe, const FastaRecords* records, uint64_t headerEnd) {
  const char* problem = "does not agree with the file's part table";
  const Footer& footer = probe.footer;
  if (records->nParts <= 1) {
    if (footer.nParts != 1 || footer.entry[0].codedSize != probe.start) return problem;
    return nullptr;
  }
  if (footer.nParts != records->nParts) return problem;
  uint64_t end = headerEnd;
  for (uint32_t k = 0; k < records->nParts; k++) {
    if (footer.entry[k].codedSize != records->partSize[k]) return problem;
    end += records->partSize[k];
  }
  return end == probe.start ? nullptr : problem;
}

struct TextHash {
  XXH3_state_t* state;
  uint64_t size;
};

TextHash* CreateTextHash() {
  auto* hash = static_cast<TextHash*>(Calloc(1, sizeof(TextHash)));
  if (hash == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  hash->state = XXH3_createState();
  if (hash->state == nullptr || XXH3_64bits_reset(hash->state) != XXH_OK)
    Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return hash;
}

void UpdateTextHash(TextHash* hash, const void* data, size_t size) {
  if (size == 0) return;
  XXH3_64bits_update(hash->state, data, size);
  hash->size += size;
}

uint64_t TextHashSize(const TextHash* hash) { return hash->size; }
uint64_t TextHashDigest(const TextHash* hash) { return XXH3_64bits_digest(hash->state); }

void FreeTextHash(TextHash* hash) {
  XXH3_freeState(hash->state);
  Free(hash);
}

RestoredText HashRestoredText(const std::string& inputPath, const FastaRecords* records, uint32_t first,
                              uint32_t last) {
  // Owned by guards: a failure may leave through a throwing fatal hook (tests).
  std::unique_ptr<FILE, CloseFile> file(std::fopen(inputPath.c_str(), "rb"));
  FILE* input = file.get();
  if (input == nullptr) FatalErrno("fopen: %s", inputPath.c_str());
  uint64_t position = records->record[first].offset;
  if (fseeko(input, static_cast<off_t>(position), SEEK_SET) != 0) FatalErrno("fseek: %s", inputPath.c_str());

  std::unique_ptr<TextHash, ReleaseTextHash> owned(CreateTextHash());
  TextHash* hash = owned.get();
  auto sink = std::make_unique<TextSink>(hash);
  std::vector<uint8_t> chunk(size_t{1} << 20);
  size_t have = 0, at = 0;
  RestoredText result{};
  for (uint32_t k = first; k <= last; k++) {
    RecordRestorer record(records->record[k]);
    // The file's last record runs to the end of the input.
    uint64_t end = k + 1 < records->nRecords ? records->record[k + 1].offset : UINT64_MAX;
    while (position < end) {
      if (at == have) {
        have = std::fread(chunk.data(), 1, chunk.size(), input);
        at = 0;
        if (have == 0) {
          if (std::ferror(input)) FatalErrno("fread: %s", inputPath.c_str());
          if (end != UINT64_MAX) InputChanged();
          break;
        }
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(have - at, end - position));
      record.Take(chunk.data() + at, n, sink.get());
      at += n;
      position += n;
    }
    if (!record.Finish()) result.inexactRecords++;
    result.emptyLines += record.emptyLines();
    result.names.push_back(
        IndexedRecord{record.name(), RecordNameHash(record.name()), record.seqLen(), sink->EndRecord()});
  }
  sink->Flush();
  result.size = TextHashSize(hash);
  result.hash = TextHashDigest(hash);
  return result;
}

}  // namespace sorvik::internal

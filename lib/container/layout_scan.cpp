// layout_scan.cpp - finds an input's layout in one pass and writes the text to code in a second.
#include "layout_scan.h"

#include <xxhash.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "error.h"
#include "io.h"

namespace sorvik::internal {

namespace {

// Coded in place of a file that holds no sequence at all; the layout drops it again.
constexpr char kPlaceholder[] = ">no-sequence\nN\n";
constexpr size_t kChunkBytes = size_t{1} << 20;

struct Cut {
  uint64_t from, to;  // bytes of the input left out of the coded text
};

// Bytes of the coded text that the input lacks: the header line that starts a piece of a record
// (after a line feed when the piece starts inside a line), written before input byte `at`.
struct Insert {
  uint64_t at;
  std::string bytes;
};

struct XxhFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

std::unique_ptr<XXH3_state_t, XxhFree> NewHash() {
  std::unique_ptr<XXH3_state_t, XxhFree> state(XXH3_createState());
  if (state == nullptr || XXH3_64bits_reset(state.get()) != XXH_OK) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  return state;
}

void AddRun(std::vector<LineRun>* runs, uint64_t length) {
  if (!runs->empty() && runs->back().length == length) {
    runs->back().count++;
  } else {
    runs->push_back(LineRun{1, length});
  }
}

// Follows the input byte by byte as the encoder's scan splits it: a '>' anywhere starts a record,
// its header runs to the line feed, and everything up to the next '>' is sequence.
class Scanner {
 public:
  bool failed() const { return failed_; }
  explicit Scanner(uint64_t pieceBytes) : pieceBytes_(pieceBytes) {}
  const std::vector<Cut>& cuts() const { return cuts_; }
  const std::vector<Insert>& inserts() const { return inserts_; }
  std::vector<ScannedRecord>& records() { return records_; }
  uint32_t codedRecords() const { return nCoded_; }
  FileLayout& layout() { return layout_; }

  void Take(const uint8_t* p, size_t n) {
    const uint8_t* end = p + n;
    while (p < end && !failed_) {
      switch (state_) {
        case State::kPrefix:
          if (*p == '>') {
            StartRecord();
          } else if (*p == '\n' || *p == '\r') {
            layout_.prefix.push_back(static_cast<char>(*p));
          } else {
            failed_ = true;
            return;
          }
          p++;
          offset_++;
          break;
        case State::kHeader: {
          const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
          const uint8_t* stop = lf != nullptr ? lf + 1 : end;
          pending_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
          if (pieceBytes_ != 0) header_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
          if (!nameDone_) TakeName(p, stop);
          offset_ += static_cast<uint64_t>(stop - p);
          p = stop;
          if (lf != nullptr) state_ = State::kSequence;
          break;
        }
        case State::kSequence: {
          const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
          const uint8_t* lineEnd = lf != nullptr ? lf : end;
          const auto* gt = static_cast<const uint8_t*>(std::memchr(p, '>', static_cast<size_t>(lineEnd - p)));
          const uint8_t* stop = gt != nullptr ? gt : lineEnd;
          while (p < stop) {
            if (pieceBytes_ != 0 && pieceSeq_ == PieceLimit()) Split();
            const uint64_t room = pieceBytes_ != 0 ? PieceLimit() - pieceSeq_ : UINT64_MAX;
            const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(stop - p), room);
            Characters(take);
            offset_ += take;
            p += take;
          }
          if (gt != nullptr) {
            EndRecord();
            StartRecord();
            p++;
            offset_++;
          } else if (lf != nullptr) {
            if (!coded_) pending_.push_back('\n');
            if (recordLineLen_ == 0 && line_ > 0) recordLineLen_ = recordSeq_;  // every character so far
            // The first line of a record sets its pieces' length: whole lines where they fit.
            if (pieceBytes_ != 0 && recordPieceLen_ == 0 && line_ > 0)
              recordPieceLen_ = line_ <= pieceBytes_ ? pieceBytes_ / line_ * line_ : pieceBytes_;
            AddRun(&runs_, line_);
            line_ = 0;
            p++;
            offset_++;
          }
          break;
        }
      }
    }
  }

  void Finish() {
    if (state_ == State::kPrefix) {
      failed_ = true;  // no record at all
      return;
    }
    EndRecord();
    if (nCoded_ == 0) layout_.placeholder = true;
  }

 private:
  enum class State { kPrefix, kHeader, kSequence };

  void StartRecord() {
    state_ = State::kHeader;
    start_ = offset_;
    pending_.assign(1, '>');
    header_.assign(1, '>');
    name_.clear();
    nameDone_ = false;
    coded_ = false;
    runs_.clear();
    line_ = seqLen_ = 0;
    pieceSeq_ = recordSeq_ = recordPieceLen_ = recordLineLen_ = 0;
    pieces_ = 1;
  }

  // The name: the header line up to its first white space.
  void TakeName(const uint8_t* p, const uint8_t* stop) {
    for (; p < stop; p++) {
      if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') {
        nameDone_ = true;
        return;
      }
      name_.push_back(static_cast<char>(*p));
    }
  }

  uint64_t PieceLimit() const { return recordPieceLen_ != 0 ? recordPieceLen_ : pieceBytes_; }

  // Ends the current piece before the next sequence character; the next piece starts with the
  // record's header line, after a line feed when the cut falls inside a line.
  void Split() {
    if (recordPieceLen_ == 0) recordPieceLen_ = pieceBytes_;
    EndCodedRecord();
    inserts_.push_back(Insert{offset_, (line_ > 0 ? "\n" : "") + header_});
    layout_.joined.push_back(nCoded_);
    runs_.clear();
    line_ = seqLen_ = pieceSeq_ = 0;
    pieces_++;
  }

  void Characters(uint64_t n) {
    if (n == 0) return;
    if (!coded_) {
      coded_ = true;
      pending_.clear();
    }
    line_ += n;
    seqLen_ += n;
    pieceSeq_ += n;
    recordSeq_ += n;
  }

  void EndRecord() {
    if (state_ == State::kPrefix) return;
    if (!coded_) {
      layout_.loose.push_back(LooseRecord{nCoded_, std::move(pending_)});
      pending_.clear();
      cuts_.push_back(Cut{start_, offset_});
      records_.push_back(ScannedRecord{std::move(name_), 0, 0, 0, {}});
      return;
    }
    EndCodedRecord();
    // A record of one line that ends in a line feed is one line, as one without.
    const uint64_t lineLen = recordLineLen_ == recordSeq_ ? 0 : recordLineLen_;
    records_.push_back(ScannedRecord{std::move(name_), recordSeq_, lineLen, pieces_ > 1 ? recordPieceLen_ : 0, {}});
  }

  // The shape of a coded record (a record, or a piece of one) against what the coded stream restores.
  void EndCodedRecord() {
    const bool open = line_ > 0;
    if (open) AddRun(&runs_, line_);
    // The coded stream restores lines of the first line's length (the first line with sequence).
    uint64_t first = 0;
    for (const LineRun& run : runs_)
      if (run.length > 0) {
        first = run.length;
        break;
      }
    const std::vector<LineRun> regular = RegularRuns(seqLen_, first);
    // The restored lines, then perhaps empty lines: the common shapes, kept as one number.
    bool restored = regular.size() <= runs_.size();
    for (size_t i = 0; restored && i < regular.size(); i++)
      restored = regular[i].count == runs_[i].count && regular[i].length == runs_[i].length;
    const size_t extra = runs_.size() - std::min(runs_.size(), regular.size());
    if (restored && extra == 0) {
      if (open) layout_.shaped.push_back(ShapedRecord{nCoded_, true, 0, {}});
    } else if (restored && extra == 1 && runs_.back().length == 0 && !open) {
      layout_.shaped.push_back(ShapedRecord{nCoded_, false, runs_.back().count, {}});
    } else {
      layout_.shaped.push_back(ShapedRecord{nCoded_, open, 0, runs_});
    }
    nCoded_++;
  }

  State state_ = State::kPrefix;
  bool failed_ = false;
  uint64_t offset_ = 0;
  uint64_t start_ = 0;     // the current record's first byte
  std::string pending_;    // the current record's bytes while it has no sequence character
  bool coded_ = false;     // the current record has sequence
  std::vector<LineRun> runs_;
  uint64_t line_ = 0;      // characters of the current line
  uint64_t seqLen_ = 0;
  uint32_t nCoded_ = 0;
  FileLayout layout_;
  std::vector<Cut> cuts_;
  std::vector<Insert> inserts_;
  std::vector<ScannedRecord> records_;
  uint64_t pieceBytes_ = 0;
  std::string header_;      // with pieces: ">" and the current record's header line
  std::string name_;
  bool nameDone_ = false;
  uint64_t pieceSeq_ = 0;        // sequence characters of the current piece
  uint64_t recordSeq_ = 0;       // and of the whole record
  uint64_t recordPieceLen_ = 0;  // the record's piece length, once known
  uint64_t recordLineLen_ = 0;   // its first line's length, once known
  uint64_t pieces_ = 1;
};

[[noreturn]] void InputChanged() { Fatal(ErrorCode::kInputChanged, "the input file changed while it was being coded"); }

// Copies the input without its cuts and with its inserts into copy, hashing the whole input again
// to be sure that it is the text the layout was found in.
void WriteCodedCopy(FILE* input, const std::string& path, const LayoutScan& scan, const std::vector<Cut>& cuts,
                    const std::vector<Insert>& inserts, FILE* copy, const std::string& copyPath) {
  auto hash = NewHash();
  std::vector<uint8_t> chunk(kChunkBytes);
  uint64_t offset = 0;
  size_t cut = 0;
  size_t insert = 0;
  auto write = [&](const void* data, size_t size) {
    if (std::fwrite(data, 1, size, copy) != size) FatalErrno("fwrite: %s", copyPath.c_str());
  };
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), input);
    if (n == 0) {
      if (std::ferror(input)) FatalErrno("fread: %s", path.c_str());
      break;
    }
    XXH3_64bits_update(hash.get(), chunk.data(), n);
    size_t at = 0;
    while (at < n) {
      const uint64_t here = offset + at;
      while (cut < cuts.size() && cuts[cut].to <= here) cut++;
      for (; insert < inserts.size() && inserts[insert].at == here; insert++)
        write(inserts[insert].bytes.data(), inserts[insert].bytes.size());
      size_t take = n - at;
      if (insert < inserts.size()) take = static_cast<size_t>(std::min<uint64_t>(take, inserts[insert].at - here));
      if (cut < cuts.size() && cuts[cut].from <= here) {
        take = static_cast<size_t>(std::min<uint64_t>(take, cuts[cut].to - here));
      } else {
        if (cut < cuts.size()) take = static_cast<size_t>(std::min<uint64_t>(take, cuts[cut].from - here));
        write(chunk.data() + at, take);
      }
      at += take;
    }
    offset += n;
  }
  if (offset != scan.layout.textSize || XXH3_64bits_digest(hash.get()) != scan.layout.textHash) InputChanged();
  if (scan.layout.placeholder &&
      std::fwrite(kPlaceholder, 1, sizeof(kPlaceholder) - 1, copy) != sizeof(kPlaceholder) - 1)
    FatalErrno("fwrite: %s", copyPath.c_str());
  if (std::fflush(copy) != 0) FatalErrno("fwrite: %s", copyPath.c_str());
  std::rewind(copy);
}

}  // namespace

LayoutScan ScanLayout(const std::string& path, uint64_t pieceBytes) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) Fatal(ErrorCode::kIo, "unable to open file \"%s\"", path.c_str());
  auto hash = NewHash();
  auto scanner = std::make_unique<Scanner>(pieceBytes);
  auto fai = std::make_unique<FaiScanner>();
  std::vector<uint8_t> chunk(kChunkBytes);
  uint64_t size = 0;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n == 0) {
      if (std::ferror(file.get())) FatalErrno("fread: %s", path.c_str());
      break;
    }
    XXH3_64bits_update(hash.get(), chunk.data(), n);
    scanner->Take(chunk.data(), n);
    fai->Take(chunk.data(), n);
    size += n;
  }
  scanner->Finish();
  fai->Finish();
  LayoutScan scan;
  if (scanner->failed()) return scan;
  scan.applies = true;
  scan.layout = std::move(scanner->layout());
  scan.codedRecords = scanner->codedRecords();
  scan.records = std::move(scanner->records());
  // Both scanners count a record at every '>' outside a header line.
  if (fai->records().size() == scan.records.size())
    for (size_t r = 0; r < scan.records.size(); r++) scan.records[r].fai = fai->records()[r];
  scan.layout.textSize = size;
  scan.layout.textHash = XXH3_64bits_digest(hash.get());
  const FileLayout& layout = scan.layout;
  scan.needed = layout.placeholder || !layout.prefix.empty() || !layout.loose.empty() || !layout.shaped.empty() ||
                !layout.joined.empty();
  if (!scan.needed) return scan;

  std::vector<Cut> cuts = scanner->cuts();
  if (!layout.prefix.empty()) cuts.insert(cuts.begin(), Cut{0, layout.prefix.size()});
  scan.codedCopy = TempFile("svk-");
  std::rewind(file.get());
  WriteCodedCopy(file.get(), path, scan, cuts, scanner->inserts(), scan.codedCopy.file(), scan.codedCopy.path());
  return scan;
}

}  // namespace sorvik::internal

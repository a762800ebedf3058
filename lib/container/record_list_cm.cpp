// record_list_cm.cpp - codes and decodes the record index of kind 5 (record_list_cm.h). One
// function codes a record's columns for both directions, so the decoder's contexts are the
// encoder's by construction.
#include "record_list_cm.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>

#include "binary_coder.h"
#include "byte_fields.h"
#include "error.h"
#include "header_cm.h"
#include "io.h"
#include "record_index.h"
#include "worker_pool.h"

namespace sorvik::internal {

namespace {

constexpr size_t kFixedBytes = 1 + 4 + 8 + 8;
// A name is at most a header line, as in kind 4.
constexpr uint64_t kMaxNameBytesPerRecord = uint64_t{1} << 20;
// Probabilities stay within these, so every decision costs 1/1400 bit at least: a record (four
// decisions at least) takes 1/350 bit, and a stream of n bytes cannot hold more than 4096 n records.
constexpr uint32_t kLeastP = 32, kMostP = 65536 - 32;
constexpr uint64_t kMostRecordsPerColumnByte = 4096;
// The header model's probabilities are within 1..65535: a decision costs 1/45000 bit at least and
// a line's byte one decision at least, so n coded bytes hold fewer than 2^19 n bytes of lines.
constexpr uint64_t kMostLineBytesPerCodedByte = uint64_t{1} << 19;
// The header model of a block is sized for this many bytes at most, which bounds the memory that
// a block takes while it decodes.
constexpr uint64_t kMostModelBytes = uint64_t{1} << 20;

bool Damaged(std::string* problem, const char* what) {
  *problem = std::string("its record index ") + what;
  return false;
}

// ---- Memory streams for the binary coder.

void AppendTo(void* context, const uint8_t* data, size_t size) {
  static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), data,
                                                      data + size);
}

// A writing stream that drops its bytes into *bytes (a discard stream with an observer).
StreamPtr BytesStream(std::vector<uint8_t>* bytes) {
  StreamPtr stream = MakeStream(nullptr, "w", "the record index");
  SetStreamObserver(stream.get(), AppendTo, bytes);
  return stream;
}

// ---- The columns: adaptive bits and numbers.

// An adaptive probability of a 1 in 22 bits and the count of decisions it has seen.
struct Bit {
  uint32_t p = 1u << 21;
  uint32_t n = 0;
  uint32_t P() const { return std::clamp<uint32_t>(p >> 6, kLeastP, kMostP); }
  void Update(uint32_t bit) {
    const int64_t target = bit != 0 ? (1 << 22) - 1 : 0;
    p = static_cast<uint32_t>(p + (target - p) * 2 / (2 * n + 3));
    if (n < 255) n++;
  }
};

// The direction: the encoder codes the bit it is given, the decoder returns the bit it decodes.
struct Encoding {
  BinaryEncoder& coder;
  uint32_t Code(uint32_t bit, Bit& b) {
    coder.Encode(bit, b.P());
    b.Update(bit);
    return bit;
  }
};
struct Decoding {
  BinaryDecoder& coder;
  uint32_t Code(uint32_t, Bit& b) {
    const uint32_t bit = coder.Decode(b.P());
    b.Update(bit);
    return bit;
  }
};

uint32_t BitLength(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(v)); }

constexpr uint32_t kLengthNodes = 128;  // a 7-bit tree over bit lengths 0..64
constexpr uint32_t kTopBits = 4;        // bits below the top one coded in a tree of their own
constexpr uint32_t kMantissaSlots = (1u << kTopBits) + 64;

// One column: whether a value is what was predicted (in the context of the last two answers and
// of a small context of the caller's), else its bit length (in the context of the previous value's)
// and its bits below the top one (in the context of the length and their place).
class Column {
 public:
  Column() : hits_(4 * 4), lengths_(65 * kLengthNodes), mantissas_(65 * kMantissaSlots) {}

  template <class Direction>
  bool Code(Direction& d, uint64_t* value, uint64_t predicted, uint32_t extra) {
    return Code(d, value, predicted, predicted, extra);
  }
  // With a second prediction, tried when the first fails (and differs from it).
  template <class Direction>
  bool Code(Direction& d, uint64_t* value, uint64_t predicted, uint64_t second, uint32_t extra) {
    const uint32_t hit = d.Code(*value == predicted ? 1 : 0, hits_[(history_ & 3) * 4 + (extra & 3)]);
    history_ = history_ << 1 | hit;
    if (hit != 0) {
      *value = predicted;
    } else if (second != predicted && d.Code(*value == second ? 1 : 0, seconds_[(history_ & 6) | (extra & 1)]) != 0) {
      *value = second;
    } else if (!Number(d, value)) {
      return false;
    }
    previousLength_ = BitLength(*value);
    return true;
  }

 private:
  template <class Direction>
  bool Number(Direction& d, uint64_t* value) {
    const uint64_t v = *value;
    const uint32_t length = BitLength(v);
    Bit* tree = &lengths_[previousLength_ * kLengthNodes];
    uint32_t node = 1;
    for (int i = 6; i >= 0; i--) node = node << 1 | d.Code((length >> i) & 1, tree[node]);
    const uint32_t coded = node - kLengthNodes;
    if (coded > 64) return false;  // damage: no value is that long
    uint64_t out = coded == 0 ? 0 : 1;
    Bit* slots = &mantissas_[coded * kMantissaSlots];
    uint32_t top = 1;
    for (int i = static_cast<int>(coded) - 2; i >= 0; i--) {
      const uint32_t place = coded - 2 - static_cast<uint32_t>(i);
      Bit& b = place < kTopBits ? slots[top] : slots[(1u << kTopBits) + static_cast<uint32_t>(i)];
      const uint32_t bit = d.Code(static_cast<uint32_t>(v >> i) & 1, b);
      if (place < kTopBits) top = top << 1 | bit;
      out = out << 1 | bit;
    }
    *value = out;
    return true;
  }

  std::vector<Bit> hits_;
  std::array<Bit, 8> seconds_{};
  std::vector<Bit> lengths_;
  std::vector<Bit> mantissas_;
  uint32_t history_ = 0;
  uint32_t previousLength_ = 0;
};

// The record's columns after the previous records'; false when a decoded value is impossible.
class ColumnsModel {
 public:
  // knownSeqLength: the sequence length the parts give (kind 6), which is then not coded.
  template <class Direction>
  bool Code(Direction& d, ListedRecord* r, const uint64_t* knownSeqLength = nullptr) {
    // Records of the same name but its first word (a gene's in another species) are often as long.
    SeqSlot& same = rests_[RestHash(r->name) & (kPrefixSlots * 16 - 1)];
    const uint64_t restTag = RestHash(r->name) | 1;
    const bool sameKnown = same.tag == restTag;
    if (knownSeqLength != nullptr) {
      r->seqLength = *knownSeqLength;
    } else if (!sequence_.Code(d, &r->seqLength, sameKnown ? same.seqLength : previousSeq_, previousSeq_,
                               sameKnown ? 1 : 0)) {
      return false;
    }
    same.tag = restTag;
    same.seqLength = r->seqLength;
    previousSeq_ = r->seqLength;
    const uint64_t seq = r->seqLength;
    const uint32_t empty = seq == 0 ? 1 : 0;
    // A record is cut as the one before it unless it is too short for that.
    const uint64_t line = lastLine_ != 0 && seq > lastLine_ ? lastLine_ : 0;
    if (!line_.Code(d, &r->lineLength, line, empty) || r->lineLength > seq) return false;
    if (r->lineLength != 0) lastLine_ = r->lineLength;
    const uint64_t piece = lastPiece_ != 0 && seq > lastPiece_ ? lastPiece_ : 0;
    if (!piece_.Code(d, &r->pieceLength, piece, empty) || (r->pieceLength != 0 && r->pieceLength >= seq)) return false;
    if (r->pieceLength != 0) lastPiece_ = r->pieceLength;
    r->hasFai = d.Code(r->hasFai ? 1 : 0, fai_[(previousFai_ ? 2 : 0) + empty]) != 0;
    previousFai_ = r->hasFai;
    if (!r->hasFai) return true;

    uint64_t skipped = seq - r->faiLength;
    if (!skipped_.Code(d, &skipped, previousSkipped_, 0) || skipped > seq) return false;
    previousSkipped_ = skipped;
    r->faiLength = seq - skipped;
    // The bases of a line: its characters but the carriage returns that end it (as the last
    // record's lines were ended); those of the only line when there is one.
    const uint64_t carriage = previousEnds_ > 1 ? previousEnds_ - 1 : 0;
    const uint64_t bases = r->lineLength != 0 ? r->lineLength - std::min(r->lineLength, carriage) : r->faiLength;
    if (!bases_.Code(d, &r->faiLineBases, bases, r->lineLength != 0 ? 1 : 0)) return false;
    uint64_t ends = r->faiLineWidth - r->faiLineBases;
    if (!ends_.Code(d, &ends, previousEnds_, 0) || ends > UINT64_MAX - r->faiLineBases) return false;
    previousEnds_ = ends;
    r->faiLineWidth = r->faiLineBases + ends;
    const uint64_t expected = ExpectedFaiOffset(lastFai_, *r);
    uint64_t zigzag = FaiOffsetZigZag(r->faiOffset, expected);
    // The offset is mostly the description's length, which often follows the name's first word
    // (a species' code, a database's tag) and grows with the rest of the name.
    PrefixSlot& slot = prefixes_[PrefixHash(r->name) & (kPrefixSlots - 1)];
    const uint64_t tag = PrefixHash(r->name) | 1;
    const bool known = slot.tag == tag;
    const uint64_t byPrefix = known ? (slot.lessName + r->name.size()) << 1 : previousZigZag_;
    if (!offset_.Code(d, &zigzag, byPrefix, previousZigZag_, known ? 1 : 0) ||
        !FaiOffsetOfZigZag(zigzag, expected, &r->faiOffset))
      return false;
    previousZigZag_ = zigzag;
    slot.tag = tag;
    slot.lessName = (zigzag >> 1) - r->name.size();  // wraps as the sum above does
    lastFai_ = r;
    return true;
  }

 private:
  struct PrefixSlot {
    uint64_t tag = 0;  // 0: empty
    uint64_t lessName = 0;
  };
  static constexpr size_t kPrefixSlots = 4096;
  // The name up to its first byte that is no letter or digit.
  static uint64_t PrefixHash(const std::string& name) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) break;
      h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    return h ^ (h >> 29);
  }

  struct SeqSlot {
    uint64_t tag = 0;
    uint64_t seqLength = 0;
  };
  // The name after its first word.
  static uint64_t RestHash(const std::string& name) {
    size_t from = 0;
    while (from < name.size() && std::isalnum(static_cast<unsigned char>(name[from]))) from++;
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = from; i < name.size(); i++) h = (h ^ static_cast<uint8_t>(name[i])) * 0x100000001b3ull;
    return h ^ (h >> 31);
  }
  std::vector<SeqSlot> rests_ = std::vector<SeqSlot>(kPrefixSlots * 16);

  Column sequence_, line_, piece_, skipped_, bases_, ends_, offset_;
  std::vector<PrefixSlot> prefixes_ = std::vector<PrefixSlot>(kPrefixSlots);
  std::array<Bit, 4> fai_{};
  uint64_t previousSeq_ = 0, lastLine_ = 0, lastPiece_ = 0, previousSkipped_ = 0, previousEnds_ = 0;
  uint64_t previousZigZag_ = 0;
  bool previousFai_ = false;
  const ListedRecord* lastFai_ = nullptr;  // the records outlive the model
};

// ---- The names' blocks.

uint64_t ModelBytes(uint64_t nameBytes, uint64_t records) { return std::min(nameBytes + records, kMostModelBytes); }

// The records whose names a section codes: all of them (kind 5), or those listed (kind 6).
struct NamedRecords {
  const std::vector<size_t>* listed = nullptr;  // null: every record
  size_t operator[](size_t i) const { return listed == nullptr ? i : (*listed)[i]; }
};

std::vector<uint8_t> EncodeNames(const std::vector<ListedRecord>& records, NamedRecords named, size_t first,
                                 size_t last, uint64_t nameBytes) {
  std::vector<uint8_t> bytes;
  StreamPtr out = BytesStream(&bytes);
  {
    BinaryEncoder coder(out.get());
    HeaderCm model(HeaderCmOptions{ModelBytes(nameBytes, last - first)});
    std::string line;
    for (size_t k = first; k < last; k++) {
      line.assign(records[named[k]].name);
      line.push_back('\n');
      model.Encode(coder, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    coder.Finish();
  }
  FlushStream(out.get());
  return bytes;
}

struct NameBlock {
  const uint8_t* coded = nullptr;
  uint64_t codedBytes = 0;
  uint64_t nameBytes = 0;
  size_t first = 0, last = 0;  // its named records
};

// Decodes the block's names into records[first..last); false when they do not fill the block's
// bytes exactly. The coder's and the model's damage (a stream that ends early, a line too long)
// is thrown as sorvik::Error.
bool DecodeNames(const NameBlock& block, NamedRecords named, std::vector<ListedRecord>* records) {
  // The stream reads the block's bytes and no further.
  FilePtr file(
      fmemopen(const_cast<uint8_t*>(block.coded), static_cast<size_t>(block.codedBytes), "rb"));
  if (file == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
  StreamPtr in = MakeStream(file.get(), "r", "the record index");
  BinaryDecoder coder(in.get());
  HeaderCm model(HeaderCmOptions{ModelBytes(block.nameBytes, block.last - block.first)});
  uint64_t left = block.nameBytes;
  std::string line;
  for (size_t k = block.first; k < block.last; k++) {
    line.clear();
    model.Decode(coder, &line, static_cast<size_t>(left) + 1);
    line.pop_back();  // its line feed
    left -= line.size();
    (*records)[named[k]].name = std::move(line);
  }
  return left == 0 && Tell(in.get()) == block.codedBytes;
}

bool HoldsLineFeed(const std::vector<ListedRecord>& records) {
  for (const ListedRecord& r : records)
    if (r.name.find('\n') != std::string::npos) return true;
  return false;
}

// Kind 6: the records whose names the coded records' header lines give (those with sequence; a
// cut record's from its first piece) are not named in the section. Its spans list the records
// that are not one coded record each: varint count, then per such record varint gap (its number
// less the previous one's, less 1; the first: its number) and varint pieces (0: no sequence, named
// in the section; else its coded records, 2 or more).
struct Spans {
  std::vector<uint32_t> pieces;  // per record
  std::vector<size_t> named;     // the records without sequence
  uint64_t coded = 0;            // the coded records they take
};

void EncodeSpans(const std::vector<ListedRecord>& records, std::vector<uint8_t>* table, std::vector<size_t>* named) {
  std::vector<uint8_t> spans;
  uint64_t count = 0;
  size_t next = 0;
  for (size_t k = 0; k < records.size(); k++) {
    const uint64_t pieces = PiecesOf(records[k]);
    if (pieces == 1) continue;
    if (pieces == 0) named->push_back(k);
    PutVarint(&spans, k - next);
    PutVarint(&spans, pieces);
    next = k + 1;
    count++;
  }
  PutVarint(table, count);
  table->insert(table->end(), spans.begin(), spans.end());
}

bool DecodeSpans(const uint8_t** p, const uint8_t* end, uint64_t nRecords, uint32_t nCoded, Spans* spans) {
  uint64_t count = 0;
  if (!GetVarint(p, end, &count) || count > nRecords) return false;
  spans->pieces.assign(static_cast<size_t>(nRecords), 1);
  uint64_t next = 0;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t gap = 0, pieces = 0;
    if (!GetVarint(p, end, &gap) || !GetVarint(p, end, &pieces) || gap >= nRecords - next || pieces == 1 ||
        pieces > nCoded)
      return false;
    next += gap;
    spans->pieces[static_cast<size_t>(next)] = static_cast<uint32_t>(pieces);
    if (pieces == 0) spans->named.push_back(static_cast<size_t>(next));
    next++;
  }
  for (const uint32_t pieces : spans->pieces) spans->coded += pieces;
  return true;
}

// What the parts' header streams say of every coded record, and the checks of kind 6 on it.
class CodedNames {
 public:
  CodedNames(const Spans& spans, std::vector<ListedRecord>* records)
      : records_(records), owner_(static_cast<size_t>(spans.coded)), hash_(owner_.size()), seqLen_(owner_.size()) {
    size_t c = 0;
    for (size_t k = 0; k < spans.pieces.size(); k++)
      for (uint32_t i = 0; i < spans.pieces[k]; i++) owner_[c++] = static_cast<uint32_t>(k);
  }
  // From the parts' threads: each coded record once, a record's first piece naming it.
  void Take(uint32_t coded, const std::string& header, uint64_t seqLen) {
    if (coded >= owner_.size() || seqLen == 0) Fatal(ErrorCode::kDamaged, "a part holds records its index has not");
    const uint32_t k = owner_[coded];
    if (coded == 0 || owner_[coded - 1] != k)
      (*records_)[k].name = RecordName(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    hash_[coded] = XXH3_64bits(header.data(), header.size());
    seqLen_[coded] = seqLen;
  }
  // Every coded record seen, the pieces of a record with its header line; then the sequence
  // length of each record, its pieces' (0: none).
  bool Lengths(size_t nRecords, std::vector<uint64_t>* lengths) const {
    lengths->assign(nRecords, 0);
    for (size_t c = 0; c < owner_.size(); c++) {
      if (seqLen_[c] == 0) return false;
      if (c > 0 && owner_[c - 1] == owner_[c] && hash_[c] != hash_[c - 1]) return false;
      uint64_t& length = (*lengths)[owner_[c]];
      if (seqLen_[c] > UINT64_MAX - length) return false;
      length += seqLen_[c];
    }
    return true;
  }

 private:
  std::vector<ListedRecord>* records_;
  std::vector<uint32_t> owner_;  // the record of each coded record
  std::vector<uint64_t> hash_;   // of its header line
  std::vector<uint64_t> seqLen_;
};

// Kind 6 checks what the parts give with the XXH3-64 of the names and sequence lengths of the
// records with sequence, each as varint name length, name, varint sequence length.
uint64_t PartNamesHash(const std::vector<ListedRecord>& records) {
  std::vector<uint8_t> bytes;
  for (const ListedRecord& r : records) {
    if (r.seqLength == 0) continue;
    PutVarint(&bytes, r.name.size());
    bytes.insert(bytes.end(), r.name.begin(), r.name.end());
    PutVarint(&bytes, r.seqLength);
  }
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace

std::vector<uint8_t> EncodeModelledRecordList(const std::vector<ListedRecord>& records, bool namesInParts) {
  if (records.empty() || records.size() > UINT32_MAX || HoldsLineFeed(records)) return {};
  std::vector<uint8_t> columns;
  {
    StreamPtr out = BytesStream(&columns);
    {
      BinaryEncoder coder(out.get());
      Encoding direction{coder};
      ColumnsModel model;
      // The model keeps a pointer to the last record with a .fai line: records that stay put.
      std::vector<ListedRecord> coded = records;
      for (ListedRecord& r : coded) {
        const uint64_t known = r.seqLength;
        if (!model.Code(direction, &r, namesInParts ? &known : nullptr)) return {};  // no file has it: kind 4 serves
      }
      coder.Finish();
    }
    FlushStream(out.get());
  }
  std::vector<uint8_t> table, blocks;
  std::vector<size_t> listed;
  if (namesInParts) {
    PutLE(&table, PartNamesHash(records), 8);
    EncodeSpans(records, &table, &listed);
  }
  const NamedRecords named{namesInParts ? &listed : nullptr};
  const size_t nNamed = namesInParts ? listed.size() : records.size();
  PutVarint(&table, columns.size());
  uint64_t allNames = 0;
  for (size_t first = 0; first < nNamed; first += kNameBlockRecords) {
    const size_t last = std::min(nNamed, first + kNameBlockRecords);
    uint64_t nameBytes = 0;
    for (size_t k = first; k < last; k++) nameBytes += records[named[k]].name.size();
    const std::vector<uint8_t> coded = EncodeNames(records, named, first, last, nameBytes);
    PutVarint(&table, coded.size());
    PutVarint(&table, nameBytes);
    blocks.insert(blocks.end(), coded.begin(), coded.end());
    allNames += nameBytes;
  }
  std::vector<uint8_t> section;
  section.push_back(namesInParts ? kPartNamedRecordListKind : kModelledRecordListKind);
  PutLE(&section, records.size(), 4);
  PutLE(&section, allNames, 8);
  PutLE(&section, table.size() + columns.size() + blocks.size(), 8);
  section.insert(section.end(), table.begin(), table.end());
  section.insert(section.end(), columns.begin(), columns.end());
  section.insert(section.end(), blocks.begin(), blocks.end());
  return section;
}

bool DecodeModelledRecordList(const uint8_t* data, size_t size, uint32_t nCoded, std::vector<ListedRecord>* records,
                              std::string* problem, uint32_t threads, const CodedHeaderSource* codedHeaders) {
  records->clear();
  if (size < kFixedBytes || (data[0] != kModelledRecordListKind && data[0] != kPartNamedRecordListKind))
    return Damaged(problem, "is cut short");
  const bool namesInParts = data[0] == kPartNamedRecordListKind;
  const uint64_t nRecords = GetLE(data + 1, 4);
  const uint64_t nameBytes = GetLE(data + 5, 8), packedBytes = GetLE(data + 13, 8);
  if (packedBytes != size - kFixedBytes) return Damaged(problem, "has a wrong size");
  if (nRecords == 0 || nameBytes > nRecords * kMaxNameBytesPerRecord)
    return Damaged(problem, "claims a size its records cannot have");

  // The table: kind 6's spans, the columns' size, then each block's sizes, all within the section.
  const uint8_t* p = data + kFixedBytes;
  const uint8_t* end = data + size;
  Spans spans;
  uint64_t namesHash = 0;
  if (namesInParts) {
    // The columns' stream lies within the section: it bounds the records before they take memory.
    if (nRecords > size * kMostRecordsPerColumnByte) return Damaged(problem, "claims a size its records cannot have");
    if (end - p < 8) return Damaged(problem, "is damaged");
    namesHash = GetLE(p, 8);
    p += 8;
    if (!DecodeSpans(&p, end, nRecords, nCoded, &spans)) return Damaged(problem, "is damaged");
    // Its coded records are the file's (or the file is one placeholder record, of no record's).
    if (spans.coded != nCoded && !(spans.coded == 0 && nCoded == 1))
      return Damaged(problem, "lists another number of records than the file");
    if (spans.coded != 0 && codedHeaders == nullptr) return Damaged(problem, "names records of no part it can read");
  }
  const NamedRecords named{namesInParts ? &spans.named : nullptr};
  const uint64_t nNamed = namesInParts ? spans.named.size() : nRecords;
  uint64_t columnBytes = 0;
  // Every stream holds the coder's four final bytes at least.
  if (!GetVarint(&p, end, &columnBytes) || columnBytes < 4 || columnBytes > static_cast<uint64_t>(end - p))
    return Damaged(problem, "is damaged");
  if (nRecords > columnBytes * kMostRecordsPerColumnByte)
    return Damaged(problem, "claims a size its records cannot have");
  std::vector<NameBlock> blocks;
  uint64_t coded = columnBytes, names = 0;
  for (uint64_t first = 0; first < nNamed; first += kNameBlockRecords) {
    NameBlock block;
    block.first = static_cast<size_t>(first);
    block.last = static_cast<size_t>(std::min<uint64_t>(nNamed, first + kNameBlockRecords));
    if (!GetVarint(&p, end, &block.codedBytes) || !GetVarint(&p, end, &block.nameBytes))
      return Damaged(problem, "is damaged");
    const auto room = static_cast<uint64_t>(end - p);
    if (block.codedBytes < 4 || coded > room || block.codedBytes > room - coded) return Damaged(problem, "is damaged");
    if (block.nameBytes > nameBytes - names)
      return Damaged(problem, "claims a size its records cannot have");
    const uint64_t lineBytes = block.nameBytes + (block.last - block.first);
    if (block.codedBytes < (lineBytes + kMostLineBytesPerCodedByte - 1) / kMostLineBytesPerCodedByte)
      return Damaged(problem, "claims a size its records cannot have");
    coded += block.codedBytes;
    names += block.nameBytes;
    blocks.push_back(block);
  }
  if (names != nameBytes) return Damaged(problem, "claims a size its records cannot have");
  if (coded != static_cast<uint64_t>(end - p)) return Damaged(problem, "has bytes beyond its records");
  const uint8_t* columns = p;
  const uint8_t* at = columns + columnBytes;
  for (NameBlock& block : blocks) {
    block.coded = at;
    at += block.codedBytes;
  }

  // Bounded above: the records the columns' bytes can hold, the names the blocks' bytes can.
  records->resize(static_cast<size_t>(nRecords));
  bool ok = true;
  try {
    std::vector<uint8_t> fine(blocks.size(), 0);
    RunJobs(
        static_cast<uint32_t>(blocks.size()), std::max<uint32_t>(threads, 1), [](uint32_t) {},
        [&](uint32_t b) { fine[b] = DecodeNames(blocks[b], named, records) ? 1 : 0; });
    ok = std::all_of(fine.begin(), fine.end(), [](uint8_t f) { return f != 0; });
    // Kind 6: the names and the sequence lengths of the records with sequence from the parts.
    std::vector<uint64_t> lengths(namesInParts ? records->size() : 0, 0);
    if (ok && namesInParts && spans.coded != 0) {
      CodedNames fromParts(spans, records);
      (*codedHeaders)([&](uint32_t c, const std::string& header, uint64_t seqLen) { fromParts.Take(c, header, seqLen); });
      ok = fromParts.Lengths(records->size(), &lengths);
    }
    if (ok) {
      FilePtr file(fmemopen(const_cast<uint8_t*>(columns), columnBytes, "rb"));
      if (file == nullptr) Fatal(ErrorCode::kOutOfMemory, "out of memory");
      StreamPtr in = MakeStream(file.get(), "r", "the record index");
      BinaryDecoder coder(in.get());
      Decoding direction{coder};
      ColumnsModel model;
      for (size_t k = 0; k < records->size() && ok; k++)
        ok = model.Code(direction, &(*records)[k], namesInParts ? &lengths[k] : nullptr);
      ok = ok && Tell(in.get()) == columnBytes;
    }
    if (ok && namesInParts) {
      for (size_t k = 0; k < records->size() && ok; k++) ok = PiecesOf((*records)[k]) == spans.pieces[k];
      ok = ok && PartNamesHash(*records) == namesHash;
    }
  } catch (const sorvik::Error& error) {
    if (error.code() != ErrorCode::kDamaged) throw;
    ok = false;
  }
  if (!ok) {
    records->clear();
    return Damaged(problem, "is damaged");
  }
  if (!ListsCodedRecords(*records, nCoded)) {
    records->clear();
    return Damaged(problem, "lists another number of records than the file");
  }
  return true;
}

}  // namespace sorvik::internal

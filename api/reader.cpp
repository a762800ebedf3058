// reader.cpp - an encoded file opened for many lookups: every member's header, footer and record
// index are read once, names go into a hash table, and decoded parts stay in a bounded cache.
//
// A part is the unit of decoding (its models learn from its first record on), so a lookup
// decodes the part that holds the piece it wants, and the footer checks that part whole. Parts
// whose text fits the cache are kept whole, so that the next lookups in them decode nothing;
// larger ones keep only what was asked for.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "api_support.h"
#include "model_set.h"
#include "platform.h"
#include "ratio_models.h"
#include "worker_pool.h"
#include "decoder_run.h"
#include "error.h"
#include "layout_restore.h"
#include "record_index.h"
#include "sorvik/sorvik.h"

namespace sorvik {

using namespace internal;

namespace {

constexpr uint32_t kNotLoose = UINT32_MAX;

// Where an input record's text lies in its member's coded stream.
struct Placement {
  uint32_t member;
  uint32_t firstCoded;  // the coded record of its first piece (none: a record without sequence)
  uint64_t pieceLen;    // 0: one piece
  uint32_t loose;       // a record without sequence: its number among the member's; else kNotLoose
};

// One coded record of a decoded part, as far as it was kept.
struct CodedText {
  std::string header;     // after '>', without the line feed
  uint64_t lineLen = 0;   // of its restored lines: the first line's length
  uint64_t seqLen = 0;
  uint64_t keptFrom = 0;  // bases [keptFrom, keptFrom + bases.size()) are kept
  std::string bases;
};

// What a lookup wants of a coded record: bases [from, to).
struct Want {
  uint32_t coded;
  uint64_t from, to;
};

struct CachedPart {
  uint32_t firstCoded = 0;
  std::vector<CodedText> records;  // firstCoded, firstCoded + 1, ...
  uint64_t bytes = 0;
};

// Splits decoded text (">header\nlines\n" per record) into records, keeping the wanted bases.
class TextSplitter {
 public:
  TextSplitter(uint32_t first, const std::vector<Want>* wants, bool keepAll, CachedPart* into)
      : next_(first), wants_(wants), keepAll_(keepAll), into_(into) {
    into_->firstCoded = first;
  }

  // The bases [from, to) of want's coded record go to sink as they come, kept nowhere. A failure of
  // sink is held for Rethrow: it must not unwind through the C library's stream code.
  void Forward(const Want& want, const Reader::Sink* sink) {
    forward_ = want;
    sink_ = sink;
  }
  bool Forwarded() const { return forwarded_ == forward_.to - forward_.from; }
  void Rethrow() const {
    if (error_ != nullptr) std::rethrow_exception(error_);
  }

  void Put(const char* p, size_t n) {
    const char* end = p + n;
    while (p < end) {
      if (state_ == State::kStart || (state_ == State::kSequence && lineStart_ && *p == '>')) {
        StartRecord();
        p++;
        continue;
      }
      const size_t left = static_cast<size_t>(end - p);
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', left));
      const char* stop = lf != nullptr ? lf : end;
      if (state_ == State::kHeader) {
        current().header.append(p, static_cast<size_t>(stop - p));
        into_->bytes += static_cast<uint64_t>(stop - p);
        if (lf != nullptr) {
          state_ = State::kSequence;
          lineStart_ = true;
        }
      } else {
        Bases(p, static_cast<size_t>(stop - p));
        if (lf != nullptr) {
          if (current().lineLen == 0) current().lineLen = line_;
          line_ = 0;
        }
        lineStart_ = lf != nullptr;
      }
      p = lf != nullptr ? lf + 1 : end;
    }
  }

 private:
  enum class State { kStart, kHeader, kSequence };

  CodedText& current() { return into_->records.back(); }

  void StartRecord() {
    into_->records.emplace_back();
    from_ = keepAll_ ? 0 : UINT64_MAX;
    to_ = keepAll_ ? UINT64_MAX : 0;
    for (const Want& want : *wants_) {
      if (want.coded != next_) continue;
      from_ = std::min(from_, want.from);
      to_ = std::max(to_, want.to);
    }
    if (from_ != UINT64_MAX) current().keptFrom = from_;
    next_++;
    state_ = State::kHeader;
    line_ = 0;
  }

  void Bases(const char* p, size_t n) {
    CodedText& record = current();
    const uint64_t at = record.seqLen;
    record.seqLen += n;
    line_ += n;
    if (sink_ != nullptr && next_ == forward_.coded + 1) {
      const uint64_t lo = std::max(at, forward_.from), hi = std::min(at + n, forward_.to);
      if (lo >= hi || error_ != nullptr) return;
      try {
        (*sink_)(p + (lo - at), static_cast<size_t>(hi - lo));
        forwarded_ += hi - lo;
      } catch (...) {
        error_ = std::current_exception();
      }
      return;
    }
    if (from_ >= to_) return;
    const uint64_t lo = std::max(at, from_), hi = std::min(at + n, to_);
    if (lo < hi) {
      record.bases.append(p + (lo - at), static_cast<size_t>(hi - lo));
      into_->bytes += hi - lo;
    }
  }

  uint32_t next_;
  const std::vector<Want>* wants_;
  bool keepAll_;
  CachedPart* into_;
  State state_ = State::kStart;
  bool lineStart_ = false;
  uint64_t line_ = 0;
  uint64_t from_ = 0, to_ = 0;
  Want forward_{};
  const Reader::Sink* sink_ = nullptr;
  uint64_t forwarded_ = 0;
  std::exception_ptr error_;
};

template <typename Put>
FILE* OpenWriteFile(Put* put) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
    (*static_cast<Put*>(cookie))(data, size);
    return static_cast<ssize_t>(size);
  };
  FILE* file = fopencookie(put, "w", functions);
  if (file == nullptr) FatalPerror("fopencookie");
  return file;
}

std::string HeaderLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

struct Reader::State {
  ReaderOptions options;
  std::unique_ptr<InputFile> source;
  std::unique_ptr<MemberWalk> walk;
  std::vector<uint64_t> bases;                       // where each member begins
  std::vector<std::unique_ptr<EncodedFile>> members;  // header, footer, index and layout of each
  std::vector<RecordInfo> records;
  std::vector<Placement> placements;
  std::unordered_map<std::string, uint32_t> names;       // the first record of each name
  std::unordered_map<std::string, std::vector<uint32_t>> duplicates;  // names of several records
  // Records of an index of name hashes (written by earlier releases for files of many names): a
  // name is looked for among the records of its hash, whose decoded header lines decide.
  std::unordered_multimap<uint32_t, uint32_t> hashed;
  std::vector<uint32_t> Named(const std::string& name);

  using Key = uint64_t;  // member << 32 | part
  std::list<Key> recent;  // most recently used first
  struct Entry {
    CachedPart part;
    std::list<Key>::iterator at;
  };
  std::unordered_map<Key, Entry> cache;
  uint64_t cachedBytes = 0;

  void AddMember(uint64_t base, uint32_t number, bool* several);
  uint32_t PartOf(uint32_t member, uint32_t coded) const;
  const CodedText& Get(uint32_t member, uint32_t coded, uint64_t from, uint64_t to,
                       const std::vector<Want>& alsoWanted = {});
  const CachedPart* Cached(Key key, uint32_t coded, uint64_t from, uint64_t to);
  void DecodePart(uint32_t member, uint32_t part, const std::vector<Want>& wants);
  CachedPart DecodedText(uint32_t member, uint32_t part, const std::vector<Want>& wants) const;
  void DecodeThrough(uint32_t member, RecordRange range, TextSplitter* splitter) const;
  // Bases of one coded record too many for the cache, given to sink as they are decoded.
  void Stream(uint32_t member, const Want& want, const Sink& sink) const;
  // The text of a record whose pieces the cache cannot hold, given to sink as it is decoded.
  void StreamRecord(const Placement& place, uint64_t pieces, bool restore, const Sink& sink) const;
  // Decodes parts that are not cached, in file order, several at once, as many as the cache
  // holds of what they want.
  struct PartJob {
    Key key;
    std::vector<Want> wants;
  };
  void Prefetch(std::vector<PartJob> jobs);
  // The same for the parts that hold wants (member, want), those not cached.
  void PrefetchWants(const std::vector<std::pair<uint32_t, Want>>& wants);
  void Keep(Key key, CachedPart part);
  // The wants of a region of a record, piece by piece.
  void WantsOf(uint32_t index, uint64_t start, uint64_t end, std::vector<std::pair<uint32_t, Want>>* wants) const;
};

void Reader::State::AddMember(uint64_t base, uint32_t number, bool* several) {
  std::unique_ptr<EncodedFile> file = OpenMember(source->path, base, walk.get());
  file->indexThreads = static_cast<uint32_t>(std::max(options.threads, 1));
  InMember(number, *several, [&] {
    file->ReadHeader();
    *several = *several || file->memberEnd.next;
    if (const char* problem = file->FooterProblem())
      Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its integrity footer %s", problem);
    if (!file->hasIndex)
      Fatal(ErrorCode::kNoIndex,
            "the file has no record index, so records cannot be found by name (it was written without one)");
  });
  const auto m = static_cast<uint32_t>(members.size());
  const FastaRecords* table = file->records;
  auto add = [&](RecordInfo info, Placement placement) {
    const auto index = static_cast<uint32_t>(records.size());
    if (index == UINT32_MAX) Fatal(ErrorCode::kUnsupported, "the file holds more records than can be read");
    if (file->index.kind == RecordIndexKind::kNameHashes) {
      hashed.emplace(file->index.records[placement.firstCoded].nameHash, index);
      records.push_back(std::move(info));
      placements.push_back(placement);
      return;
    }
    auto [it, fresh] = names.emplace(info.name, index);
    if (!fresh) {
      std::vector<uint32_t>& all = duplicates[info.name];
      if (all.empty()) all.push_back(it->second);
      all.push_back(index);
    }
    records.push_back(std::move(info));
    placements.push_back(placement);
  };
  uint32_t part = 0;
  auto partOf = [&](uint64_t coded) {
    while (table->nParts > 1 && part + 1 < table->nParts && coded > table->part[part].lastRecord) part++;
    return part + 1;
  };
  uint32_t partsBefore = 0;
  for (const auto& earlier : members) partsBefore += std::max<uint32_t>(earlier->records->nParts, 1);
  if (file->index.kind == RecordIndexKind::kRecords) {
    uint64_t coded = 0;
    uint32_t loose = 0;
    for (const ListedRecord& listed : file->index.listed) {
      RecordInfo info = InfoOfListed(listed, partOf(coded) + partsBefore);
      const bool noSequence = listed.seqLength == 0;
      add(std::move(info), Placement{m, static_cast<uint32_t>(coded), listed.pieceLength, noSequence ? loose : kNotLoose});
      if (noSequence) loose++;
      coded += PiecesOf(listed);
    }
  } else if (!(file->hasLayout && file->layout.placeholder)) {
    // An index of the coded records: each is a record of its own.
    for (uint32_t r = 0; r < file->index.records.size(); r++) {
      const IndexedRecord& indexed = file->index.records[r];
      add(RecordInfo{indexed.name, indexed.seqLength, partOf(r) + partsBefore}, Placement{m, r, 0, kNotLoose});
    }
  }
  members.push_back(std::move(file));
  bases.push_back(base);
}

uint32_t Reader::State::PartOf(uint32_t member, uint32_t coded) const {
  const FastaRecords* table = members[member]->records;
  if (table->nParts <= 1) return 0;
  uint32_t lo = 0, hi = table->nParts - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (table->part[mid].lastRecord < coded) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const CachedPart* Reader::State::Cached(Key key, uint32_t coded, uint64_t from, uint64_t to) {
  auto it = cache.find(key);
  if (it == cache.end()) return nullptr;
  const CachedPart& part = it->second.part;
  if (coded < part.firstCoded || coded - part.firstCoded >= part.records.size()) return nullptr;
  const CodedText& text = part.records[coded - part.firstCoded];
  to = std::min(to, text.seqLen);
  if (from < to && (from < text.keptFrom || to > text.keptFrom + text.bases.size())) return nullptr;
  recent.splice(recent.begin(), recent, it->second.at);
  return &part;
}

void Reader::State::Keep(Key key, CachedPart part) {
  auto old = cache.find(key);
  if (old != cache.end()) {
    cachedBytes -= old->second.part.bytes;
    recent.erase(old->second.at);
    cache.erase(old);
  }
  // Always the newest part, and older ones while they fit.
  while (!recent.empty() && cachedBytes + part.bytes > options.cacheBytes) {
    auto last = cache.find(recent.back());
    cachedBytes -= last->second.part.bytes;
    cache.erase(last);
    recent.pop_back();
  }
  recent.push_front(key);
  cachedBytes += part.bytes;
  cache.emplace(key, Entry{std::move(part), recent.begin()});
}

void Reader::State::DecodePart(uint32_t member, uint32_t part, const std::vector<Want>& wants) {
  Keep(Key{member} << 32 | part, DecodedText(member, part, wants));
}

void Reader::State::Prefetch(std::vector<PartJob> jobs) {
  uint64_t planned = 0;
  size_t n = 0;
  for (; n < jobs.size(); n++) {
    const auto member = static_cast<uint32_t>(jobs[n].key >> 32);
    const auto part = static_cast<uint32_t>(jobs[n].key);
    const EncodedFile& file = *members[member];
    const bool footer = file.footer.status == FooterStatus::kValid;
    uint64_t bytes = footer ? file.footer.footer.entry[part].textSize : 0;
    if (!footer || bytes > options.cacheBytes)
      for (const Want& want : jobs[n].wants) bytes += want.to - want.from;
    if (n > 0 && planned + bytes > options.cacheBytes) break;  // the rest is decoded when it is wanted
    planned += bytes;
  }
  jobs.resize(n);
  if (jobs.empty()) return;
  std::vector<CachedPart> decoded(jobs.size());
  const auto count = static_cast<uint32_t>(jobs.size());
  uint32_t workers = std::min<uint32_t>(count, static_cast<uint32_t>(std::max(options.threads, 1)));
  if (workers > 1) {
    const EncodedFile& first = *members[static_cast<uint32_t>(jobs[0].key >> 32)];
    // A ratio part's models are sized from its own volume, which they are bounded by.
    const uint64_t perPart =
        first.ratio ? RatioModelBytes(uint64_t{1} << 40, uint64_t{1} << 40)
                    : ModelSetCounterBytes(first.headerAlphabet, first.sequenceAlphabet, first.headerModelText,
                                           first.sequenceModelText, first.auxModelText);
    workers = FitPartsInMemory(workers, perPart, "");
  }
  std::atomic<bool> stop{false};
  RunJobs(
      count, workers, [](uint32_t) {},
      [&](uint32_t j) {
        decoded[j] = DecodedText(static_cast<uint32_t>(jobs[j].key >> 32), static_cast<uint32_t>(jobs[j].key),
                                 jobs[j].wants);
      },
      &stop);
  for (uint32_t j = 0; j < count; j++) Keep(jobs[j].key, std::move(decoded[j]));
}

void Reader::State::PrefetchWants(const std::vector<std::pair<uint32_t, Want>>& wants) {
  std::vector<std::pair<Key, Want>> byPart;
  for (const auto& [member, want] : wants) {
    const Key key = Key{member} << 32 | PartOf(member, want.coded);
    if (Cached(key, want.coded, want.from, want.to) == nullptr) byPart.emplace_back(key, want);
  }
  std::stable_sort(byPart.begin(), byPart.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PartJob> jobs;
  for (const auto& [key, want] : byPart) {
    if (jobs.empty() || jobs.back().key != key) jobs.push_back(PartJob{key, {}});
    jobs.back().wants.push_back(want);
  }
  if (!jobs.empty()) Prefetch(std::move(jobs));
}

CachedPart Reader::State::DecodedText(uint32_t member, uint32_t part, const std::vector<Want>& wants) const {
  EncodedFile& file = *members[member];
  const FastaRecords* table = file.records;
  const uint32_t first = table->nParts <= 1 ? 0 : table->part[part].firstRecord;
  const uint32_t last = table->nParts <= 1 ? table->nRecords - 1 : table->part[part].lastRecord;
  // A part whose text fits the cache is kept whole; of a larger one, what is wanted.
  const bool footer = file.footer.status == FooterStatus::kValid;
  const uint64_t textSize = footer ? file.footer.footer.entry[part].textSize : UINT64_MAX;
  const bool keepAll = textSize <= options.cacheBytes;
  RecordRange range{first, last};
  if (!keepAll) {
    range = RecordRange{last, first};
    for (const Want& want : wants) {
      range.start = std::min(range.start, want.coded);
      range.end = std::max(range.end, want.coded);
    }
  }
  CachedPart decoded;
  TextSplitter splitter(range.start, &wants, keepAll, &decoded);
  DecodeThrough(member, range, &splitter);
  return decoded;
}

void Reader::State::DecodeThrough(uint32_t member, RecordRange range, TextSplitter* splitter) const {
  const EncodedFile& file = *members[member];
  auto put = [&](const char* data, size_t size) { splitter->Put(data, size); };
  // The single coded stream of a one-part member follows its header: a fresh reading of the header
  // puts the decoder there again.
  std::unique_ptr<EncodedFile> fresh;
  EncodedFile* from = members[member].get();
  if (file.records->nParts <= 1) {
    fresh = OpenMember(source->path, bases[member], walk.get());
    fresh->readIndex = false;  // the first reading has it
    fresh->ReadHeader();
    from = fresh.get();
  }
  DecodeRequest request;
  request.range = range;
  request.maxProcs = 1;
  request.memoryLimit = options.memoryLimit;
  FilePtr text(OpenWriteFile(&put));
  OutputFile into = OutputFile::Over(text.get(), "the decoded text");
  const bool several = members.size() > 1;
  InMember(member + 1, several, [&] { RunDecoder(*from, request, &into); });
  if (std::fclose(text.release()) != 0) FatalErrno("fwrite: the decoded text");
  splitter->Rethrow();
}

void Reader::State::StreamRecord(const Placement& place, uint64_t pieces, bool restore, const Sink& sink) const {
  EncodedFile& file = *members[place.member];
  // The sink is called from the C library's stream code: a failure of it is held until the
  // decoding is over, and nothing more goes to it.
  std::exception_ptr error;
  auto put = [&](const char* data, size_t size) {
    if (error != nullptr) return;
    try {
      sink(data, size);
    } catch (...) {
      error = std::current_exception();
    }
  };
  FilePtr out(OpenWriteFile(&put));
  const auto last = static_cast<uint32_t>(place.firstCoded + pieces - 1);
  std::unique_ptr<LayoutRestorer> restorer;
  FilePtr restored;
  FILE* text = out.get();
  if (restore) {
    restorer = std::make_unique<LayoutRestorer>(&file.layout, place.firstCoded, last, false, out.get());
    restored.reset(restorer->OpenFile());
    text = restored.get();
  }
  std::unique_ptr<EncodedFile> fresh;
  EncodedFile* from = &file;
  if (file.records->nParts <= 1) {
    fresh = OpenMember(source->path, bases[place.member], walk.get());
    fresh->readIndex = false;  // the first reading has it
    fresh->ReadHeader();
    from = fresh.get();
  }
  DecodeRequest request;
  request.range = RecordRange{place.firstCoded, last};
  request.maxProcs = std::max(options.threads, 1);
  request.memoryLimit = options.memoryLimit;
  OutputFile into = OutputFile::Over(text, "the restored record");
  InMember(place.member + 1, members.size() > 1, [&] { RunDecoder(*from, request, &into); });
  if (restorer != nullptr) {
    if (std::fclose(restored.release()) != 0) FatalErrno("fwrite: the restored record");
    if (const char* problem = restorer->Finish("the restored record")) Fatal(ErrorCode::kDamaged, "%s", problem);
  }
  if (std::fclose(out.release()) != 0) FatalErrno("fwrite: the restored record");
  if (error != nullptr) std::rethrow_exception(error);
}

void Reader::State::Stream(uint32_t member, const Want& want, const Sink& sink) const {
  CachedPart scratch;
  const std::vector<Want> none;
  TextSplitter splitter(want.coded, &none, false, &scratch);
  splitter.Forward(want, &sink);
  DecodeThrough(member, RecordRange{want.coded, want.coded}, &splitter);
  if (!splitter.Forwarded()) Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its record index does not fit its coded records");
}

const CodedText& Reader::State::Get(uint32_t member, uint32_t coded, uint64_t from, uint64_t to,
                                    const std::vector<Want>& alsoWanted) {
  const uint32_t part = PartOf(member, coded);
  const Key key = Key{member} << 32 | part;
  const CachedPart* cached = Cached(key, coded, from, to);
  if (cached == nullptr) {
    std::vector<Want> wants = alsoWanted;
    wants.push_back(Want{coded, from, to});
    DecodePart(member, part, wants);
    cached = Cached(key, coded, from, to);
  }
  // The index gives every piece's length; a coded record of another length is damage.
  if (cached == nullptr || cached->records[coded - cached->firstCoded].seqLen < to)
    Fatal(ErrorCode::kDamaged, "the encoded file is damaged: its record index does not fit its coded records");
  return cached->records[coded - cached->firstCoded];
}

void Reader::State::WantsOf(uint32_t index, uint64_t start, uint64_t end,
                            std::vector<std::pair<uint32_t, Want>>* wants) const {
  const Placement& place = placements[index];
  end = std::min(end, records[index].length);
  if (place.loose != kNotLoose || start >= end) return;
  const uint64_t piece = place.pieceLen != 0 ? place.pieceLen : records[index].length;
  for (uint64_t j = start / piece; j * piece < end; j++) {
    const uint64_t lo = std::max(start, j * piece) - j * piece;
    const uint64_t hi = std::min(end, (j + 1) * piece) - j * piece;
    wants->emplace_back(place.member, Want{static_cast<uint32_t>(place.firstCoded + j), lo, hi});
  }
}

Reader::Reader(const Input& input, const ReaderOptions& options) : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.options = options;
  st.source = std::make_unique<InputFile>(input, "svd-");
  st.walk = WalkOf(st.source->path);
  uint64_t base = 0;
  uint32_t number = 1;
  bool several = false;
  do {
    several = several || base > 0;
    st.AddMember(base, number, &several);
    base = st.walk != nullptr ? NextMemberBase(*st.members.back()) : 0;
    number++;
  } while (base != 0);
}

Reader::~Reader() = default;

uint32_t Reader::size() const { return static_cast<uint32_t>(state_->records.size()); }

const RecordInfo& Reader::record(uint32_t index) const {
  if (index >= state_->records.size())
    throw Error(ErrorCode::kUnknownRecord, "there is no record " + std::to_string(uint64_t{index} + 1) +
                                               " (the file has " + std::to_string(state_->records.size()) +
                                               ")");
  return state_->records[index];
}

std::vector<uint32_t> Reader::State::Named(const std::string& name) {
  std::vector<uint32_t> found;
  auto it = names.find(name);
  if (it != names.end()) {
    auto several = duplicates.find(name);
    if (several == duplicates.end()) found.push_back(it->second);
    else found = several->second;
  }
  auto [first, last] = hashed.equal_range(RecordNameHash(name));
  for (auto h = first; h != last; ++h) {
    const Placement& place = placements[h->second];
    const std::string& header = Get(place.member, place.firstCoded, 0, 0).header;
    if (RecordName(reinterpret_cast<const uint8_t*>(header.data()), header.size()) == name) found.push_back(h->second);
  }
  std::sort(found.begin(), found.end());
  return found;
}

uint32_t Reader::Find(const std::string& name) const {
  const std::vector<uint32_t> found = state_->Named(name);
  if (found.empty()) NoRecordNamed(name);
  if (found.size() == 1) return found[0];
  std::string list;
  for (uint32_t r : found) {
    if (!list.empty()) list.append(", ");
    list.append(std::to_string(uint64_t{r} + 1));
  }
  throw Error(ErrorCode::kDuplicateName,
              "records " + list + " are all named \"" + name + "\"; reach each by its number (--records)");
}

bool Reader::Contains(const std::string& name) const { return !state_->Named(name).empty(); }

std::string Reader::Header(uint32_t index) {
  record(index);
  State& st = *state_;
  const Placement& place = st.placements[index];
  if (place.loose != kNotLoose) {
    const std::string& bytes = st.members[place.member]->layout.loose[place.loose].bytes;
    const size_t lf = bytes.find('\n');
    return HeaderLine(bytes.substr(1, lf == std::string::npos ? std::string::npos : lf - 1));
  }
  return HeaderLine(st.Get(place.member, place.firstCoded, 0, 0).header);
}

uint64_t Reader::LineLength(uint32_t index) {
  const RecordInfo& info = record(index);
  const Placement& place = state_->placements[index];
  if (place.loose != kNotLoose) return 0;
  // An index of the input's records keeps it; an earlier one does not.
  if (state_->members[place.member]->index.kind == RecordIndexKind::kRecords) return info.lineLength;
  return state_->Get(place.member, place.firstCoded, 0, 0).lineLen;
}

void Reader::Fetch(uint32_t index, uint64_t start, uint64_t end, const Sink& sink) {
  record(index);
  std::vector<std::pair<uint32_t, Want>> wants;
  state_->WantsOf(index, start, end, &wants);
  if (wants.size() > 1) state_->PrefetchWants(wants);
  for (const auto& [member, want] : wants) {
    // More than the cache holds (a long record that was never cut): straight to the sink.
    if (want.to - want.from > state_->options.cacheBytes &&
        state_->Cached(State::Key{member} << 32 | state_->PartOf(member, want.coded), want.coded, want.from, want.to) ==
            nullptr) {
      state_->Stream(member, want, sink);
      continue;
    }
    const CodedText& text = state_->Get(member, want.coded, want.from, want.to);
    sink(text.bases.data() + (want.from - text.keptFrom), static_cast<size_t>(want.to - want.from));
  }
}

std::string Reader::Fetch(uint32_t index, uint64_t start, uint64_t end) {
  std::string bases;
  Fetch(index, start, end, [&](const char* data, size_t size) { bases.append(data, size); });
  return bases;
}

void Reader::Prefetch(const std::vector<Span>& spans) {
  std::vector<std::pair<uint32_t, Want>> wants;
  for (const Span& span : spans) {
    record(span.index);
    state_->WantsOf(span.index, span.start, span.end, &wants);
  }
  state_->PrefetchWants(wants);
}

void Reader::FetchMany(const std::vector<Span>& spans,
                       const std::function<void(size_t span, const char*, size_t)>& sink) {
  State& st = *state_;
  // Every piece wanted, by part in file order: each part is decoded once, as long as the cache
  // holds what the spans want; the spans then come out of the cache in their own order.
  std::vector<std::pair<uint32_t, Want>> wants;
  for (const Span& span : spans) {
    record(span.index);
    st.WantsOf(span.index, span.start, span.end, &wants);
  }
  st.PrefetchWants(wants);
  for (size_t s = 0; s < spans.size(); s++)
    Fetch(spans[s].index, spans[s].start, spans[s].end, [&](const char* data, size_t size) { sink(s, data, size); });
}

void Reader::WriteRecord(uint32_t index, const Sink& sink) {
  const RecordInfo& info = record(index);
  State& st = *state_;
  const Placement& place = st.placements[index];
  EncodedFile& file = *st.members[place.member];
  if (place.loose != kNotLoose) {
    const std::string& bytes = file.layout.loose[place.loose].bytes;
    sink(bytes.data(), bytes.size());
    return;
  }
  const uint64_t piece = place.pieceLen != 0 ? place.pieceLen : info.length;
  const uint64_t pieces = (info.length - 1) / piece + 1;
  const bool restore = file.hasLayout && st.options.original;
  if (piece > st.options.cacheBytes) {
    st.StreamRecord(place, pieces, restore, sink);
    return;
  }
  // The text gathers here and goes to the sink a piece at a time, outside the C library's stream
  // code, which a throwing sink must not unwind through.
  std::string pending;
  auto gather = [&](const char* data, size_t size) { pending.append(data, size); };
  FilePtr gathered(OpenWriteFile(&gather));
  std::unique_ptr<LayoutRestorer> restorer;
  FilePtr restored;
  FILE* out = gathered.get();
  if (restore) {
    restorer = std::make_unique<LayoutRestorer>(&file.layout, place.firstCoded,
                                                static_cast<uint32_t>(place.firstCoded + pieces - 1), false,
                                                gathered.get());
    restored.reset(restorer->OpenFile());
    out = restored.get();
  }
  auto drain = [&] {
    if ((restored != nullptr && std::fflush(restored.get()) != 0) || std::fflush(gathered.get()) != 0)
      FatalErrno("fwrite: the restored record");
    if (!pending.empty()) sink(pending.data(), pending.size());
    pending.clear();
  };
  // The coded text of each piece, as the coded stream restores it; pieces not cached are decoded
  // a cacheful at a time, several at once.
  std::vector<std::pair<uint32_t, Want>> wants;
  st.WantsOf(index, 0, info.length, &wants);
  for (uint64_t j = 0; j < pieces; j++) {
    const uint64_t length = std::min(piece, info.length - j * piece);
    const Want& want = wants[j].second;
    if (st.Cached(State::Key{place.member} << 32 | st.PartOf(place.member, want.coded), want.coded, 0, length) ==
        nullptr)
      st.PrefetchWants(std::vector<std::pair<uint32_t, Want>>(wants.begin() + static_cast<std::ptrdiff_t>(j), wants.end()));
    const CodedText& text = st.Get(place.member, static_cast<uint32_t>(place.firstCoded + j), 0, length);
    std::fputc('>', out);
    std::fwrite(text.header.data(), 1, text.header.size(), out);
    std::fputc('\n', out);
    const uint64_t width = text.lineLen == 0 ? length : text.lineLen;
    for (uint64_t at = 0; at < length; at += width) {
      std::fwrite(text.bases.data() + (at - text.keptFrom), 1, static_cast<size_t>(std::min(width, length - at)), out);
      std::fputc('\n', out);
    }
    if (restore) std::fflush(out);
    drain();
  }
  if (restorer != nullptr) {
    if (std::fclose(restored.release()) != 0) FatalErrno("fwrite: the restored record");
    if (const char* problem = restorer->Finish("the restored record")) Fatal(ErrorCode::kDamaged, "%s", problem);
  }
  drain();
}

}  // namespace sorvik

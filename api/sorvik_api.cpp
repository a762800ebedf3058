// sorvik_api.cpp - the public interface over the encoder's and decoder's runs: options become a
// run's request, C++ streams become files (a temporary copy of an input stream, a FILE over an
// output stream), and what the file header says becomes FileInfo.
#include "sorvik/sorvik.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <istream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <ostream>

#include "api_support.h"
#include "cxx_streams.h"
#include "decoder_run.h"
#include "encoder.h"
#include "error.h"
#include "gzip_input.h"
#include "io.h"
#include "layout_restore.h"
#include "layout_scan.h"
#include "member_walk.h"
#include "output_file.h"
#include "part_plan.h"
#include "platform.h"
#include "presets.h"
#include "record_index.h"
#include "record_list_cm.h"
#include "tempfile.h"
#include "sorvik/version.h"

namespace sorvik {

using namespace internal;

namespace {

constexpr int kRatioPreset = 4;

const char* PresetSequenceText(int preset) {
  switch (preset) {
    case 1: return SEQUENCE_MODEL_TEXT_FAST;
    case 2: return SEQUENCE_MODEL_TEXT_DEFAULT;
    case 3: return SEQUENCE_MODEL_TEXT_BEST;
    default: Fatal(ErrorCode::kUsage, "there is no preset %d (1, 2 and 3 are)", preset);
  }
}


RecordRange RangeOf(const DecodeOptions& options) {
  if (!options.recordRange.empty()) return ParseRecordRange(options.recordRange);
  if (options.firstRecord == 0 && options.lastRecord == 0) return RecordRange{RECORD_UNSET, RECORD_UNSET};
  const uint32_t first = options.firstRecord == 0 ? 1 : options.firstRecord;
  const uint32_t last = options.lastRecord == 0 ? RECORD_UNSET - 1 : options.lastRecord;
  return RecordRange{first - 1, last - 1};
}

DecodeRequest RequestOf(const DecodeOptions& options) {
  DecodeRequest request;
  request.range = RangeOf(options);
  request.maxProcs = options.threads;
  request.memoryLimit = options.memoryLimit;
  request.verbose = options.report != nullptr;
  request.report = options.report;
  request.progress = options.progress;
  return request;
}

// Decodes through the layout: the input's own bytes go to target (null: only checked), and the
// target takes its name only once they match.
void RestoreOriginal(EncodedFile& file, const DecodeRequest& request, OutputFile* target) {
  const uint32_t nRecords = file.records->nRecords;
  const RecordRange range = SettleRecordRange(request.range, nRecords);
  const bool whole = range.start == 0 && range.end == nRecords - 1;
  const char* name = target != nullptr ? target->name() : "the restored text";
  LayoutRestorer restorer(&file.layout, range.start, range.end, whole, target != nullptr ? target->file() : nullptr);
  FilePtr text(restorer.OpenFile());
  OutputFile into = OutputFile::Over(text.get(), name);
  RunDecoder(file, request, &into);
  if (std::fclose(text.release()) != 0) FatalErrno("fwrite: %s", name);
  if (const char* problem = restorer.Finish(name)) Fatal(ErrorCode::kDamaged, "%s", problem);
  if (target != nullptr) target->Close();
}

void Decoded(EncodedFile& file, const DecodeRequest& request, bool original, OutputFile* target) {
  if (file.hasLayout && original) {
    RestoreOriginal(file, request, target);
  } else {
    RunDecoder(file, request, target);
  }
}

std::string PresentCharacters(const uint64_t histogram[256]) {
  std::string present;
  for (int c = 0; c < 256; c++)
    if (histogram[c] != 0) present.push_back(static_cast<char>(c));
  return present;
}

// Whether an output is written under a temporary name and renamed after success: a named output
// that is not a device or pipe.
bool WrittenBeside(const Output& output) {
  if (output.stream() != nullptr || output.path().empty()) return false;
  struct stat st {};
  if (::stat(output.path().c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// Decodes every member of the file at path in turn into output (null: checks only), which is
// opened once the first header was read and takes its name only after the last member. Record numbers count over the whole file: a member outside
// the range is not decoded (unless only that finds its end), and a first record after the file's
// last is lowered to the last, as for one file.
void DecodeMembers(const std::string& path, const DecodeOptions& options, const Output* output) {
  const std::unique_ptr<MemberWalk> walk = WalkOf(path);
  const RecordRange wanted = RangeOf(options);
  const bool whole = wanted.end == RECORD_UNSET;
  // A whole file written under a temporary name, which a failure removes, needs no names from the
  // record index: the parts' decoding checks what it restores.
  const bool namesUnneeded = whole && output != nullptr && WrittenBeside(*output);
  const uint64_t first = std::min(wanted.start, wanted.end), last = wanted.end;
  uint64_t base = 0, records = 0, lastBase = 0;
  uint32_t number = 1;
  bool several = false, written = false;
  std::unique_ptr<OutputTarget> opened;
  OutputFile* target = nullptr;
  // Writes the member's records of range (local, 0-based) to target.
  auto decode = [&](EncodedFile& file, DecodeRequest request, OutputFile* into) {
    OutputFile part = into != nullptr ? OutputFile::Over(into->file(), into->name(), into->placeable()) : OutputFile();
    Decoded(file, request, options.original, into != nullptr ? &part : nullptr);
  };
  do {
    const std::unique_ptr<EncodedFile> file = OpenMember(path, base, walk.get());
    file->namesUnneeded = namesUnneeded;
    file->keepCodedHeaders = whole;
    if (output != nullptr && base == 0) RefuseOutputOver(file->file(), *output, kEncodedFile);
    several = base > 0;
    InMember(number, several, [&] {
      file->ReadHeader();
      if (output != nullptr && opened == nullptr) {
        opened = std::make_unique<OutputTarget>(*output);
        target = &opened->file;
      }
      several = several || file->memberEnd.next;
      const uint32_t n = file->records->nRecords;
      DecodeRequest request = RequestOf(options);
      if (whole || !several) {
        decode(*file, request, target);
        written = true;
      } else if (first >= records + n || last < records) {
        request.range = RecordRange{RECORD_UNSET, RECORD_UNSET};
        if (!file->memberEnd.known) decode(*file, request, nullptr);
      } else {
        request.range = RecordRange{static_cast<uint32_t>(std::max(first, records) - records),
                                    static_cast<uint32_t>(std::min(last, records + n - 1) - records)};
        decode(*file, request, target);
        written = true;
      }
      lastBase = base;
      records += n;
      base = walk != nullptr ? NextMemberBase(*file) : 0;
    });
    number++;
  } while (base != 0);
  if (!written) {
    // Every wanted record lies after the last: the last record, as for one file.
    number--;
    const std::unique_ptr<EncodedFile> file = OpenMember(path, lastBase, walk.get());
    InMember(number, several, [&] {
      file->ReadHeader();
      DecodeRequest request = RequestOf(options);
      request.range = RecordRange{file->records->nRecords - 1, file->records->nRecords - 1};
      decode(*file, request, target);
    });
  }
  if (opened == nullptr) return;
  opened->file.Close();
  opened->Finish();
}

// Decodes the file at path as one encoded file into output (null: checks only), which is opened
// once the header was read.
void DecodeSingleFile(const std::string& path, const DecodeOptions& options, const Output* output) {
  EncodedFile file(path);
  if (output != nullptr) RefuseOutputOver(file.file(), *output, kEncodedFile);
  file.acceptRatio = false;  // read as the format's programs read it
  file.ReadHeader();
  std::unique_ptr<OutputTarget> target = output != nullptr ? std::make_unique<OutputTarget>(*output) : nullptr;
  Decoded(file, RequestOf(options), options.original, target != nullptr ? &target->file : nullptr);
  if (target != nullptr) target->Finish();
}

FileInfo InfoOf(const EncodedFile& file);

// What a file of several members holds as a whole: records and parts counted over the whole file
// (each member's parts in turn), the characters of all, the first member's model texts, and the
// footer state of the member that is worst off.
FileInfo MergedInfo(const std::vector<FileInfo>& members) {
  FileInfo info = members[0];
  info.members = static_cast<uint32_t>(members.size());
  info.parts.clear();
  info.records.clear();
  info.originalBytes = 0;
  uint64_t records = 0, coded = 0;
  uint32_t parts = 0;
  for (size_t m = 0; m < members.size(); m++) {
    const FileInfo& member = members[m];
    if (records + member.nRecords > UINT32_MAX || coded + member.codedRecords > UINT32_MAX)
      Fatal(ErrorCode::kUnsupported, "the members of the file hold more than %u records", UINT32_MAX);
    const auto before = static_cast<uint32_t>(coded);
    for (const PartInfo& part : member.parts)
      info.parts.push_back(PartInfo{part.firstRecord + before, part.lastRecord + before, part.codedBytes});
    for (const RecordInfo& record : member.records) {
      info.records.push_back(record);
      info.records.back().part += parts;
    }
    records += member.nRecords;
    coded += member.codedRecords;
    parts += static_cast<uint32_t>(member.parts.size());
    info.hasIndex = info.hasIndex && member.hasIndex;
    info.hasLayout = info.hasLayout || member.hasLayout;
    info.originalBytes += member.originalBytes;
    for (const std::string* chars : {&member.headerChars, &member.sequenceChars}) {
      std::string& into = chars == &member.headerChars ? info.headerChars : info.sequenceChars;
      std::string joined;
      std::set_union(into.begin(), into.end(), chars->begin(), chars->end(), std::back_inserter(joined));
      into = joined;
    }
    // Damaged before unknown before none before valid.
    auto rank = [](FooterState state) {
      return state == FooterState::kDamaged ? 3 : state == FooterState::kUnknownVersion ? 2 : state == FooterState::kNone ? 1 : 0;
    };
    if (rank(member.footer) > rank(info.footer) || (member.footer == info.footer && member.footerVersion > info.footerVersion)) {
      info.footer = member.footer;
      info.footerVersion = member.footerVersion;
      info.footerProblem = member.footer == FooterState::kDamaged
                               ? "member " + std::to_string(m + 1) + ": " + member.footerProblem
                               : std::string();
    }
  }
  info.nRecords = static_cast<uint32_t>(records);
  info.codedRecords = static_cast<uint32_t>(coded);
  if (!info.hasIndex) info.records.clear();
  return info;
}

}  // namespace

namespace {

// The record index of an input whose layout was scanned: its own records, coded with context
// models for a file of the ratio mode (kind 6, where kind 4 would be a large share of the file).
std::vector<uint8_t> RecordListOf(const LayoutScan& scan, bool ratio) {
  std::vector<ListedRecord> listed;
  listed.reserve(scan.records.size());
  for (const ScannedRecord& record : scan.records) {
    ListedRecord r;
    r.name = record.name;
    r.seqLength = record.seqLen;
    r.lineLength = record.lineLen;
    r.pieceLength = record.pieceLen;
    if (record.fai.status == FaiStatus::kIndexed && record.fai.length <= record.seqLen) {
      r.hasFai = true;
      r.faiOffset = record.fai.offset;
      r.faiLineBases = record.fai.lineBases;
      r.faiLineWidth = record.fai.lineWidth;
      r.faiLength = record.fai.length;
    }
    listed.push_back(std::move(r));
  }
  if (ratio) {
    // The ratio mode's parts hold the records' header lines: kind 6 leaves out the names they give.
    std::vector<uint8_t> modelled = EncodeModelledRecordList(listed, true);
    if (!modelled.empty()) return modelled;
  }
  return EncodeRecordList(listed);
}

// The verbose line on pieces: each costs the size its fresh models need to learn again (about
// 0.5-0.8% of a human chromosome at 12 MiB pieces, several % at 256 KiB).
void ReportPieces(const LayoutScan& scan, uint64_t pieceBytes, FILE* report) {
  uint64_t cut = 0, pieces = 0;
  for (const ScannedRecord& record : scan.records) {
    if (record.pieceLen == 0) continue;
    cut++;
    pieces += (record.seqLen - 1) / record.pieceLen + 1;
  }
  std::fprintf(report,
               "%" PRIu64 " record(s) longer than %" PRIu64 " bytes cut into %" PRIu64
               " pieces, each coded with fresh models where it begins a part (smaller pieces: faster "
               "lookups, a larger file)\n",
               cut, pieceBytes, pieces);
  std::fflush(report);
}

}  // namespace

const char* Version() { return SORVIK_VERSION_STRING; }

void Encode(const Input& input, const Output& output, const EncodeOptions& options) {
  InputFile source(input, "svk-", &output, kInputFile);
  FilePtr file(std::fopen(source.path.c_str(), "rb"));
  if (file == nullptr) Fatal(ErrorCode::kIo, "unable to open file \"%s\"", source.path.c_str());
  RefuseOutputOver(file.get(), output, kInputFile);
  EncodeRequest request;
  // What is coded: the input, its decompressed text, or that text without what the layout keeps.
  std::string path = source.path;
  TempFile text;
  if (options.gzipInput && IsGzipFile(path)) {
    text = GunzipToTempFile(path, input.stream() != nullptr ? "the input stream" : path);
    path = text.path();
  }
  // Preset 4 is the ratio mode: streams of this project's own (stream version 2).
  const bool ratio = options.preset == kRatioPreset && options.sequenceModelText.empty();
  LayoutScan scan;
  if (options.footer && options.exactLayout) {
    scan = ScanLayout(path, options.pieceBytes);
    if (scan.applies && options.recordIndex) request.recordList = RecordListOf(scan, ratio);
    if (options.report != nullptr && !scan.layout.joined.empty()) ReportPieces(scan, options.pieceBytes, options.report);
    if (scan.needed) {
      request.layout = EncodeLayoutSection(scan.layout);
      request.layoutRecords = std::max<uint32_t>(scan.codedRecords, 1);
      path = scan.codedCopy.path();
    }
  }
  if (path != source.path) {
    file.reset(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) Fatal(ErrorCode::kIo, "unable to open file \"%s\"", path.c_str());
  }
  request.inputPath = path;
  request.ratio = ratio;
  request.sequenceModelText = request.ratio || !options.sequenceModelText.empty() ? options.sequenceModelText
                                                                                  : PresetSequenceText(options.preset);
  if (options.parts > static_cast<int64_t>(MAX_PARTS)) TooManyParts(static_cast<uint32_t>(options.parts));
  request.nParts = options.parts < 0 ? PARTS_NOT_CHOSEN : static_cast<uint32_t>(options.parts);
  request.partBytes = options.partBytes;
  request.maxProcs = options.threads;
  request.memoryLimit = options.memoryLimit;
  request.checksum = options.footer;
  request.recordIndex = options.recordIndex;
  if (request.layout.empty()) request.layoutNotice = options.layoutNotice;
  request.verbose = options.report != nullptr;
  request.report = options.report;
  request.progress = options.progress;
  OutputTarget target(output);
  RunEncoder(request, file.release(), target.file);
  target.Finish();
}

namespace {

ReaderOptions ReaderOptionsOf(const DecodeOptions& options) {
  ReaderOptions reader;
  reader.memoryLimit = options.memoryLimit;
  reader.original = options.original;
  reader.threads = options.threads > 0 ? options.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return reader;
}

// Records by number in a file whose record index lists the input's records (records without
// sequence, records cut into pieces): the numbers count those records, which come out whole, as
// the file restores them. False for other files, whose coded records are the records.
bool DecodeListedRecords(const std::string& path, const DecodeOptions& options, const Output* output) {
  if (options.singleFile || !options.recordRange.empty() || (options.firstRecord == 0 && options.lastRecord == 0))
    return false;
  const FileInfo info = ReadFileInfo(path);
  if (!info.hasIndex || info.nRecords == info.codedRecords || info.records.empty()) return false;
  Reader reader(path, ReaderOptionsOf(options));
  const uint32_t n = reader.size();
  const uint32_t last = options.lastRecord == 0 || options.lastRecord > n ? n : options.lastRecord;
  const uint32_t first = std::min(options.firstRecord == 0 ? 1 : options.firstRecord, last);
  std::unique_ptr<OutputTarget> target = output != nullptr ? std::make_unique<OutputTarget>(*output) : nullptr;
  bool lineStart = true;
  auto write = [&](const char* data, size_t size) {
    if (target == nullptr || size == 0) return;
    if (std::fwrite(data, 1, size, target->file.file()) != size) FatalErrno("fwrite: %s", target->file.name());
    lineStart = data[size - 1] == '\n';
  };
  for (uint32_t r = first; r <= last; r++) {
    if (!lineStart) write("\n", 1);
    reader.WriteRecord(r - 1, write);
  }
  if (target != nullptr) {
    target->file.Close();
    target->Finish();
  }
  return true;
}

}  // namespace

void Decode(const Input& input, const Output& output, const DecodeOptions& options) {
  InputFile source(input, "svd-", &output, kEncodedFile);
  if (DecodeListedRecords(source.path, options, &output)) return;
  if (options.singleFile) {
    DecodeSingleFile(source.path, options, &output);
  } else {
    DecodeMembers(source.path, options, &output);
  }
}

void Test(const Input& input, const DecodeOptions& options) {
  InputFile source(input, "svd-");
  if (DecodeListedRecords(source.path, options, nullptr)) return;
  if (options.singleFile) {
    DecodeSingleFile(source.path, options, nullptr);
  } else {
    DecodeMembers(source.path, options, nullptr);
  }
}

std::vector<FileInfo> ReadMembers(const Input& input) {
  InputFile source(input, "svd-");
  const std::unique_ptr<MemberWalk> walk = WalkOf(source.path);
  std::vector<FileInfo> members;
  uint64_t base = 0;
  bool several = false;
  do {
    const std::unique_ptr<EncodedFile> file = OpenMember(source.path, base, walk.get());
    // A listing takes no thread count: the index's name blocks (kind 5) decode on a few.
    file->indexThreads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    several = base > 0;
    InMember(static_cast<uint32_t>(members.size() + 1), several, [&] {
      file->ReadHeader();
      several = several || file->memberEnd.next;
      members.push_back(InfoOf(*file));
      // A one-part member without footer is taken to end where the next member's header begins:
      // only decoding (Test) tells for sure.
      base = walk == nullptr ? 0 : file->memberEnd.known ? NextMemberBase(*file) : file->memberEnd.end;
    });
  } while (base != 0);
  return members;
}

FileInfo ReadFileInfo(const Input& input) {
  std::vector<FileInfo> members = ReadMembers(input);
  if (members.size() == 1) return std::move(members[0]);
  return MergedInfo(members);
}

FileInfo ReadSingleFileInfo(const Input& input) {
  InputFile source(input, "svd-");
  EncodedFile file(source.path);
  file.acceptRatio = false;  // read as the format's programs read it
  file.ReadHeader();
  return InfoOf(file);
}

struct InputCopy::Held {
  InputFile file;
};

InputCopy::InputCopy(const Input& input) : held_(new Held{InputFile(input, "svd-")}) {}
InputCopy::~InputCopy() = default;
const std::string& InputCopy::path() const { return held_->file.path; }

const char* PresetModelText(int preset) { return PresetSequenceText(preset); }

void RemoveTemporaryFilesAtExit() { RemoveTempFilesAtExit(); }

bool RemoveTemporaryFilesOnSignal(int sig) noexcept { return RemoveTempFilesOnSignal(sig); }

namespace {

FileInfo InfoOf(const EncodedFile& file) {
  const FastaRecords* records = file.records;
  FileInfo info;
  info.nRecords = info.codedRecords = records->nRecords;
  if (records->nParts <= 1) {
    info.parts.push_back(PartInfo{1, records->nRecords, 0});
  } else {
    for (uint32_t k = 0; k < records->nParts; k++)
      info.parts.push_back(PartInfo{records->part[k].firstRecord + 1, records->part[k].lastRecord + 1,
                                    records->partSize[k]});
  }
  info.headerChars = PresentCharacters(file.headerAlphabet->histogram);
  info.sequenceChars = PresentCharacters(file.sequenceAlphabet->histogram);
  info.headerModelText = file.headerModelText;
  info.sequenceModelText = file.sequenceModelText;
  info.auxModelText = file.auxModelText;
  switch (file.footer.status) {
    case FooterStatus::kNone:
      info.footer = FooterState::kNone;
      break;
    case FooterStatus::kUnknownVersion:
      info.footer = FooterState::kUnknownVersion;
      info.footerVersion = file.footer.version;
      break;
    case FooterStatus::kValid:
    case FooterStatus::kDamaged:
      if (const char* problem = file.FooterProblem()) {
        info.footer = FooterState::kDamaged;
        info.footerProblem = problem;
      } else {
        info.footer = FooterState::kValid;
        info.footerVersion = file.footer.version;
      }
      break;
  }
  info.hasLayout = file.hasLayout;
  info.originalBytes = file.hasLayout ? file.layout.textSize : 0;
  if (file.hasIndex && file.index.kind == RecordIndexKind::kRecords) {
    info.hasIndex = true;
    uint32_t part = 0;
    uint64_t coded = 0;  // the record's first coded record
    for (const ListedRecord& listed : file.index.listed) {
      while (records->nParts > 1 && part + 1 < records->nParts && coded > records->part[part].lastRecord) part++;
      info.records.push_back(InfoOfListed(listed, part + 1));
      coded += PiecesOf(listed);
    }
    info.nRecords = static_cast<uint32_t>(info.records.size());
  } else if (file.hasIndex) {
    info.hasIndex = true;
    uint32_t part = 0;
    for (uint32_t r = 0; r < records->nRecords; r++) {
      while (records->nParts > 1 && r > records->part[part].lastRecord) part++;
      const IndexedRecord& indexed = file.index.records[r];
      info.records.push_back(RecordInfo{indexed.name, indexed.seqLength, part + 1});
    }
  }
  return info;
}

}  // namespace

namespace {

// The bases start..end (counted from 1, inclusive; 0: the record's first or last) of a region,
// checked against its record's length, as [from, to) counted from 0.
std::pair<uint64_t, uint64_t> RegionSpan(const Region& region, uint64_t length) {
  const uint64_t start = region.start == 0 ? 1 : region.start;
  const uint64_t end = region.end == 0 ? length : region.end;
  if (start > end || end > length)
    throw Error(ErrorCode::kBadRegion, "the region " + region.name + ":" + std::to_string(start) + "-" +
                                           std::to_string(end) + " lies outside its record (" +
                                           std::to_string(length) + " bases)");
  return {start - 1, end};
}

bool IsWholeRecord(const Region& region) { return region.start == 0 && region.end == 0; }

// A count in decimal digits, commas between them allowed ("1,000,000"), as samtools reads them.
uint64_t ParseCount(std::string text, bool* ok) {
  if (text.find(',') != std::string::npos && text.front() != ',' && text.back() != ',')
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    *ok = false;
    return 0;
  }
  return std::stoull(text);
}

}  // namespace

Region ParseRegion(const std::string& text, const FileInfo& info) {
  for (const RecordInfo& record : info.records)
    if (record.name == text) return Region{text, 0, 0};
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    const std::string range = text.substr(colon + 1);
    const size_t dash = range.find('-');
    bool ok = true;
    Region region{text.substr(0, colon), 0, 0};
    region.start = ParseCount(range.substr(0, dash), &ok);
    // "START-" reads to the end, as "START" does.
    if (dash != std::string::npos && dash + 1 < range.size()) region.end = ParseCount(range.substr(dash + 1), &ok);
    if (ok && region.start >= 1 && (region.end == 0 || region.end >= region.start)) return region;
    bool known = false;
    for (const RecordInfo& record : info.records) known = known || record.name == region.name;
    if (known) throw Error(ErrorCode::kBadRegion, "\"" + range + "\" is no range of bases (START-END, counted from 1)");
  }
  // Without names to compare (no index, or one of name hashes, whose names read empty), the name is
  // looked up when the file is decoded.
  const bool namesListed = info.hasIndex && std::none_of(info.records.begin(), info.records.end(),
                                                         [](const RecordInfo& r) { return r.name.empty(); });
  if (!namesListed) return Region{text, 0, 0};
  NoRecordNamed(text);
}

void Extract(const Input& input, const std::vector<Region>& regions, const Output& output,
             const DecodeOptions& options) {
  Reader reader(input, ReaderOptionsOf(options));
  OutputTarget target(output);
  FILE* out = target.file.file();
  bool lineStart = true;
  auto write = [&](const char* data, size_t size) {
    if (size == 0) return;
    if (std::fwrite(data, 1, size, out) != size) FatalErrno("fwrite: %s", target.file.name());
    lineStart = data[size - 1] == '\n';
  };
  // Every piece wanted, decoded first in file order, several at once.
  std::vector<Reader::Span> spans;
  for (const Region& region : regions) {
    const uint32_t index = reader.Find(region.name);
    const uint64_t length = reader.record(index).length;
    if (IsWholeRecord(region)) {
      spans.push_back(Reader::Span{index, 0, length});
    } else if (region.start <= length && (region.end == 0 || region.end <= length)) {
      spans.push_back(Reader::Span{index, region.start == 0 ? 0 : region.start - 1, region.end == 0 ? length : region.end});
    }
  }
  reader.Prefetch(spans);
  for (const Region& region : regions) {
    const uint32_t index = reader.Find(region.name);
    // A record whose input ended without a line feed still leaves the next one at a line start.
    if (!lineStart) write("\n", 1);
    if (IsWholeRecord(region)) {
      reader.WriteRecord(index, write);
      continue;
    }
    const auto [from, to] = RegionSpan(region, reader.record(index).length);
    const std::string header = ">" + region.name + ":" + std::to_string(from + 1) + "-" + std::to_string(to) + "\n";
    write(header.data(), header.size());
    // In lines of the record's own length.
    const uint64_t width = reader.LineLength(index) == 0 ? to - from : reader.LineLength(index);
    uint64_t column = 0;
    reader.Fetch(index, from, to, [&](const char* data, size_t size) {
      while (size > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, width - column));
        write(data, take);
        data += take;
        size -= take;
        column += take;
        if (column == width) {
          write("\n", 1);
          column = 0;
        }
      }
    });
    if (column != 0) write("\n", 1);
  }
  target.file.Close();
  target.Finish();
}

std::string FetchSequence(const Input& input, const Region& region, const DecodeOptions& options) {
  Reader reader(input, ReaderOptionsOf(options));
  const uint32_t index = reader.Find(region.name);
  const auto [from, to] = RegionSpan(region, reader.record(index).length);
  return reader.Fetch(index, from, to);
}

}  // namespace sorvik

// sorvik.h - the Sorvik library: lossless compression of multi-FASTA files.
//
// Encodes a multi-FASTA file into the Sorvik format and decodes it again, whole or for a range of
// records, and reads what an encoded file's header and integrity footer say. Every file written
// here is a file of the format that any conformant reader decodes.
//
// Errors: every function throws sorvik::Error (sorvik/error.h) on failure, with a code that tells
// the kind of failure and the exact message that the SorvikC and SorvikD programs print for it. A
// failed call leaves no output behind: a named output is written through a temporary file in its
// own directory and renamed over the name only after success; temporary files are removed.
//
// Threads: calls share no mutable state, so any number may run at once on different threads
// (each with its own files); a run that codes several parts uses up to `threads` threads of its
// own, and a failure in any of them fails the call once.
//
// Compatibility: within a major release (SORVIK_VERSION_MAJOR, sorvik/version.h) this interface
// stays source compatible. Its option and result structs are open and may grow in a minor release,
// so the binary interface may change within a major release: the shared library's SONAME
// (libsorvik.so.1) names the interface, not the release, and goes up with every such change; a
// program is rebuilt for a library of another SONAME. The library's
// own names lie in namespace sorvik::internal; the shared library exports this interface alone.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sorvik/error.h"
#include "sorvik/version.h"

namespace sorvik {

// The release of the library the program runs with, as "MAJOR.MINOR" (SORVIK_VERSION_STRING of
// the sorvik/version.h it was built with).
SORVIK_API const char* Version();

// The most parts an encoded file holds.
inline constexpr uint32_t kMaxParts = 512;

// The sequence models and block size of preset 1, 2 or 3 (see EncodeOptions::preset) as a model
// text; throws Error for another number.
SORVIK_API const char* PresetModelText(int preset);

// Called now and then with the work done so far and the whole work, both in bytes (encoding: input
// bytes coded; decoding: encoded bytes decoded). May be called from several threads at once.
using ProgressCallback = std::function<void(uint64_t done, uint64_t total)>;

// The defaults are those of SorvikC; CommandEncodeOptions() gives the sorvik command's.
struct EncodeOptions {
  // 1 fast (orders 6 and 14, about 512 MiB of counters per part), 2 default (orders 3, 8 and
  // 14, about 512 MiB), 3 best (orders 3, 7, 11, 15 and 13, about 2.3 GiB). 4: the ratio mode, a
  // stream version of this library's own (context mixing with match models, a header model of its
  // own; tables sized from the input, at most about 1.3 GiB per part), which this library reads
  // and the format's other readers refuse (SorvikD names `sorvik -d`).
  int preset = 2;
  // The sequence models and block size as a model text ("-c 1:3 1/1 65535 0 0
  // -c 1:14 1/50 15 1 1 -bs 75"); empty: the preset's. It is written into the file, so every
  // reader builds the same models.
  std::string sequenceModelText;
  // Parts: -1 plans them from the input size (one part below 500,000,000 bytes, else up to
  // `threads` parts of at least 250,000,000 bytes); 0 one part per record; 1..512 that many
  // (fewer when the input has fewer records). Larger values are refused.
  int64_t parts = -1;
  // With parts == -1 and partBytes > 0: parts planned from the input alone, about one per partBytes
  // bytes of input where records average 64 KiB or more, larger in proportion for shorter records
  // (up to 64 times partBytes), and 64 times partBytes where the input's later text shares a tenth
  // or more of its sampled 24-mers with its beginning (strains of one species; at most 512 parts,
  // never more than the records), whatever `threads` is.
  uint64_t partBytes = 0;
  // Parts coded at the same time (and the bound of the planned part count); <= 0: all parts.
  // Never more than the available memory holds, and always at least one.
  int threads = 2;
  // Appends the integrity footer: per part the length and XXH3-64 hash of the restored text.
  bool footer = false;
  // With footer: the footer also holds the record index (record names and sequence lengths, or,
  // where names would cost more than 1% of the file, what finds a record's part), so that records
  // are listed and found by name without decoding. Such a footer is of version 3 (the files of
  // earlier writers: version 2, still read).
  bool recordIndex = false;
  // Refuses a run whose models need more than this many bytes of counters per part; 0: no limit
  // but the machine's.
  uint64_t memoryLimit = 0;
  // Where the verbose report goes (the lines of "SorvikC -v"); null for none.
  FILE* report = nullptr;
  ProgressCallback progress;
  // With footer: told, before the output takes its name, how the restored text will differ from
  // the input when it is not byte-identical: empty lines dropped, and the records whose lines
  // (uneven, empty, or a missing final line feed) come back in another layout.
  std::function<void(uint64_t emptyLines, uint32_t changedRecords)> layoutNotice;
  // With footer: the footer also keeps what the coded stream cannot hold of the input's own bytes
  // (uneven and empty lines, missing line feeds, records without sequence and line ends before the
  // first record) and the XXH3-64 of the input, so that Decode gives the input back byte for byte.
  // Records without sequence are left out of the coded stream, which every reader still decodes
  // (a file of such records alone codes one placeholder record). Such a footer is of version 3;
  // an input that comes back exactly without it needs no layout and stores none.
  bool exactLayout = false;
  // With exactLayout: a record of more than this many sequence characters is coded as pieces of
  // about this size (whole lines where they fit), each a record of the coded stream that the
  // footer joins again, so that a region of a long record decodes without the rest of it and a
  // chromosome codes on several cores; 0: records are never cut. With recordIndex and exactLayout
  // the index lists the input's records as they stood (records without sequence too).
  uint64_t pieceBytes = 0;
  // Reads gzip-compressed input (found by its magic number, not its name; several members, as
  // bgzip writes them, too): the encoded file is that of the decompressed text.
  bool gzipInput = false;
};

// The defaults are those of SorvikD; CommandDecodeOptions() gives the sorvik command's.
struct DecodeOptions {
  // Records to restore, counted from 1, inclusive. 0, 0 restores every record. A last record past
  // the file's end is cut at the end; a first record after the last is lowered to the last.
  uint32_t firstRecord = 0;
  uint32_t lastRecord = 0;
  // Parts decoded at the same time; <= 0: all wanted parts. Bounded by memory as for encoding.
  int threads = 2;
  // Refuses a file whose models need more than this many bytes of counters per part (a guard for
  // files from elsewhere); 0: no limit but the machine's.
  uint64_t memoryLimit = 0;
  // Where the verbose report goes (the lines of "SorvikD -v"); null for none.
  FILE* report = nullptr;
  ProgressCallback progress;
  // For a file whose footer keeps the input's layout: restore the input's own bytes (for the
  // whole file checked against the input's hash); false: the text the coded stream restores, as
  // every reader of the format does.
  bool original = true;
  // The records as SorvikD's "-r" text gives them, used in place of firstRecord and lastRecord when
  // not empty: "i:j" or "i", counted from 1 and read as C's "%d" reads them (0 and negative
  // numbers wrap around to the far end); text that is neither restores every record.
  std::string recordRange;
  // Reads the file as one encoded file, as SorvikD does: a file of several members is not taken
  // apart (its first header and its last footer are what count), and a file of the ratio mode
  // (preset 4) is refused (Error kUnsupported, naming "sorvik -d").
  bool singleFile = false;
};

// The options of the sorvik command, for programs that write and read files as it does: parts of
// about 16 MiB planned from the input alone (so the bytes never depend on the threads, and a record
// decodes without most of the file), the integrity footer with the record index and the input's
// layout (records are found by name, and the input comes back byte for byte), gzip input read
// directly, preset 2, and every core. A program starts from these and changes what its own
// options say; Encode with them writes the bytes that "sorvik" writes. EncodeOptions{} and
// DecodeOptions{} stay the defaults of SorvikC and SorvikD.
SORVIK_API EncodeOptions CommandEncodeOptions();
SORVIK_API DecodeOptions CommandDecodeOptions();

// Where a call reads: a named file, or a C++ stream read to its end (it is first copied to a
// temporary file, since the encoder reads its input twice and the decoder seeks).
class SORVIK_API Input {
 public:
  Input(const std::string& path) : path_(path) {}  // NOLINT: implicit on purpose
  Input(const char* path) : path_(path) {}         // NOLINT
  Input(std::istream& stream) : stream_(&stream) {}  // NOLINT
  // The process's standard input (the C stdin), copied as a stream is; a read failure names it
  // "standard input". An output that is the file on standard input is refused before it is read.
  static Input StandardInput() {
    Input input{std::string()};
    input.standardInput_ = true;
    return input;
  }
  const std::string& path() const { return path_; }
  std::istream* stream() const { return stream_; }
  bool standardInput() const { return standardInput_; }

 private:
  std::string path_;
  std::istream* stream_ = nullptr;
  bool standardInput_ = false;
};

// An input held in a file of its own for several calls in turn: a stream or standard input is
// copied to a temporary file (removed with the object), a named file is used as it is.
class SORVIK_API InputCopy {
 public:
  explicit InputCopy(const Input& input);
  ~InputCopy();
  InputCopy(const InputCopy&) = delete;
  InputCopy& operator=(const InputCopy&) = delete;
  const std::string& path() const;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// Where a call writes: a named file (written through a temporary file in the same directory and
// renamed over the name after success; devices and pipes are written directly), or a C++ stream.
class SORVIK_API Output {
 public:
  Output(const std::string& path) : path_(path) {}    // NOLINT
  Output(const char* path) : path_(path) {}           // NOLINT
  Output(std::ostream& stream) : stream_(&stream) {}  // NOLINT
  const std::string& path() const { return path_; }
  std::ostream* stream() const { return stream_; }

  // A named output that never replaces a file: where its name exists when the output would take
  // it (a file made by another run meanwhile too), the call throws OutputExists (code kOutputExists:
  // "the output file "NAME" already exists").
  Output& NoReplace() {
    replace_ = false;
    return *this;
  }
  bool replaces() const { return replace_; }
  // A named output written under a temporary name that takes, before it takes its name, the
  // permission bits, access and modification times and (where allowed) owner and group of the
  // regular file at path, as gzip gives its output those of its input. Without it a new file gets
  // the usual mode and a replaced file keeps its own.
  Output& AttributesFrom(const std::string& path) {
    attributesFrom_ = path;
    return *this;
  }
  const std::string& attributesFrom() const { return attributesFrom_; }

 private:
  std::string path_;
  std::ostream* stream_ = nullptr;
  bool replace_ = true;
  std::string attributesFrom_;
};

// Encodes a multi-FASTA file into an encoded file.
SORVIK_API void Encode(const Input& input, const Output& output, const EncodeOptions& options = {});
// Decodes an encoded file (the wanted records) into multi-FASTA text. A file of several encoded
// files one after the other (members) decodes into the texts of all, in order, and record numbers
// count over the whole file; a failure in any member (named "member N: ..." in the message)
// leaves no output.
SORVIK_API void Decode(const Input& input, const Output& output, const DecodeOptions& options = {});
// Decodes the wanted records and checks them against the integrity footer, when the file has one
// (and, with its layout, against the input's hash); writes nothing. Every member is checked.
SORVIK_API void Test(const Input& input, const DecodeOptions& options = {});

struct PartInfo {
  uint32_t firstRecord;  // counted from 1, inclusive
  uint32_t lastRecord;
  uint64_t codedBytes;  // bytes of the part's coded stream (0 when the file is one part)
};

enum class FooterState {
  kNone,            // the file ends with its coded data
  kValid,           // an intact footer that agrees with the file
  kDamaged,         // a footer that cannot be trusted: the file is damaged
  kUnknownVersion,  // an intact footer of a version this library cannot check
};

struct RecordInfo {
  std::string name;  // the header line up to its first white space, without '>'
  uint64_t length;   // sequence characters
  uint32_t part;     // counted from 1: the part of its first piece
  // Characters of its first sequence line (0: the sequence is one line), where the index keeps it.
  uint64_t lineLength = 0;
  // Where the record stands in the restored file, as a .fai line gives it (samtools faidx): the
  // offset of its first base, the bases of a line and the bytes of a line, line end included.
  // hasFai false: not known (a file written without them), or a record samtools would refuse.
  bool hasFai = false;
  uint64_t faiOffset = 0;
  uint64_t faiLineBases = 0;
  uint64_t faiLineWidth = 0;
  // The .fai's length: the printable characters of its lines (length also counts carriage returns
  // and other characters samtools skips).
  uint64_t faiLength = 0;
};

struct FileInfo {
  // The input's records: with a record index of the input's records (files the sorvik command
  // writes), records without sequence counted and a record cut into pieces counted once; else the
  // records of the coded stream.
  uint32_t nRecords = 0;
  uint32_t codedRecords = 0;  // records of the coded stream, as every reader of the format counts them
  std::vector<PartInfo> parts;  // one entry per part, in file order
  std::string headerChars;      // the distinct characters of header lines, in byte order
  std::string sequenceChars;    // the distinct characters of sequence lines, in byte order
  std::string headerModelText;  // the three model texts
  std::string sequenceModelText;
  std::string auxModelText;
  FooterState footer = FooterState::kNone;
  uint32_t footerVersion = 0;  // kValid, kUnknownVersion
  std::string footerProblem;   // kDamaged: what is wrong, as in "its integrity footer ..."
  bool hasIndex = false;            // the footer carries the record index
  bool hasLayout = false;           // the footer keeps the input's layout: it comes back byte for byte
  uint64_t originalBytes = 0;       // with hasLayout: bytes of the input
  std::vector<RecordInfo> records;  // from the record index, in file order; empty without one
  // Encoded files written one after the other in the file (as `cat a.svk b.svk` makes them), which
  // read as one: ReadFileInfo counts records and parts over all of them, takes the first one's
  // model texts and the footer state of the one worst off, and lists records only when every one
  // has an index.
  uint32_t members = 1;
};

// Reads the file header and the footer of an encoded file; decodes no record. A file of several
// members (see FileInfo::members) gives them summed up.
SORVIK_API FileInfo ReadFileInfo(const Input& input);
// The same for the file read as one encoded file, as SorvikD's "-i" reads it (see
// DecodeOptions::singleFile).
SORVIK_API FileInfo ReadSingleFileInfo(const Input& input);
// The same for each member of the file, in file order (one for a single encoded file), with
// record and part numbers of its own. The end of a one-part member without footer is taken to be
// where the next member's header begins: only decoding it (Test) makes sure.
SORVIK_API std::vector<FileInfo> ReadMembers(const Input& input);

// A record by name, or a region of it: bases start..end, counted from 1, inclusive (as samtools
// faidx); start 0 means from the first base, end 0 to the last.
struct Region {
  std::string name;
  uint64_t start = 0;
  uint64_t end = 0;
};

// "NAME" or "NAME:START-END" ("NAME:START" and "NAME:START-" to the end; commas may group the
// digits, "1,000-2,000"), read against the record names of a file:
// a text that is a name of the file is always that name, even when it has a ':' or looks like a
// region. Throws Error kUnknownRecord for an unknown name, kBadRegion for a range that is no range.
SORVIK_API Region ParseRegion(const std::string& text, const FileInfo& info);

// Restores the given records or regions, in the order given, decoding only the parts that hold
// them (and, where the index holds record text hashes, each part only as far as the record, which
// is checked against its hash): a whole record as the file restores it (in its input lines when
// the footer keeps them; a line feed is added where such a record ends without one and another
// follows), a region as ">NAME:START-END" and its bases in lines of the record's line length. Needs the record index of the footer (EncodeOptions::
// recordIndex; else Error kNoIndex); throws Error kUnknownRecord for an unknown name, kBadRegion for
// a region beyond its record.
SORVIK_API void Extract(const Input& input, const std::vector<Region>& regions, const Output& output,
                        const DecodeOptions& options = {});
// The bases of one region (no header, no line feeds).
SORVIK_API std::string FetchSequence(const Input& input, const Region& region, const DecodeOptions& options = {});

struct ReaderOptions {
  // Bytes of decoded pieces kept for later lookups (at least one piece is always kept).
  uint64_t cacheBytes = uint64_t{256} << 20;
  // Refuses a file whose models need more than this many bytes of counters (see DecodeOptions).
  uint64_t memoryLimit = 0;
  // Parts decoded at the same time when a call wants several (bounded by memory, as for decoding).
  int threads = 1;
  // WriteRecord: the record's lines as the input had them, where the footer keeps them (see
  // DecodeOptions::original); false: as the coded stream restores it.
  bool original = true;
};

// An encoded file opened for many lookups. Its headers, footers and record index are read once
// and names are looked up in a hash table; decoded pieces of records stay in a bounded cache, so
// that lookups one after the other, or many in one call, decode each piece at most once while the
// cache holds it. A region holds at most its pieces in memory, never a whole long record. Records
// are counted from 0 over every member of the file. One object is not for several threads at once.
class SORVIK_API Reader {
 public:
  // Throws Error for a file that is no encoded file, is damaged, or has no record index (kNoIndex).
  explicit Reader(const Input& input, const ReaderOptions& options = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  uint32_t size() const;
  const RecordInfo& record(uint32_t index) const;
  // The record of a name: Error kUnknownRecord when there is none, kDuplicateName (naming the
  // records) when several records have it.
  uint32_t Find(const std::string& name) const;
  bool Contains(const std::string& name) const;
  // The record's header line after '>', without its line end (decodes its first piece's part).
  std::string Header(uint32_t index);
  // The characters of the record's first sequence line (0: one line, or no sequence); for files
  // of earlier releases, as the coded stream restores it (decoding as Header does).
  uint64_t LineLength(uint32_t index);
  // Bases [start, end) of a record, counted from 0; end is cut at the record's length, and start
  // at or beyond end gives nothing. The bases go to sink as they are decoded, a piece at a time.
  using Sink = std::function<void(const char* data, size_t size)>;
  void Fetch(uint32_t index, uint64_t start, uint64_t end, const Sink& sink);
  std::string Fetch(uint32_t index, uint64_t start, uint64_t end);
  // Several spans in one call, their bases given to sink in the order of the spans (with the
  // number of the span), every piece decoded once while the cache holds the pieces wanted.
  struct Span {
    uint32_t index;
    uint64_t start;
    uint64_t end;
  };
  void FetchMany(const std::vector<Span>& spans, const std::function<void(size_t span, const char*, size_t)>& sink);
  // The same in the coordinates of the record's .fai line, as samtools faidx, pysam and pyfaidx
  // count bases (RecordInfo::faiLength): base i stands among the record's characters where its
  // line bases and line width put it, and the characters samtools skips (carriage returns, and
  // every byte outside '!'..'~') are left out; end is cut at faiLength. Error kUnsupported for a
  // record without .fai geometry (hasFai false), whose bases these coordinates cannot place.
  void FetchFai(uint32_t index, uint64_t start, uint64_t end, const Sink& sink);
  std::string FetchFai(uint32_t index, uint64_t start, uint64_t end);
  void FetchManyFai(const std::vector<Span>& spans, const std::function<void(size_t span, const char*, size_t)>& sink);
  // Decodes the pieces that spans want, several parts at once (ReaderOptions::threads), as many as
  // the cache holds, so that the fetches that follow find them decoded.
  void Prefetch(const std::vector<Span>& spans);
  // The record as the file restores it: ">", its header line and its lines (its input's own bytes
  // when the footer keeps them, so perhaps without a final line feed); a record without sequence
  // too.
  void WriteRecord(uint32_t index, const Sink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Temporary files at exit and on signals. The library installs no handler: a program that is to
// leave none of the library's temporary files behind when it exits or a signal ends it registers
// RemoveTemporaryFilesAtExit with std::atexit and calls RemoveTemporaryFilesOnSignal from its
// signal handlers.
//
// Removes every temporary file of the library's calls that is still there; none is made after it.
SORVIK_API void RemoveTemporaryFilesAtExit();
// Async-signal-safe: removes every temporary file there is and notes sig as the signal that ends
// the process. True: the handler ends the process now (by the signal's default action). False: a
// call is making or releasing a temporary file at this moment; as soon as it has, it removes the
// file and ends the process by sig itself (resetting sig to its default action), and the handler
// only returns.
SORVIK_API bool RemoveTemporaryFilesOnSignal(int sig) noexcept;

}  // namespace sorvik

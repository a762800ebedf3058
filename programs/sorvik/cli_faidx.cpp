// cli_faidx.cpp - sorvik faidx: the options, messages and output of samtools faidx over a
// compressed file. Bases are counted as samtools counts them, through the .fai geometry the file
// keeps per record (Reader::FetchManyFai: characters samtools skips, carriage returns, are left
// out). All regions of a run are fetched in one call, and bases are written as they come, wrapped
// here.
#include "cli_faidx.h"

#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "faidx_region.h"
#include "program_error.h"
#include "signal_cleanup.h"
#include "sorvik/sorvik.h"

namespace {

constexpr long kDefaultLineLength = 60;
constexpr uint64_t kReverseChunk = uint64_t{1} << 20;  // bases held at a time for -i

void Usage(FILE* out) {
  std::fputs(
      "Usage: sorvik faidx <file.svk> [<reg> [...]]\n"
      "Option: \n"
      " -o, --output FILE        Write FASTA to file.\n"
      " -n, --length INT         Length of FASTA sequence line. [60]\n"
      " -c, --continue           Continue after trying to retrieve missing region.\n"
      " -r, --region-file FILE   File of regions.  Format is chr:from-to. One per line.\n"
      " -i, --reverse-complement Reverse complement sequences.\n"
      "     --mark-strand TYPE   Add strand indicator to sequence name\n"
      "                          TYPE = rc   for /rc on negative strand (default)\n"
      "                                 no   for no strand indicator\n"
      "                                 sign for (+) / (-)\n"
      "                                 custom,<pos>,<neg> for custom indicator\n"
      " -h, --help               This message.\n",
      out);
}

struct FaidxOptions {
  std::string file;
  std::vector<std::string> regions;  // from the command line, after those of the region file
  std::string regionFile;
  std::string output;
  long lineLength = kDefaultLineLength;
  bool keepGoing = false;
  bool reverse = false;
  std::string positiveMark;
  std::string negativeMark = "/rc";
};

// samtools' complement table: IUPAC codes in both cases, everything else itself.
char Complement(char c) {
  static const char* const from = "ACGTUMRWSYKVHDBNacgtumrwsykvhdbn";
  static const char* const to = "TGCAAKYWSRMBDHVNtgcaakywsrmbdhvn";
  const char* at = std::strchr(from, c);
  return c != '\0' && at != nullptr ? to[at - from] : c;
}

// One region of the run, as far as it was read before the bases are written.
struct Planned {
  std::string header;    // ">NAME" and the strand mark, with its line feed
  std::string messages;  // standard error lines, in samtools' order
  bool fetched = false;  // has bases to write
  uint32_t record = 0;
  uint64_t begin = 0, end = 0;  // bases
};

class Faidx {
 public:
  Faidx(const FaidxOptions& options, sorvik::Reader* reader) : options_(options), reader_(*reader) {}

  // Reads every region; false (with *stop set) at the first that ends the run.
  bool Plan(const std::vector<std::string>& regions, std::string* stop) {
    for (const std::string& text : regions) {
      Planned item;
      if (!PlanRegion(text, &item, stop)) {
        planned_.push_back(std::move(item));
        return false;
      }
      planned_.push_back(std::move(item));
    }
    return true;
  }

  void Write(FILE* out) {
    std::vector<sorvik::Reader::Span> spans;
    for (size_t k = 0; k < planned_.size(); k++) {
      const Planned& item = planned_[k];
      if (!item.fetched) continue;
      if (!options_.reverse) {
        spans.push_back({item.record, item.begin, item.end});
        spanOwner_.push_back(k);
        continue;
      }
      for (uint64_t to = item.end; to > item.begin;) {
        const uint64_t from = to - std::min(kReverseChunk, to - item.begin);
        spans.push_back({item.record, from, to});
        spanOwner_.push_back(k);
        to = from;
      }
    }
    out_ = out;
    next_ = 0;
    currentSpan_ = SIZE_MAX;
    reader_.FetchManyFai(spans, [&](size_t span, const char* data, size_t size) {
      if (span != currentSpan_) StartSpan(span);
      Bases(data, size);
    });
    EndSpan();
    while (next_ < planned_.size()) Open(planned_[next_++]);
    EndItem();
  }

 private:
  // The record samtools knows by this name, if any: it leaves out records without sequence.
  bool Known(const std::string& name) const {
    if (!reader_.Contains(name)) return false;
    try {
      return reader_.record(reader_.Find(name)).length > 0;
    } catch (const sorvik::Error& error) {
      if (error.code() == sorvik::ErrorCode::kDuplicateName) return true;
      throw;
    }
  }

  bool PlanRegion(const std::string& text, Planned* item, std::string* stop) {
    item->header = ">" + text + (options_.reverse ? options_.negativeMark : options_.positiveMark) + "\n";
    const auto known = [this](const std::string& name) { return Known(name); };
    FaidxRegion region;
    std::string& messages = item->messages;
    if (!ParseFaidxRegion(text, known, &region, &messages)) {
      messages += "[W::fai_get_val] Reference " + text + " not found in FASTA file, returning empty sequence\n";
      messages += "[faidx] Failed to fetch sequence in " + text + "\n";
      return options_.keepGoing;
    }
    uint32_t index = 0;
    try {
      index = reader_.Find(region.name);
    } catch (const sorvik::Error& error) {
      if (error.code() != sorvik::ErrorCode::kDuplicateName) throw;
      *stop = error.message();  // the regions before it are still written
      item->header.clear();
      return false;
    }
    const sorvik::RecordInfo& record = reader_.record(index);
    if (!record.hasFai) {
      *stop = "record " + std::to_string(index + 1) + " (" + record.name +
              ") has no .fai geometry: samtools faidx would not index the restored file as these records (uneven "
              "lines, a '>' inside a line or an empty last record), or the file was written without it";
      return false;
    }
    const auto length = static_cast<int64_t>(record.faiLength);
    int64_t begin = std::min(region.begin, length);
    const int64_t end = std::min(region.end, length);
    begin = std::min(begin, end);
    // A start of 0 with an end gives samtools nothing at all.
    const uint64_t got = begin < 0 ? 0 : static_cast<uint64_t>(end - begin);
    if (got == 0) {
      messages += "[faidx] Zero length sequence: " + text + "\n";
      return true;
    }
    // samtools reads the text once more to tell a cut region, with its warnings again.
    FaidxRegion again;
    if (ParseFaidxRegion(text, known, &again, &messages) && again.end < kFaidxToEnd &&
        static_cast<int64_t>(got) != again.end - again.begin)
      messages += "[faidx] Truncated sequence: " + text + "\n";
    item->fetched = true;
    item->record = index;
    item->begin = static_cast<uint64_t>(begin);
    item->end = static_cast<uint64_t>(end);
    return true;
  }

  // A span's first bases: the regions up to its own are opened (messages, header).
  void StartSpan(size_t span) {
    EndSpan();
    currentSpan_ = span;
    const size_t owner = spanOwner_[span];
    while (next_ <= owner) Open(planned_[next_++]);
  }

  void Open(const Planned& item) {
    EndItem();
    std::fwrite(item.messages.data(), 1, item.messages.size(), stderr);
    std::fwrite(item.header.data(), 1, item.header.size(), out_);
    column_ = 0;
  }

  void EndItem() {
    if (column_ > 0) std::fputc('\n', out_);
    column_ = 0;
  }

  void Bases(const char* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
      if (options_.reverse) {
        chunk_.push_back(Complement(data[i]));
      } else {
        Put(data[i]);
      }
    }
  }

  void EndSpan() {
    if (!options_.reverse) return;
    for (auto it = chunk_.rbegin(); it != chunk_.rend(); ++it) Put(*it);
    chunk_.clear();
  }

  void Put(char c) {
    std::fputc(c, out_);
    if (++column_ == static_cast<uint64_t>(options_.lineLength)) {
      std::fputc('\n', out_);
      column_ = 0;
    }
  }

  const FaidxOptions& options_;
  sorvik::Reader& reader_;
  std::vector<Planned> planned_;
  FILE* out_ = nullptr;
  size_t next_ = 0;  // the next planned region to open
  size_t currentSpan_ = SIZE_MAX;
  std::vector<size_t> spanOwner_;  // the planned region of every span
  uint64_t column_ = 0;
  std::string chunk_;  // -i: the bases of the span being read
};

// samtools' option reading (getopt_long, options anywhere); false after the usage or a message,
// with *status the exit status.
bool ParseOptions(int argc, char** argv, FaidxOptions* options, int* status) {
  static const struct option kLong[] = {
      {"output", required_argument, nullptr, 'o'},   {"help", no_argument, nullptr, 'h'},
      {"length", required_argument, nullptr, 'n'},   {"continue", no_argument, nullptr, 'c'},
      {"region-file", required_argument, nullptr, 'r'}, {"reverse-complement", no_argument, nullptr, 'i'},
      {"mark-strand", required_argument, nullptr, 1000}, {nullptr, 0, nullptr, 0}};
  optind = 1;
  opterr = 1;
  int c;
  while ((c = getopt_long(argc, argv, "ho:n:cr:i", kLong, nullptr)) >= 0) {
    switch (c) {
      case 'o': options->output = optarg; break;
      case 'n':
        options->lineLength = std::strtol(optarg, nullptr, 10);
        if (options->lineLength <= 0) {
          std::fprintf(stderr, "[faidx] bad line length '%s', using default:%ld\n", optarg, kDefaultLineLength);
          options->lineLength = kDefaultLineLength;
        }
        break;
      case 'c': options->keepGoing = true; break;
      case 'r': options->regionFile = optarg; break;
      case 'i': options->reverse = true; break;
      case 1000: {
        const std::string type = optarg;
        if (type == "no") {
          options->positiveMark = options->negativeMark = "";
        } else if (type == "sign") {
          options->positiveMark = "(+)";
          options->negativeMark = "(-)";
        } else if (type == "rc") {
          options->positiveMark = "";
          options->negativeMark = "/rc";
        } else if (type.rfind("custom,", 0) == 0) {
          const std::string marks = type.substr(7);
          const size_t comma = marks.find(',');
          options->positiveMark = marks.substr(0, comma);
          options->negativeMark = comma == std::string::npos ? "" : marks.substr(comma + 1);
        } else {
          std::fprintf(stderr, "[faidx] Unknown --mark-strand option \"%s\"\n", optarg);
          Usage(stderr);
          *status = 1;
          return false;
        }
        break;
      }
      case 'h':
        Usage(stdout);
        *status = 0;
        return false;
      default:
        Usage(stderr);
        *status = 1;
        return false;
    }
  }
  if (optind == argc) {
    Usage(stdout);
    *status = 0;
    return false;
  }
  options->file = argv[optind];
  options->regions.assign(argv + optind + 1, argv + argc);
  return true;
}

// The region file's lines, without their line ends (LF or CR LF).
bool ReadRegionFile(const std::string& path, std::vector<std::string>* regions) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "[faidx] Failed to open \"%s\" for reading.\n", path.c_str());
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    regions->push_back(line);
  }
  if (in.bad()) {
    std::fprintf(stderr, "[faidx] Failed to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// -o: the output is written under a temporary name in its directory and takes its name only after
// a successful run; a failed run leaves nothing.
class NamedOutput {
 public:
  explicit NamedOutput(const std::string& path) : path_(path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = dir + "." + base + ".XXXXXX";
    const int fd = mkstemp(temp_.data());
    if (fd < 0) program::Fatal("[faidx] Cannot open \"%s\" for writing :%s.", path.c_str(), std::strerror(errno));
    RemoveOnExitOrSignal(temp_.c_str());
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      Discard();
      program::Fatal("[faidx] Cannot open \"%s\" for writing :%s.", path.c_str(), std::strerror(errno));
    }
  }
  ~NamedOutput() { Discard(); }
  NamedOutput(const NamedOutput&) = delete;
  NamedOutput& operator=(const NamedOutput&) = delete;

  FILE* file() const { return file_; }

  bool Commit() {
    FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0 || std::rename(temp_.c_str(), path_.c_str()) != 0) {
      std::fprintf(stderr, "[faidx] failed to write output: %s\n", std::strerror(errno));
      Discard();
      return false;
    }
    ReleaseRemoveOnExit();
    temp_.clear();
    return true;
  }

 private:
  void Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
      ReleaseRemoveOnExit();
      unlink(temp_.c_str());
      temp_.clear();
    }
  }

  std::string path_, temp_;
  FILE* file_ = nullptr;
};

int Run(const FaidxOptions& options) {
  sorvik::Reader reader(options.file);
  std::vector<std::string> regions;
  if (!options.regionFile.empty() && !ReadRegionFile(options.regionFile, &regions)) return 1;
  regions.insert(regions.end(), options.regions.begin(), options.regions.end());
  // samtools indexes the file when given no region; the compressed file needs no index.
  if (regions.empty() && options.regionFile.empty()) return 0;
  if (!options.output.empty() && options.output == options.file) {
    std::fprintf(stderr, "[faidx] Same input/output : %s\n", options.output.c_str());
    return 1;
  }
  Faidx faidx(options, &reader);
  std::string stop;
  const bool whole = faidx.Plan(regions, &stop);
  std::unique_ptr<NamedOutput> named;
  if (!options.output.empty()) named = std::make_unique<NamedOutput>(options.output);
  FILE* out = named ? named->file() : stdout;
  faidx.Write(out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(stderr, "[faidx] failed to write output: %s\n", std::strerror(errno));
    return 1;
  }
  if (!whole) {
    if (!stop.empty()) std::fprintf(stderr, "sorvik: %s: %s\n", options.file.c_str(), stop.c_str());
    return 1;
  }
  return named && !named->Commit() ? 1 : 0;
}

}  // namespace

int RunFaidx(int argc, char** argv) {
  FaidxOptions options;
  int status = 0;
  if (!ParseOptions(argc - 1, argv + 1, &options, &status)) return status;
  InstallSignalCleanup();
  std::string problem;
  try {
    return Run(options);
  } catch (const sorvik::Error& error) {
    problem = error.message();
  } catch (const std::bad_alloc&) {
    problem = "out of memory";  // a refusal like any other, not an abort
  }
  const std::string line = "sorvik: " + options.file + ": " + problem + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

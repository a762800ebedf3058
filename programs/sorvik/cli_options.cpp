// cli_options.cpp - sorvik's command line: short options that cluster (-dc, -kf, -T4), long
// options with "=" or a separate value, "--" before file names that begin with "-".
#include "cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends every message that goes through Parser::Fail, which is each failure ParseCliOptions
// reports; RecordRangeBeyond builds its text without it.
constexpr const char* kHint = " (sorvik -h lists the options)";

// Takes decimal digits and nothing else, so a sign, a space or a hex prefix is refused. The value
// is stored before the range test: "5000" with max 4096 leaves 5000 in *value and returns false,
// so callers must not use it after a failure.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // The largest number of 19 digits, 9999999999999999999, is below 2^64 (about 1.8e19), so
  // strtoull cannot overflow and errno needs no check. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return *value <= max;
}

// A byte count with an optional K, M or G (powers of 1024), at most 2^40.
bool ParseSize(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K': case 'k': unit = uint64_t{1} << 10; break;
    case 'M': case 'm': unit = uint64_t{1} << 20; break;
    case 'G': case 'g': unit = uint64_t{1} << 30; break;
    default: break;
  }
  // A unit of 1 means there was no suffix to strip. A lone "K" leaves no digits, which ParseNumber
  // refuses.
  if (unit != 1) digits.pop_back();
  uint64_t n = 0;
  // Dividing the limit by the unit, instead of testing the product, keeps n * unit from
  // overflowing. With G the limit is 1024: "1024G" is exactly 2^40 and passes, "1025G" fails.
  // "12M" gives 12 * 1048576 = 12582912.
  if (!ParseNumber(digits, (uint64_t{1} << 40) / unit, &n)) return false;
  *bytes = n * unit;
  return true;
}

// "I:J" or "I", counted from 1.
bool ParseRecordRange(const std::string& text, uint32_t* first, uint32_t* last) {
  uint64_t a = 0, b = 0;
  // The split is at the first colon and both sides must be whole numbers: "5:" fails on its empty
  // end, "1:2:3" on the colon left in "2:3", and "5:3" because it runs backwards. The outputs are
  // written only on success.
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    // Record 0 is refused because a firstRecord of 0 stands for an absent --records in CliOptions.
    // A single "7" becomes the range 7:7.
    if (!ParseNumber(text, UINT32_MAX, &a) || a == 0) return false;
    b = a;
  } else if (!ParseNumber(text.substr(0, colon), UINT32_MAX, &a) ||
             !ParseNumber(text.substr(colon + 1), UINT32_MAX, &b) || a == 0 || b < a) {
    return false;
  }
  *first = static_cast<uint32_t>(a);
  *last = static_cast<uint32_t>(b);
  return true;
}

// Writes each option straight into the caller's CliOptions as it is read, so after a failure the
// options before the mistake are already applied. ParseCliOptions asks TakesValue first, and the
// answer decides whether a name goes to WithValue or to Flag.
struct Parser {
  CliOptions* options;
  std::string* error;

  // Gives false every time, so a caller can return its result directly. The message replaces what
  // *error held.
  bool Fail(const std::string& message) {
    *error = message + kHint;
    return false;
  }

  // Applies an option that takes a value.
  bool WithValue(const std::string& name, const std::string& value) {
    uint64_t n = 0;
    if (name == "o" || name == "output") {
      // An empty outputPath means that -o was not given, so an empty name has to be refused here.
      if (value.empty()) return Fail("option -o needs a file name");
      options->outputPath = value;
    } else if (name == "T" || name == "threads") {
      if (!ParseNumber(value, 4096, &n)) return Fail("option -T needs a number of threads (0: every core), not \"" + value + "\"");
      options->threads = static_cast<int>(n);
    } else if (name == "p" || name == "parts") {
      // 0 is a real choice, one part per record, and stays distinct from the -1 of an absent -p.
      if (!ParseNumber(value, 512, &n)) return Fail("option -p needs a part count from 0 to 512, not \"" + value + "\"");
      options->parts = static_cast<int64_t>(n);
    } else if (name == "piece-size") {
      if (!ParseSize(value, &n))
        return Fail("option --piece-size needs a size such as 256K, 12M or 0 (never cut), not \"" + value + "\"");
      options->pieceBytes = static_cast<int64_t>(n);
    } else if (name == "r" || name == "region") {
      if (value.empty()) return Fail("option -r needs a record name, or NAME:START-END");
      // Regions add up in the order given; for the other options with a value, the last one given
      // wins.
      options->regions.push_back(value);
    } else if (name == "records") {
      if (!ParseRecordRange(value, &options->firstRecord, &options->lastRecord))
        return Fail("option --records needs I:J or I, record numbers from 1 with I <= J, not \"" + value + "\"");
    } else {
      return Fail("unknown option --" + name);
    }
    return true;
  }

  // These names must match the branches of WithValue. A name only listed here ends there as an
  // unknown option, and a branch whose name is missing here is never reached.
  bool TakesValue(const std::string& name) {
    return name == "o" || name == "output" || name == "T" || name == "threads" || name == "p" || name == "parts" ||
           name == "r" || name == "region" || name == "records" || name == "piece-size";
  }

  // Applies an option without a value; false when there is no such option.
  bool Flag(const std::string& name) {
    // Names come without their hyphens, so one table serves short and long options. Later options
    // override earlier ones on the same field: "-d -t" ends as kTest, and "--rm -k" keeps the
    // input.
    if (name == "d" || name == "decompress" || name == "uncompress") options->mode = CliMode::kDecompress;
    else if (name == "z" || name == "compress") options->mode = CliMode::kCompress;
    else if (name == "t" || name == "test") options->mode = CliMode::kTest;
    else if (name == "l" || name == "list") options->mode = CliMode::kList;
    else if (name == "c" || name == "stdout" || name == "to-stdout") options->toStdout = true;
    else if (name == "k" || name == "keep") options->removeInput = false;
    else if (name == "rm") options->removeInput = true;
    else if (name == "f" || name == "force") options->force = true;
    else if (name == "q" || name == "quiet") options->verbosity = 0;
    else if (name == "v" || name == "verbose") options->verbosity = 2;
    else if (name == "1" || name == "fast") options->preset = 1;
    else if (name == "2") options->preset = 2;
    else if (name == "3" || name == "best") options->preset = 3;
    else if (name == "4" || name == "ratio") options->preset = 4;
    else if (name == "no-check") options->check = false;
    else if (name == "check") options->check = true;
    else if (name == "single-part") options->singlePart = true;
    else if (name == "no-index") options->index = false;
    else if (name == "h" || name == "help") options->help = true;
    else if (name == "V" || name == "version") options->version = true;
    else if (name == "defaults") options->defaults = true;
    else if (name == "fai") options->listFai = true;
    else return false;
    return true;
  }
};

}  // namespace

// Sets only the fields that the arguments name, so *options must arrive holding its defaults. The
// loop sorts each argument into a file name, a long option or a cluster; conflicts between options
// are judged after it.
bool ParseCliOptions(int argc, char** argv, CliOptions* options, std::string* error) {
  Parser parser{options, error};
  bool filesOnly = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // The size test also sends an empty argument to the file names and guarantees that arg[1]
    // exists below. After "--" even "-d" or a second "--" is a file name.
    if (filesOnly || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      options->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      filesOnly = true;
      continue;
    }
    if (arg[1] == '-') {
      // --name, --name=value, --name value
      std::string name = arg.substr(2);
      std::string value;
      // Only the first "=" splits, so "--output=a=b" names the file "a=b". With "--output=" the
      // value counts as given but empty, and the next argument is not taken in its place.
      size_t eq = name.find('=');
      bool hasValue = eq != std::string::npos;
      if (hasValue) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (parser.TakesValue(name)) {
        if (!hasValue) {
          if (i + 1 >= argc) return parser.Fail("option --" + name + " needs a value");
          // The next argument is taken whatever it looks like: "--output -d" names a file "-d" and
          // does not decompress.
          value = argv[++i];
        }
        if (!parser.WithValue(name, value)) return false;
      } else if (hasValue) {
        // Flag is called here to learn whether the name exists: "--force=1" reports that it takes
        // no value, "--foo=1" that it is unknown. Flag also applies the option, but parsing fails
        // either way.
        return parser.Fail(parser.Flag(name) ? "option --" + name + " takes no value" : "unknown option --" + name);
      } else if (!parser.Flag(name)) {
        return parser.Fail("unknown option --" + name);
      }
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of the cluster or the
    // next argument.
    for (size_t k = 1; k < arg.size(); k++) {
      const std::string name(1, arg[k]);
      if (parser.TakesValue(name)) {
        // For "-T4", k is 1 and the value is "4"; for "-kT4" the flag k is applied first. "-rm" is
        // -r with the region "m", not --rm. At the last letter substr starts at the end of the
        // string, which is valid and gives an empty value.
        std::string value = arg.substr(k + 1);
        if (value.empty()) {
          if (i + 1 >= argc) return parser.Fail("option -" + name + " needs a value");
          value = argv[++i];
        }
        if (!parser.WithValue(name, value)) return false;
        // The rest of the cluster was the value, so its letters must not be read as options too.
        break;
      }
      if (!parser.Flag(name)) return parser.Fail("unknown option -" + name);
    }
  }
  // These checks wait until all arguments are read, because the options may come in any order and
  // a later one can still change the mode.
  if (!options->outputPath.empty() && options->toStdout)
    return parser.Fail("options -o and -c both name the output: give one of them");
  if (!options->regions.empty() && options->firstRecord != 0)
    return parser.Fail("options -r and --records cannot be combined");
  // Testing for >= 0 makes "-p 0" a conflict as well, since only -1 means absent.
  if (options->singlePart && options->parts >= 0) return parser.Fail("options --single-part and -p cannot be combined");
  if (options->listFai && options->mode != CliMode::kList) return parser.Fail("option --fai goes with -l only");
  return true;
}

// The text is written by hand, not built from the names in Parser, so a new option or a changed
// limit has to be entered here too.
void PrintCliUsage(FILE* out) {
  std::fputs(
      "Usage: sorvik [OPTION]... [FILE]...\n"
      "Compress or decompress multi-FASTA files (by default, compress FILE to FILE.svk).\n"
      "With no FILE, or when FILE is -, read standard input and write standard output.\n"
      "\n"
      "  -d, --decompress   decompress (FILE.svk becomes FILE)\n"
      "  -t, --test         decompress and check, write nothing\n"
      "  -l, --list         list the records of compressed files\n"
      "      --fai          with -l: print the .fai that samtools faidx writes for the restored file\n"
      "  -c, --stdout       write to standard output, keep the input\n"
      "  -o FILE            write to FILE (one input only)\n"
      "  -k, --keep         keep the input (the default)\n"
      "      --rm           remove the input after success\n"
      "  -f, --force        overwrite existing outputs\n"
      "  -1, -2, -3         fast, default, best compression (-3 needs about 2.3 GiB per part);\n"
      "                     --fast is -1, --best is -3\n"
      "  -4, --ratio        the ratio mode: smallest files, slower; read by sorvik alone (not SorvikD)\n"
      "  -T, --threads N    threads (default 0: every core); the output bytes do not depend on it\n"
      "  -p, --parts N      code the input as N parts (0: one per record)\n"
      "      --single-part  code the input as one part\n"
      "      --piece-size S cut records longer than S (default 12M; 0: never) into pieces that\n"
      "                     decode on their own; smaller pieces make lookups faster and the file\n"
      "                     larger (256K: a region in tens of milliseconds, a few % larger)\n"
      "      --no-index     write no record index (records are then not found by name)\n"
      "      --no-check     write no integrity footer (checksums and record index)\n"
      "  -r, --region R     with -d: restore record NAME, or NAME:START-END (1-based, inclusive);\n"
      "                     repeatable\n"
      "      --records I:J  with -d: restore records I to J (counted from 1)\n"
      "  -q, --quiet        no warnings or progress\n"
      "  -v, --verbose      more reports\n"
      "  -h, --help         show this help\n"
      "  -V, --version      show the version\n"
      "      --defaults     show the defaults (part size, footer, threads), one NAME VALUE a line\n"
      "  --                 the arguments that follow are file names\n"
      "\n"
      "  sorvik faidx FILE.svk [REGION]...   regions as samtools faidx gives them from the\n"
      "                                      original FASTA (sorvik faidx -h lists its options)\n",
      out);
}

// Testing last alone is enough because ParseRecordRange guarantees first <= last. For 5:9 in a
// file of 7 the text is "--records asks for records 5:9, but the file has 7 records". The 0 and 0
// of an absent --records give an empty string.
std::string RecordRangeBeyond(uint32_t first, uint32_t last, uint32_t nRecords) {
  if (last <= nRecords) return "";
  const std::string asked = first == last ? "record " + std::to_string(first)
                                          : "records " + std::to_string(first) + ":" + std::to_string(last);
  const std::string has = nRecords == 1 ? "1 record" : std::to_string(nRecords) + " records";
  return "--records asks for " + asked + ", but the file has " + has;
}

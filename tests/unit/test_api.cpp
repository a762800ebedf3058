// test_api.cpp - the public interface: round trips through streams in memory, ranges, what the
// header and footer say, errors that reach the caller and their codes, and runs at the same time
// on threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sorvik/sorvik.h"

namespace {

// Feeds one small FASTA text through the public interface and checks what comes back: text, file
// information, single fields or a failure with its code. Two helpers wrap the stream calls in
// strings, so most tests compare whole strings without touching the disk. Calls that take a path
// get a temporary file that lives as long as the test's scope. Failures arrive as exceptions, and
// tests of failures catch them and look at the code, the message and the printed line.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Other tests rely on details of this text: exactly three records, no record named r9, at least
// one N, and 21 bases in r3. Mixed case, a run of N, a short last line and a name without a
// description make the round trips cover more than plain bases.
const std::string kRecords =
    ">r1 first\nACGTACGTTGCAACGTNNNNACGTACGG\nGTTTACGATCGATCGGGCTAGCTAGCAT\nCGAT\n"
    ">r2 second\nacgtacgtacgtttgacgatcgACGTGG\nCATCGACTACG\n"
    ">r3\nGATTACAGATTACAGATTACA\n";

std::string Encode(const std::string& text, const sorvik::EncodeOptions& options) {
  std::istringstream in(text);
  std::ostringstream out;
  sorvik::Encode(in, out, options);
  return out.str();
}

std::string Decode(const std::string& encoded, const sorvik::DecodeOptions& options = {}) {
  std::istringstream in(encoded);
  std::ostringstream out;
  sorvik::Decode(in, out, options);
  return out.str();
}

// The compile-time release numbers of the header name the release of the library: "MAJOR.MINOR"
// with the minor number in two digits, ".PATCH" after it for a patch release.
TEST(Api, VersionMacrosNameTheLibrarysRelease) {
  static_assert(SORVIK_VERSION_NUMBER ==
                SORVIK_VERSION_MAJOR * 10000 + SORVIK_VERSION_MINOR * 100 + SORVIK_VERSION_PATCH);
  // Below 100, minor and patch each keep to their own two digits of the number: 1, 2 and 3 give
  // 10203. A minor of 100 would read as the next major.
  static_assert(SORVIK_VERSION_MINOR < 100 && SORVIK_VERSION_PATCH < 100);
  // A minor below 10 gets its leading zero here: 1 and 5 give "1.05", 1 and 12 give "1.12".
  std::string numbers = std::to_string(SORVIK_VERSION_MAJOR) + (SORVIK_VERSION_MINOR < 10 ? ".0" : ".") +
                        std::to_string(SORVIK_VERSION_MINOR);
  if (SORVIK_VERSION_PATCH != 0) numbers += "." + std::to_string(SORVIK_VERSION_PATCH);
  EXPECT_EQ(numbers, SORVIK_VERSION_STRING);
  // The macros come from the header the test was compiled with, Version() from the library it runs
  // with; a mismatched pair fails here.
  EXPECT_STREQ(sorvik::Version(), SORVIK_VERSION_STRING);
}

TEST(Api, RoundTripsThroughStreamsInMemory) {
  for (int64_t parts : {int64_t{1}, int64_t{2}, int64_t{0}}) {
    for (bool footer : {false, true}) {
      sorvik::EncodeOptions options;
      options.preset = 1;
      options.parts = parts;
      options.footer = footer;
      // The comparison is byte for byte, so line lengths, letter case and the runs of N must all
      // return. It is made for six combinations of parts and footer.
      EXPECT_EQ(Decode(Encode(kRecords, options)), kRecords) << "parts " << parts << " footer " << footer;
    }
  }
}

TEST(Api, RestoresARangeOfRecords) {
  sorvik::EncodeOptions options;
  options.preset = 1;
  options.parts = 0;
  const std::string encoded = Encode(kRecords, options);
  sorvik::DecodeOptions range;
  // Records count from 1 and both ends are included: 2 to 3 gives everything from ">r2" to the end
  // of the text.
  range.firstRecord = 2;
  range.lastRecord = 3;
  EXPECT_EQ(Decode(encoded, range), kRecords.substr(kRecords.find(">r2")));
  range.firstRecord = range.lastRecord = 1;
  EXPECT_EQ(Decode(encoded, range), kRecords.substr(0, kRecords.find(">r2")));
}

TEST(Api, ReadsWhatTheHeaderAndFooterSay) {
  sorvik::EncodeOptions options;
  options.preset = 1;
  options.parts = 2;
  options.footer = true;
  std::istringstream in(Encode(kRecords, options));
  sorvik::FileInfo info = sorvik::ReadFileInfo(in);
  EXPECT_EQ(info.nRecords, 3u);
  ASSERT_EQ(info.parts.size(), 2u);
  EXPECT_EQ(info.parts[0].firstRecord, 1u);
  // Only the outer ends are checked, first record 1 and last record 3; where the two parts divide
  // the records is left open.
  EXPECT_EQ(info.parts[1].lastRecord, 3u);
  EXPECT_EQ(info.footer, sorvik::FooterState::kValid);
  // This is the exact model text of preset 1, so a change to that preset must change this string
  // too.
  EXPECT_EQ(info.sequenceModelText, "-c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150");
  EXPECT_NE(info.sequenceChars.find('N'), std::string::npos);

  options.footer = false;
  std::istringstream plain(Encode(kRecords, options));
  EXPECT_EQ(sorvik::ReadFileInfo(plain).footer, sorvik::FooterState::kNone);
}

TEST(Api, ReportsADamagedFileToTheCaller) {
  sorvik::EncodeOptions options;
  options.preset = 1;
  options.footer = true;
  std::string encoded = Encode(kRecords, options);
  // XOR with 0x10 flips one bit, so the byte is certain to differ from the original whatever its
  // value was.
  encoded[encoded.size() / 3] = static_cast<char>(encoded[encoded.size() / 3] ^ 0x10);
  try {
    Decode(encoded);
    FAIL() << "a damaged file decoded";
  } catch (const sorvik::Error& e) {
    EXPECT_GT(std::string(e.what()).size(), 1u);
  }
  // The process goes on, and the next call works.
  EXPECT_EQ(Decode(Encode(kRecords, options)), kRecords);
  std::istringstream notSorvik("plain text\n");
  EXPECT_THROW(sorvik::ReadFileInfo(notSorvik), sorvik::Error);
}

// A file of the test's own, removed at the end.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const std::string& contents) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal. The file is created and opened in one step under a name not yet in
    // use.
    char name[] = "/tmp/sorvik-api-XXXXXX";
    const int fd = mkstemp(name);
    // A constructor cannot use the ASSERT macros, which return from the function, so failures here
    // are recorded and the test goes on.
    EXPECT_GE(fd, 0);
    path = name;
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }
  ~ScratchFile() { std::remove(path.c_str()); }
};

TEST(Api, TellsTheKindOfEveryFailureByItsCode) {
  sorvik::EncodeOptions indexed;
  indexed.preset = 1;
  indexed.footer = true;
  indexed.recordIndex = true;
  const std::string encoded = Encode(kRecords, indexed);
  sorvik::EncodeOptions plainOptions = indexed;
  plainOptions.footer = plainOptions.recordIndex = false;
  sorvik::EncodeOptions footerOptions = indexed;
  footerOptions.recordIndex = false;
  std::string damaged = Encode(kRecords, footerOptions);
  damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 0x10);  // coded data
  const ScratchFile file(encoded), plain(Encode(kRecords, plainOptions));
  // Extending a name that mkstemp made unique gives a path where no file is expected.
  const std::string missing = file.path + ".missing";
  // Builds a call to be run later. The change is captured by copy because the argument is gone by
  // the time the loop makes the call; each call starts from fresh options with preset 1.
  auto encodeWith = [](std::function<void(sorvik::EncodeOptions&)> change) {
    return [change] {
      sorvik::EncodeOptions options;
      options.preset = 1;
      change(options);
      Encode(kRecords, options);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> call;
    sorvik::ErrorCode code;
    const char* message;  // the bare message, where it says what the case is about
  };
  // The lambdas with [&] refer to the files and strings above, which must outlive the loop below.
  // The region case goes one base too far: r3 has 21 bases and 22 is asked for.
  const std::vector<Case> cases = {
      {"preset", encodeWith([](sorvik::EncodeOptions& o) { o.preset = 7; }), sorvik::ErrorCode::kUsage,
       "there is no preset 7 (1, 2 and 3 are)"},
      {"model text", encodeWith([](sorvik::EncodeOptions& o) { o.sequenceModelText = "-c 1:3 1/1"; }),
       sorvik::ErrorCode::kUsage, nullptr},
      {"parts", encodeWith([](sorvik::EncodeOptions& o) { o.parts = 513; }), sorvik::ErrorCode::kUsage, nullptr},
      {"memory limit", encodeWith([](sorvik::EncodeOptions& o) { o.memoryLimit = 1; }),
       sorvik::ErrorCode::kOutOfMemory, nullptr},
      {"no FASTA", [] { Encode("plain text\n", {}); }, sorvik::ErrorCode::kInputFormat, nullptr},
      {"missing file", [&] { sorvik::ReadFileInfo(missing); }, sorvik::ErrorCode::kIo, nullptr},
      {"not encoded", [] { Decode("plain text\n"); }, sorvik::ErrorCode::kNotEncoded,
       "Coded file signature not found... Aborting decompression."},
      {"damaged", [&] { Decode(damaged); }, sorvik::ErrorCode::kDamaged, nullptr},
      {"unknown record", [&] { sorvik::FetchSequence(file.path, {"r9", 0, 0}); }, sorvik::ErrorCode::kUnknownRecord,
       "no record is named \"r9\""},
      {"unknown name as a region", [&] { sorvik::ParseRegion("r9", sorvik::ReadFileInfo(file.path)); },
       sorvik::ErrorCode::kUnknownRecord, nullptr},
      {"region beyond its record", [&] { sorvik::FetchSequence(file.path, {"r3", 1, 22}); },
       sorvik::ErrorCode::kBadRegion, "the region r3:1-22 lies outside its record (21 bases)"},
      {"no range", [&] { sorvik::ParseRegion("r1:9-2", sorvik::ReadFileInfo(file.path)); },
       sorvik::ErrorCode::kBadRegion, nullptr},
      {"no index", [&] { sorvik::FetchSequence(plain.path, {"r1", 0, 0}); }, sorvik::ErrorCode::kNoIndex, nullptr},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Records the failure without leaving the loop, so one run reports on all the cases.
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const sorvik::Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
      if (c.message != nullptr) EXPECT_EQ(e.message(), c.message) << c.what;
      // The bare message is the programs' line without "Error: " and the line feed.
      const std::string line = e.line();
      EXPECT_EQ(line, std::string(e.what()));
      // Both forms are accepted because some messages are printed without the "Error: " prefix.
      EXPECT_TRUE(line == "Error: " + e.message() + "\n" || line == e.message() + "\n") << c.what << ": " << line;
    }
  }
}

TEST(Api, AFailureOfALaterMemberNamesItAndKeepsItsCode) {
  sorvik::EncodeOptions options;
  options.preset = 1;
  options.footer = true;
  const std::string encoded = Encode(kRecords, options);
  std::string damaged = encoded;
  damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 0x10);
  // The damage was done before joining, so it lies within the second member and the first stays
  // intact; a check that stopped after the first member would pass this file.
  const ScratchFile members(encoded + damaged);
  try {
    sorvik::Test(members.path);
    FAIL() << "a damaged member passed";
  } catch (const sorvik::Error& e) {
    EXPECT_EQ(e.code(), sorvik::ErrorCode::kDamaged);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(e.message().rfind("member 2: ", 0), 0u) << e.message();
    EXPECT_EQ(std::string(e.what()), "Error: " + e.message() + "\n");
  }
}

TEST(Api, OutputExistsNamesThePath) {
  const ScratchFile existing("kept\n");
  try {
    // The input is a real sample, which leaves the existing output as the reason to fail.
    sorvik::Encode(std::string(SORVIK_TEST_DATA "/vir-3genomes.fa"), sorvik::Output(existing.path).NoReplace());
    FAIL() << "an existing file was replaced";
  } catch (const sorvik::OutputExists& e) {
    EXPECT_EQ(e.code(), sorvik::ErrorCode::kOutputExists);
    EXPECT_EQ(e.path(), existing.path);
    EXPECT_EQ(std::string(e.what()), "Error: the output file \"" + existing.path + "\" already exists\n");
  }
  // The refusal must come before the file is truncated or written to.
  EXPECT_EQ(ReadAll(existing.path), "kept\n");
}

TEST(Api, RunsAtTheSameTimeGiveTheBytesOfRunsAlone) {
  const std::string sample = ReadAll(SORVIK_TEST_DATA "/vir-3genomes.fa");
  sorvik::EncodeOptions a;
  a.preset = 1;
  a.footer = true;
  sorvik::EncodeOptions b = a;
  b.parts = 3;
  b.threads = 3;
  // The reference bytes are made before any thread starts, b with three threads of its own.
  const std::string aloneA = Encode(sample, a), aloneB = Encode(sample, b);
  std::string togetherA, togetherB, decodedA, decodedB;
  // Each thread writes only its own two strings, and they are read after both joins. An exception
  // leaving a thread would end the whole process.
  std::thread ta([&] { togetherA = Encode(sample, a); decodedA = Decode(togetherA); });
  std::thread tb([&] { togetherB = Encode(sample, b); decodedB = Decode(togetherB); });
  ta.join();
  tb.join();
  EXPECT_EQ(togetherA, aloneA);
  EXPECT_EQ(togetherB, aloneB);
  // The two encodings differ in their parts but hold the same sample, so their decoded texts must
  // agree.
  EXPECT_EQ(decodedA, decodedB);
}

}  // namespace

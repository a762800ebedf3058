// test_api.cpp - the public interface: round trips through streams in memory, ranges, what the
// header and footer say, errors that reach the caller, and runs at the same time on threads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sorvik/sorvik.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

TEST(Api, RoundTripsThroughStreamsInMemory) {
  for (int64_t parts : {int64_t{1}, int64_t{2}, int64_t{0}}) {
    for (bool footer : {false, true}) {
      sorvik::EncodeOptions options;
      options.preset = 1;
      options.parts = parts;
      options.footer = footer;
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
  EXPECT_EQ(info.parts[1].lastRecord, 3u);
  EXPECT_EQ(info.footer, sorvik::FooterState::kValid);
  EXPECT_EQ(info.sequenceSpec, "-c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150");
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

TEST(Api, RunsAtTheSameTimeGiveTheBytesOfRunsAlone) {
  const std::string sample = ReadAll(SORVIK_TEST_DATA "/vir-3genomes.fa");
  sorvik::EncodeOptions a;
  a.preset = 1;
  a.footer = true;
  sorvik::EncodeOptions b = a;
  b.parts = 3;
  b.threads = 3;
  const std::string aloneA = Encode(sample, a), aloneB = Encode(sample, b);
  std::string togetherA, togetherB, decodedA, decodedB;
  std::thread ta([&] { togetherA = Encode(sample, a); decodedA = Decode(togetherA); });
  std::thread tb([&] { togetherB = Encode(sample, b); decodedB = Decode(togetherB); });
  ta.join();
  tb.join();
  EXPECT_EQ(togetherA, aloneA);
  EXPECT_EQ(togetherB, aloneB);
  EXPECT_EQ(decodedA, decodedB);
}

}  // namespace

// test_layout.cpp - the footer's layout section: inputs of every shape come back byte for byte
// through the public interface (one part and several), what other readers restore is the coded
// text, damaged sections are refused, and gzip input is the text it holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "footer.h"
#include "layout.h"
#include "sorvik/sorvik.h"

using namespace sorvik::internal;

namespace {

// Encodes small FASTA texts with an exact-layout footer and decodes them in two ways: the original
// form must equal the input, and the coded form must equal what CodedText works out without the
// library. EncodeText and DecodeText carry that round trip through the public stream interface.
// For damage, LayoutOf reads the layout out of a coded file, a test changes it, WithLayout writes
// the footer anew around it, and ExpectRefused checks the decoder's message. The last test
// compresses its text with zlib and expects the same coded bytes as for the plain text.
struct Case {
  const char* name;
  std::string text;
};

// Tests below pick entries 0, 1 and 8 by position, so a new shape belongs at the end.
const Case kCases[] = {
    {"regular", ">a x\nACGT\nAC\n>b\nGGGG\n"},
    {"uneven lines", ">a\nACGT\nAC\nACGTA\nA\n>b\nAC\nACGT\n"},
    {"empty lines at the start", "\n\n>a\nACGT\n"},
    {"empty lines in the middle", ">a\nACGT\n\n\nACGT\n>b\n\nAC\n"},
    {"empty lines at the end", ">a\nACGT\nAC\n\n\n"},
    {"no final line feed", ">a\nACGT\nAC\n>b\nACGTA"},
    {"CR LF", ">a x\r\nACGT\r\nAC\r\n\r\n>b\r\nGG\r\n"},
    {"no sequence first", ">h\n>a\nACGT\n"},
    {"no sequence in the middle", ">a\nACGT\n>h\n>b\nGG\n"},
    {"no sequence last", ">a\nACGT\n>h\n"},
    {"no sequence last, no line feed", ">a\nACGT\n>h"},
    {"several without sequence", ">a\nACGT\n>h1\n>h2 x\n\n>h3\n>b\nGG\n>h4\n"},
    {"only records without sequence", ">h1\n>h2\n\n"},
    {"only a header", ">h"},
    {"a last line of one character", ">a\nACGT\nACGT\nA"},
    {"a '>' inside a line", ">a\nAC>b\nGT\n"},
};

// With parts 1 the whole text is one part; with 0 each record gets a part of its own. The record
// index and the layout are sections of the footer, so all three options are set together.
std::string EncodeText(const std::string& text, int64_t parts) {
  sorvik::EncodeOptions options;
  options.preset = 1;
  options.parts = parts;
  options.footer = true;
  options.recordIndex = true;
  options.exactLayout = true;
  std::istringstream in(text);
  std::ostringstream out;
  sorvik::Encode(in, out, options);
  return out.str();
}

std::string DecodeText(const std::string& encoded, bool original = true) {
  sorvik::DecodeOptions options;
  options.original = original;
  std::istringstream in(encoded);
  std::ostringstream out;
  sorvik::Decode(in, out, options);
  return out.str();
}

// What every reader of the format restores, found independently: a '>' anywhere starts a record,
// the sequence is every other byte up to the next one, in lines of its first line's length;
// records without sequence are not there, and a file of only those holds the placeholder.
std::string CodedText(const std::string& input) {
  std::string out;
  size_t at = input.find('>');
  while (at != std::string::npos) {
    const size_t lf = input.find('\n', at);
    // Starts at the header's line feed, so a '>' within the header does not begin a record. With
    // no line feed the search starts at the end of the text and finds nothing.
    const size_t next = input.find('>', lf == std::string::npos ? input.size() : lf);
    const size_t end = next == std::string::npos ? input.size() : next;
    std::string seq;
    size_t width = 0;
    // A header without a line feed gives an empty range, and so no sequence.
    for (size_t i = lf == std::string::npos ? end : lf + 1; i < end; i++) {
      // A carriage return counts as sequence: the record of "CR LF" has width 5 and comes out as
      // "ACGT\r" and "AC\r\r". Empty lines before the first base leave the width at 0, so the
      // first line with bases sets it.
      if (input[i] != '\n') seq.push_back(input[i]);
      else if (width == 0) width = seq.size();
    }
    if (!seq.empty()) {
      // No line feed followed the bases, as with ">b\nACGTA" at the end of a text, so they form
      // one line.
      if (width == 0) width = seq.size();
      // lf is a real position here, because a header without a line feed left seq empty.
      out.append(input, at, lf - at + 1);
      // For "uneven lines", the twelve bases of record a at width 4 become ACGT, ACAC and GTAA,
      // where the input had lines of 4, 2, 5 and 1.
      for (size_t i = 0; i < seq.size(); i += width) out += seq.substr(i, width) + "\n";
    }
    at = next;
  }
  return out.empty() ? ">no-sequence\nN\n" : out;
}

TEST(ExactLayout, EveryShapeComesBackByteForByte) {
  for (const Case& c : kCases) {
    for (int64_t parts : {int64_t{1}, int64_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + (parts == 0 ? ", a part per record" : ", one part"));
      const std::string encoded = EncodeText(c.text, parts);
      EXPECT_EQ(DecodeText(encoded), c.text);
      std::istringstream in(encoded);
      EXPECT_NO_THROW(sorvik::Test(in));
      EXPECT_EQ(DecodeText(encoded, false), CodedText(c.text));
    }
  }
}

TEST(ExactLayout, OnlyShapedFilesCarryTheSection) {
  // The regular text already has the lines that decoding rebuilds from a width, so it needs no
  // layout section; the uneven one does.
  std::istringstream regular(EncodeText(kCases[0].text, 1)), uneven(EncodeText(kCases[1].text, 1));
  const sorvik::FileInfo plain = sorvik::ReadFileInfo(regular), shaped = sorvik::ReadFileInfo(uneven);
  EXPECT_EQ(plain.footerVersion, 3u);  // its record index alone
  EXPECT_FALSE(plain.hasLayout);
  EXPECT_TRUE(plain.hasIndex);
  EXPECT_EQ(shaped.footerVersion, 3u);
  EXPECT_TRUE(shaped.hasLayout);
  EXPECT_TRUE(shaped.hasIndex);
  EXPECT_EQ(shaped.originalBytes, kCases[1].text.size());
}

TEST(ExactLayout, RecordsByNameComeInTheirOwnLines) {
  const std::string text = ">a\nACGT\nAC\nACGTA\n>h\n>b\nACG\n\nT\n";
  std::istringstream in(EncodeText(text, 0));
  const std::string path = ::testing::TempDir() + "exact-layout.svk";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string bytes = in.str();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closed before Extract and FetchSequence open the file by its path, so that all bytes are on
    // disk.
    std::fclose(f);
  }
  std::ostringstream out;
  // A region of 0, 0 asks for the whole record. Results come in the order asked, here b before a.
  sorvik::Extract(path, {sorvik::Region{"b", 0, 0}, sorvik::Region{"a", 0, 0}, sorvik::Region{"a", 5, 7}}, out);
  // Record a is ACGTACACGTA, so 5-7 is ACA. The input breaks its line after base 6, but a part of
  // a record comes out on one line under its own header.
  EXPECT_EQ(out.str(), ">b\nACG\n\nT\n>a\nACGT\nAC\nACGTA\n>a:5-7\nACA\n");
  EXPECT_EQ(sorvik::FetchSequence(path, sorvik::Region{"a", 4, 6}), "TAC");
  std::remove(path.c_str());
}

// The file with its footer rewritten around a changed layout section.
std::string WithLayout(const std::string& encoded, const std::vector<uint8_t>& layout) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(encoded.data());
  FooterProbe probe = ParseFooter(bytes, encoded.size(), encoded.size());
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return nothing.
  EXPECT_EQ(probe.status, FooterStatus::kValid);
  // Entry, part count and index go back as they were read, so the layout is all that differs from
  // the sound file.
  const std::vector<uint8_t> footer = EncodeFooter(probe.footer.entry, probe.footer.nParts, probe.index, layout);
  return encoded.substr(0, probe.start) + std::string(footer.begin(), footer.end());
}

FileLayout LayoutOf(const std::string& encoded, uint32_t nRecords) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(encoded.data());
  FooterProbe probe = ParseFooter(bytes, encoded.size(), encoded.size());
  FileLayout layout;
  std::string problem;
  EXPECT_TRUE(DecodeLayoutSection(probe.layout.data(), probe.layout.size(), nRecords, &layout, &problem)) << problem;
  return layout;
}

void ExpectRefused(const std::string& encoded, const std::string& message) {
  try {
    DecodeText(encoded);
    ADD_FAILURE() << "decoded; expected: " << message;
  } catch (const sorvik::Error& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

TEST(ExactLayout, ALayoutThatDoesNotFitIsRefused) {
  const std::string text = ">a\nACGT\nAC\nACGTA\n>h\n>b\nGG\n\n";
  const std::string encoded = EncodeText(text, 1);
  // Two records, although the text has three headers: h has no sequence and is not counted.
  const FileLayout good = LayoutOf(encoded, 2);

  FileLayout wrongHash = good;
  // One flipped bit leaves the lines fitting the sequence, so the fault shows only when the
  // restored text is compared with the checksum.
  wrongHash.textHash ^= 1;
  ExpectRefused(WithLayout(encoded, EncodeLayoutSection(wrongHash)), "does not match the checksum of the original");
  FileLayout moreLines = good;
  // shaped[0] is record a with its uneven lines. One run too many, or below one too few, no longer
  // adds up to its sequence, while the section itself can still be parsed.
  moreLines.shaped[0].runs.push_back(LineRun{1, 3});
  ExpectRefused(WithLayout(encoded, EncodeLayoutSection(moreLines)), "does not fit its layout section");
  FileLayout fewerLines = good;
  fewerLines.shaped[0].runs.pop_back();
  ExpectRefused(WithLayout(encoded, EncodeLayoutSection(fewerLines)), "does not fit its layout section");

  // Cut or grown sections, and records the file does not have.
  const std::vector<uint8_t> section = EncodeLayoutSection(good);
  std::string problem;
  FileLayout parsed;
  // Every shorter prefix must fail, the empty one included.
  for (size_t size = 0; size < section.size(); size++)
    EXPECT_FALSE(DecodeLayoutSection(section.data(), size, 2, &parsed, &problem)) << size;
  // The section is whole, but is read for a file of one record instead of two.
  EXPECT_FALSE(DecodeLayoutSection(section.data(), section.size(), 1, &parsed, &problem));
  ExpectRefused(WithLayout(encoded, std::vector<uint8_t>(section.begin(), section.end() - 1)),
                "its integrity footer has a damaged layout section");
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is asked for after deflateInit2, so that it fits these settings. The single call
  // with Z_FINISH reaches Z_STREAM_END only if all output has room.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(GzipInput, IsCodedAsTheTextItHolds) {
  const std::string text = kCases[1].text + kCases[8].text;
  sorvik::EncodeOptions options;
  options.preset = 1;
  options.footer = options.recordIndex = options.exactLayout = options.gzipInput = true;
  auto encode = [&options](const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    sorvik::Encode(in, out, options);
    return out.str();
  };
  // Plain text is coded with gzipInput set as well, so the option must let text through unchanged.
  const std::string plain = encode(text);
  // One member, several (as bgzip writes, with its empty last member), and damaged data.
  EXPECT_EQ(encode(Gzip(text)), plain);
  // The first member ends where the first of the two joined texts ends.
  const size_t half = kCases[1].text.size();
  EXPECT_EQ(encode(Gzip(text.substr(0, half)) + Gzip(text.substr(half)) + Gzip("")), plain);
  EXPECT_EQ(DecodeText(plain), text);
  const std::string gz = Gzip(text);
  // The first input lacks the four-byte length at the end of the gzip trailer, and the second has
  // a stray byte after the last member.
  for (const std::string& bad : {gz.substr(0, gz.size() - 4), gz + "x"}) {
    try {
      encode(bad);
      ADD_FAILURE() << "damaged gzip data was coded";
    } catch (const sorvik::Error& e) {
      EXPECT_NE(std::string(e.what()).find("the gzip data is damaged or incomplete"), std::string::npos) << e.what();
    }
  }
}

}  // namespace

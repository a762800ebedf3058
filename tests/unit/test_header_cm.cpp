// test_header_cm.cpp - the ratio mode's header-line model gives back every line of every header
// style, a fresh model decoding what one model coded line after line; numbered lines cost little;
// damaged input decodes to bounded lines or fails as damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "fatal_test.h"
#include "header_cm.h"
#include "io.h"

using namespace sorvik::internal;

namespace {

using Lines = std::vector<std::string>;

uint64_t BytesOf(const Lines& lines) {
  uint64_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size();
  return bytes;
}

// The lines coded by a model whose tables are sized for expectedBytes.
std::string CodedWith(const Lines& lines, uint64_t expectedBytes) {
  const uint64_t bytes = expectedBytes;
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    StreamPtr out = MakeStream(file, "w", "coded");
    BinaryEncoder encoder(out.get());
    HeaderCm model(HeaderCmOptions{bytes});
    for (const std::string& l : lines) model.Encode(encoder, reinterpret_cast<const uint8_t*>(l.data()), l.size());
    encoder.Finish();
    FlushStream(out.get());
  }
  std::string coded(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  EXPECT_EQ(std::fread(coded.data(), 1, coded.size(), file), coded.size());
  std::fclose(file);
  return coded;
}

std::string Coded(const Lines& lines) { return CodedWith(lines, BytesOf(lines)); }

// Decodes count lines from coded bytes, each at most maxBytes long.
Lines Decoded(const std::string& coded, size_t count, size_t maxBytes, uint64_t expectedBytes) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::fwrite(coded.data(), 1, coded.size(), file);
  std::rewind(file);
  Lines lines;
  try {
    StreamPtr in = MakeStream(file, "r", "coded");
    BinaryDecoder decoder(in.get());
    HeaderCm model(HeaderCmOptions{expectedBytes});
    for (size_t i = 0; i < count; i++) {
      std::string line;
      model.Decode(decoder, &line, maxBytes);
      lines.push_back(line);
    }
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  return lines;
}

std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Header styles, a few lines each; counters step as they do in real files.
std::vector<Lines> Styles() {
  std::vector<Lines> styles;
  styles.push_back({"NC_000913.3 Escherichia coli str. K-12 substr. MG1655, complete genome\n",
                    "NC_002695.2 Escherichia coli O157:H7 str. Sakai DNA, complete genome\n",
                    "NZ_CP009072.1 Escherichia coli ATCC 25922, complete genome\n"});
  Lines illumina, uniprot, mirna, contigs;
  for (int i = 0; i < 40; i++) {
    illumina.push_back(Format("M00123:45:000000000-A1B2C:1:%d:%d:%d 1:N:0:1\n", 1101 + i / 10, 15589 + 37 * i, 1331 + (i * 977) % 20000));
    uniprot.push_back(Format("sp|P%05d|NAME%d_HUMAN Protein kinase %d OS=Homo sapiens OX=9606 GN=PK1 PE=1 SV=2\n", 12345 + i, i, i % 7));
    mirna.push_back(Format("hsa-let-7a-%dp MIMAT%07d Homo sapiens let-7a-%dp\n", 3 + i % 3, 62 + i, 3 + i % 3));
    contigs.push_back(Format("contig%05d length=%d numreads=%d\n", 1 + i, 1234 + 17 * i * i, 56 + i));
  }
  styles.push_back(illumina);
  styles.push_back(uniprot);
  styles.push_back(mirna);
  styles.push_back(contigs);
  styles.push_back({"\n", "\n", "x\n", "\n"});
  // Carriage returns kept in the line; numbers at and past what 64 bits hold, stepping up and down.
  styles.push_back({"gene1 len=10\r\n", "gene2 len=20\r\n", "\r\n", "gene3 len=30\r\r\n"});
  styles.push_back({"n=999999999999999998 m=18446744073709551615 d=5\n", "n=999999999999999999 m=18446744073709551616 d=3\n",
                    "n=1000000000000000000 m=99999999999999999999 d=1\n", "n=1000000000000000001 m=0 d=0\n",
                    "n=000000000000000002 m=1 d=18446744073709551615\n"});
  std::string bytes;
  for (int c = 0; c < 256; c++)
    if (c != '\n') bytes.push_back(static_cast<char>(c));
  styles.push_back({std::string(1, '\0') + "zero first\n", "a\0b\n" + std::string(1, '\0') + "\n", bytes + "\n",
                    bytes.substr(128) + "\n"});
  // 100 KB: many more fields than the model lines up, digits longer than any number.
  std::mt19937 random(3);
  std::string large;
  while (large.size() < 100000) {
    large += Format("f%d=%d ", static_cast<int>(random() % 1000), static_cast<int>(random()));
    if (random() % 50 == 0) large += std::string(40, '7');
  }
  styles.push_back({large + "\n", large.substr(0, 60000) + "z\n", "short\n"});
  return styles;
}

TEST(HeaderCm, EveryStyleComesBackThroughFreshModels) {
  Lines all;
  for (const Lines& style : Styles()) {
    all.insert(all.end(), style.begin(), style.end());
    EXPECT_EQ(Decoded(Coded(style), style.size(), 200000, BytesOf(style)), style) << style[0].substr(0, 40);
  }
  // One model learning across them all.
  EXPECT_EQ(Decoded(Coded(all), all.size(), 200000, BytesOf(all)), all);
}

// Tables sized for far fewer bytes than are coded: contexts keep replacing each other's blocks, in
// the decoder as in the encoder.
TEST(HeaderCm, LinesComeBackThroughTablesTooSmallForThem) {
  Lines all;
  for (const Lines& style : Styles()) all.insert(all.end(), style.begin(), style.end());
  const std::string coded = CodedWith(all, 1);
  EXPECT_EQ(Decoded(coded, all.size(), 200000, 1), all);
}

TEST(HeaderCm, NumberedLinesCostFewBytes) {
  Lines contigs, reads;
  for (int i = 0; i < 2000; i++) {
    contigs.push_back(Format("contig%05d length=1234 numreads=56\n", 1 + i));
    reads.push_back(Format("SRR1234567.%d HWI-ST123:8:1101:%d:%d length=100\n", 1 + i, 1000 + 3 * i, 2000));
  }
  EXPECT_LT(Coded(contigs).size(), 2000u / 16) << "a counter line";
  EXPECT_LT(Coded(reads).size(), 2000u / 10) << "a line of two counters";
}

TEST(HeaderCm, LineLongerThanTheLongestIsDamage) {
  std::string longLine(101, 'a');
  longLine.back() = '\n';
  const Lines lines = {"first\n", longLine};
  const std::string coded = Coded(lines);
  EXPECT_EQ(Decoded(coded, 2, 101, 107), lines);
  EXPECT_EQ(FATAL_MESSAGE(Decoded(coded, 2, 100, 107)),
            "Error: the encoded file is damaged: a header line is longer than the longest\n");
}

TEST(HeaderCm, DamagedBytesDecodeToBoundedLinesOrFail) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; round++) {
    std::string coded(2000, '\0');
    for (char& c : coded) c = static_cast<char>(random());
    try {
      for (const std::string& line : Decoded(coded, 1000, 64, 1 + random() % 100000)) {
        ASSERT_LE(line.size(), 64u);
        ASSERT_EQ(line.back(), '\n');
      }
    } catch (const sorvik::Error& e) {
      EXPECT_EQ(e.code(), sorvik::ErrorCode::kDamaged) << e.what();
    }
  }
}

}  // namespace

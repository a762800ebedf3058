// test_nucleotide_cm.cpp - the ratio mode's nucleotide model gives back every record of a part,
// whatever characters it holds, pays little for what repeats, and decodes any bytes without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "io.h"
#include "nucleotide_cm.h"

using namespace sorvik::internal;

namespace {

std::string RandomBases(std::mt19937& random, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[random() % 4];
  return s;
}

std::string ReverseComplement(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

uint64_t TotalSize(const std::vector<std::string>& records) {
  uint64_t n = 0;
  for (const std::string& r : records) n += r.size();
  return n;
}

// Codes the records with one model, decodes them with a fresh one; returns the coded bytes. A
// record goes in pieces of at most piece characters, as the ratio stream's chunks do.
long RoundTrip(const std::vector<std::string>& records, bool rna = false, uint32_t version = kRatioModelsVersion,
               size_t piece = size_t{1} << 20) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    NucleotideCm model(NucleotideCmOptions{TotalSize(records), rna, version});
    StreamPtr out = MakeStream(file, "w", "coded");
    BinaryEncoder encoder(out.get());
    for (const std::string& r : records) {
      size_t done = 0;
      do {
        const size_t n = std::min(piece, r.size() - done);
        model.Encode(encoder, reinterpret_cast<const uint8_t*>(r.data() + done), n, done == 0);
        done += n;
      } while (done < r.size());
    }
    encoder.Finish();
    FlushStream(out.get());
  }
  const long size = std::ftell(file);
  std::rewind(file);
  {
    NucleotideCm model(NucleotideCmOptions{TotalSize(records), rna, version});
    StreamPtr in = MakeStream(file, "r", "coded");
    BinaryDecoder decoder(in.get());
    for (size_t i = 0; i < records.size(); i++) {
      std::string decoded(records[i].size(), '\0');
      size_t done = 0;
      do {
        const size_t n = std::min(piece, decoded.size() - done);
        model.Decode(decoder, reinterpret_cast<uint8_t*>(decoded.data() + done), n, done == 0);
        done += n;
      } while (done < decoded.size());
      EXPECT_EQ(decoded, records[i]) << "record " << i;
    }
    EXPECT_EQ(static_cast<long>(Tell(in.get())), size);
  }
  std::fclose(file);
  return size;
}

struct Case {
  const char* name;
  std::vector<std::string> records;
};

std::vector<Case> Cases() {
  std::mt19937 random(11);
  const std::string unit = RandomBases(random, 5000);
  std::string lower = RandomBases(random, 3000);
  for (char& c : lower) c = static_cast<char>(c + 32);
  std::string mixed = RandomBases(random, 6000);
  for (size_t i = 0; i < mixed.size(); i++) {
    if ((i / 97) % 3 == 1) mixed[i] = static_cast<char>(mixed[i] + 32);
  }
  std::string iupac = RandomBases(random, 4000);
  for (size_t i = 0; i < iupac.size(); i += 1 + random() % 200) iupac[i] = "RYKMSWBDHVNrykn"[random() % 15];
  std::string crlf;
  for (int line = 0; line < 50; line++) crlf += RandomBases(random, 60) + "\r";
  std::string gaps = RandomBases(random, 500) + std::string(300, '-') + RandomBases(random, 500) + "**--*";
  std::string bytes;
  for (int i = 1; i < 256; i++) {
    if (i != '\n') bytes += static_cast<char>(i);
  }
  bytes += std::string(1, '\0') + "ACGT";
  return {
      {"random", {RandomBases(random, 20000), RandomBases(random, 7)}},
      {"repeats", {unit + unit, unit}},
      {"reverse_complement", {unit, ReverseComplement(unit)}},
      {"n_runs", {std::string(10000, 'N') + RandomBases(random, 1000) + std::string(5000, 'N'), "NNNN", "n"}},
      {"lower_case", {lower, "acgtn"}},
      {"mixed_case", {mixed, "aCgT"}},
      {"iupac", {iupac}},
      {"cr", {crlf, "\r", "A\r"}},
      {"gaps_and_stops", {gaps}},
      {"every_byte", {bytes, bytes}},
      {"empty_and_one_base", {"", "A", "", "t", "N", ""}},
      {"long", {RandomBases(random, 400000) + unit + ReverseComplement(unit)}},
  };
}

// Every version kept, and records in pieces: a piece after the first continues its record.
TEST(NucleotideCm, RecordsComeBackInOrder) {
  for (const Case& c : Cases()) {
    for (uint32_t version = kRatioOldestModelsVersion; version <= kRatioModelsVersion; version++) {
      for (size_t piece : {size_t{1} << 20, size_t{777}}) {
        SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version) + " piece " + std::to_string(piece));
        RoundTrip(c.records, false, version, piece);
      }
    }
  }
}

// Short records of a few families, their members alike from their first base (as mature miRNAs
// are) and set among others: from version 3 the contexts of a record's start hold the record's
// bases alone, so a member's start is known from the family's earlier members.
TEST(NucleotideCm, ShortRecordsLearnFromTheirStarts) {
  std::mt19937 random(3);
  std::vector<std::string> families;
  for (int f = 0; f < 40; f++) families.push_back(RandomBases(random, 22));
  std::vector<std::string> records;
  for (int i = 0; i < 2000; i++) {
    std::string r = families[random() % families.size()];
    r[random() % r.size()] = "ACGT"[random() % 4];
    records.push_back(r);
  }
  const long before = RoundTrip(records, false, 2);
  const long now = RoundTrip(records, false, 3);
  EXPECT_LT(now, before * 9 / 10);
  // A long record in pieces codes as it does in one.
  const std::string record = RandomBases(random, 5000);
  EXPECT_LT(std::abs(RoundTrip({record, record}, false, 3, 1000) - RoundTrip({record, record}, false, 3)), 8);
}

// Random bases cost two bits each; a copy, straight or reverse-complemented, next to nothing.
TEST(NucleotideCm, RepeatsCostFarLessThanRandomBases) {
  std::mt19937 random(5);
  const std::string unit = RandomBases(random, 20000);
  const long once = RoundTrip({unit});
  EXPECT_LT(once, 20000 * 2 / 8 * 102 / 100);
  const long twice = RoundTrip({unit, unit});
  const long reversed = RoundTrip({unit, ReverseComplement(unit)});
  EXPECT_LT(twice - once, 200);
  EXPECT_LT(reversed - once, 200);
  // Many copies of a short stretch: a small fraction of a bit per base.
  std::string repeated;
  for (int i = 0; i < 200; i++) repeated += unit.substr(0, 500);
  EXPECT_LT(RoundTrip({repeated}), 500 / 4 + 400);
  // One case, no other characters: nothing paid for them.
  std::string lower = unit;
  for (char& c : lower) c = static_cast<char>(c + 32);
  EXPECT_LT(RoundTrip({lower}) - once, 16);
}

// RNA: U (u) takes T's place, so an RNA file codes as small as the same bases in DNA (its copies
// next to nothing), and a T in it still comes back.
TEST(NucleotideCm, RnaCostsWhatDnaCosts) {
  std::mt19937 random(11);
  const std::string dna = RandomBases(random, 20000);
  std::string rna = dna;
  for (char& c : rna) c = c == 'T' ? 'U' : c;
  std::string lower = rna;
  for (char& c : lower) c = static_cast<char>(c + 32);
  const long asDna = RoundTrip({dna, dna});
  EXPECT_LT(RoundTrip({rna, rna}, true) - asDna, 4);
  EXPECT_LT(RoundTrip({lower.substr(0, 100) + rna.substr(100), rna}, true) - asDna, 24);
  RoundTrip({"ACGUTTtuN", "u", "", rna.substr(0, 999) + "T"}, true);
  // U taken for another character leaves the bases' history, and its copy costs as much again.
  EXPECT_GT(RoundTrip({rna, rna}, false), asDna + 1000);
}

// Arbitrary bytes decode to some characters, reading and writing only what they should (checked
// in the sanitizer build), or stop at the end of the stream as damage.
TEST(NucleotideCm, AnyBytesDecodeSafely) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 20; trial++) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const size_t bytes = trial < 10 ? 64 : 40000;
    for (size_t i = 0; i < bytes; i++) std::fputc(trial % 5 == 0 ? 0 : trial % 5 == 1 ? 255 : static_cast<int>(random() & 255), file);
    std::rewind(file);
    StreamPtr in = MakeStream(file, "r", "coded");
    NucleotideCm model(NucleotideCmOptions{trial % 2 == 0 ? 0u : 1u << 20});
    std::string decoded(100000, '\0');
    try {
      BinaryDecoder decoder(in.get());
      for (int record = 0; record < 4; record++) {
        model.Decode(decoder, reinterpret_cast<uint8_t*>(decoded.data()), decoded.size() / 4, true);
      }
    } catch (const sorvik::Error& error) {
      EXPECT_NE(std::string(error.what()).find("damaged"), std::string::npos);
    }
    std::fclose(file);
  }
}

}  // namespace

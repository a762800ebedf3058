// test_general_cm.cpp - the general sequence model gives back every record that it coded, across
// the records of one model, on protein, repeated, aligned, one-letter and all-byte texts; repeats
// cost few bits; a decoder fed arbitrary bytes stays within its tables and alphabet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "binary_coder.h"
#include "error.h"
#include "fatal_test.h"
#include "sorvik/error.h"
#include "general_cm.h"
#include "general_cm_counters.h"
#include "general_cm_mixer.h"
#include "io.h"

using namespace sorvik::internal;

namespace {

GeneralCmOptions OptionsFor(const std::vector<std::string>& records, bool alignment, uint32_t version) {
  uint64_t counts[256] = {};
  uint64_t total = 0;
  for (const auto& r : records) {
    for (unsigned char c : r) counts[c]++;
    total += r.size();
  }
  GeneralCmOptions options{};
  options.expectedSymbols = total;
  options.alignment = alignment;
  options.version = version;
  std::memset(options.rankOf, 255, sizeof options.rankOf);
  for (uint32_t rank = 0;; rank++) {
    int best = -1;
    for (int c = 0; c < 256; c++) {
      if (counts[c] > 0 && options.rankOf[c] == 255 && (best < 0 || counts[c] > counts[best])) best = c;
    }
    if (best < 0) break;
    options.rankOf[best] = static_cast<uint8_t>(rank);
    options.nSymbols = rank + 1;
  }
  if (options.nSymbols == 0) {  // only empty records: any one-letter alphabet
    options.rankOf['A'] = 0;
    options.nSymbols = 1;
  }
  return options;
}

// Codes the records with one model and decodes them with a fresh one; returns the coded bytes.
long RoundTrip(const std::vector<std::string>& records, bool alignment, uint32_t version = kRatioModelsVersion) {
  const GeneralCmOptions options = OptionsFor(records, alignment, version);
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    StreamPtr out = MakeStream(file, "w", "coded");
    BinaryEncoder encoder(out.get());
    GeneralCm model(options);
    for (const auto& r : records) model.Encode(encoder, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    encoder.Finish();
    FlushStream(out.get());
  }
  const long size = std::ftell(file);
  std::rewind(file);
  StreamPtr in = MakeStream(file, "r", "coded");
  BinaryDecoder decoder(in.get());
  GeneralCm model(options);
  for (size_t i = 0; i < records.size(); i++) {
    std::vector<uint8_t> decoded(records[i].size() + 1, 0xee);
    model.Decode(decoder, decoded.data(), records[i].size());
    EXPECT_EQ(std::string(decoded.begin(), decoded.end() - 1), records[i]) << "record " << i;
    EXPECT_EQ(decoded.back(), 0xee) << "record " << i << " decoded past its end";
  }
  EXPECT_EQ(static_cast<long>(Tell(in.get())), size);
  std::fclose(file);
  return size;
}

std::string RandomText(std::mt19937& random, const std::string& letters, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; i++) text.push_back(letters[random() % letters.size()]);
  return text;
}

const std::string kResidues = "ACDEFGHIKLMNPQRSTVWY";

struct Case {
  const char* name;
  std::vector<std::string> records;
  bool alignment;
};

std::vector<Case> Cases() {
  std::mt19937 random(11);
  std::vector<Case> cases;
  cases.push_back({"random proteins", {}, false});
  for (int i = 0; i < 30; i++) cases.back().records.push_back(RandomText(random, kResidues, 50 + random() % 400));

  // Aligned rows: a shared template with gaps, each row a few substitutions and its own ragged ends.
  std::string alignedTemplate = RandomText(random, "ACGT", 600);
  for (size_t i = 0; i < alignedTemplate.size(); i++) {
    if (random() % 3 == 0) alignedTemplate[i] = '-';
  }
  cases.push_back({"alignment", {}, true});
  for (int i = 0; i < 40; i++) {
    std::string row = alignedTemplate;
    for (int k = 0; k < 10; k++) row[random() % row.size()] = "ACGT-"[random() % 5];
    const size_t lead = random() % 40;
    for (size_t k = 0; k < lead; k++) row[k] = '.';
    cases.back().records.push_back(row);
  }

  cases.push_back({"one symbol", {std::string(1000, 'X'), "X", "", std::string(70, 'X')}, false});
  std::string everyByte;
  for (int c = 0; c < 256; c++) {
    if (c != '\n') everyByte.push_back(static_cast<char>(c));
  }
  cases.push_back({"every byte but the line feed", {everyByte, RandomText(random, everyByte, 5000), everyByte}, false});
  cases.push_back({"empty records", {"", RandomText(random, kResidues, 10), "", ""}, false});
  cases.push_back({"long record", {RandomText(random, kResidues.substr(0, 7), 400000) + std::string(300000, 'L')}, false});
  cases.push_back({"long aligned record", {std::string(100000, '-') + RandomText(random, "ACGU.", 50000), "-"}, true});
  return cases;
}

TEST(GeneralCm, RecordsComeBackWithOneModel) {
  for (uint32_t version = kRatioOldestModelsVersion; version <= kRatioModelsVersion; version++) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + ", models version " + std::to_string(version));
      RoundTrip(c.records, c.alignment, version);
    }
  }
}

// Rows of an alignment from several families, interleaved: from version 4 on a row follows an
// earlier row of its family (the one with its residues before the column), not the row above it,
// and costs far less than before.
TEST(GeneralCm, AlignedRowsFollowTheirFamily) {
  std::mt19937 random(13);
  const size_t columns = 3000;
  std::vector<std::string> families;
  const std::string founder = RandomText(random, "ACGT", columns);
  for (int f = 0; f < 8; f++) {
    std::string family = founder;
    for (auto& c : family) {
      if (random() % 100 < 8) c = "ACGT"[random() % 4];
    }
    families.push_back(family);
  }
  std::vector<std::string> rows;
  for (int i = 0; i < 120; i++) {
    std::string row = families[random() % families.size()];
    for (size_t k = 0; k < columns; k++) {
      if (k % 5 != 0) row[k] = '-';  // four gap columns between residues
      else if (random() % 100 == 0) row[k] = "ACGT"[random() % 4];
    }
    for (size_t k = 0, lead = random() % 100; k < lead; k++) row[k] = '.';
    rows.push_back(row);
  }
  const long before = RoundTrip(rows, true, 3);
  const long now = RoundTrip(rows, true, 4);
  EXPECT_LT(now, before * 8 / 10) << "version 3: " << before << " bytes";
}

// A record seen before costs a small part of what it cost the first time; so does an aligned row
// that differs from the rows before in a few places.
TEST(GeneralCm, RepeatsCostFewBits) {
  std::mt19937 random(5);
  const std::string protein = RandomText(random, kResidues, 3000);
  const long once = RoundTrip({protein}, false);
  const long fiveTimes = RoundTrip({protein, protein, protein, protein, protein}, false);
  EXPECT_GT(once, 3000 * 4 / 8);  // about log2(20) bits a residue
  EXPECT_LT(fiveTimes - once, once / 8);

  std::vector<std::string> rows;
  std::string row = RandomText(random, "ACGT--", 1500);
  for (int i = 0; i < 20; i++) {
    row[random() % row.size()] = "ACGT-"[random() % 5];
    rows.push_back(row);
  }
  const long aligned = RoundTrip(rows, true);
  EXPECT_LT(aligned, 1500 * 3 / 8 + 19 * 40);
}

// A diverged relative (conserved stretches of 12 residues between stretches of 28 where half the
// residues differ, a few residues lost on the way) is followed through its diverged stretches: it
// costs well under what an unrelated protein costs.
TEST(GeneralCm, DivergedRelativesCostLessThanNewProteins) {
  std::mt19937 random(9);
  const std::string protein = RandomText(random, kResidues, 20000);
  std::string relative;
  for (size_t i = 0; i < protein.size(); i++) {
    if (i % 997 == 500) continue;  // a deletion: the match must be found again
    const bool substituted = i % 40 >= 12 && random() % 2 == 0;
    relative.push_back(substituted ? kResidues[(kResidues.find(protein[i]) + 1 + random() % 19) % 20] : protein[i]);
  }
  const long once = RoundTrip({protein}, false);
  const long withRelative = RoundTrip({protein, relative}, false);
  EXPECT_LT(withRelative - once, once * 7 / 10);
}

TEST(GeneralCm, RanksThatAreNoPermutationAreDamage) {
  GeneralCmOptions options{};
  options.expectedSymbols = 10;
  std::memset(options.rankOf, 255, sizeof options.rankOf);
  options.rankOf['A'] = 0;
  options.rankOf['C'] = 0;
  options.nSymbols = 2;
  EXPECT_NE(FATAL_MESSAGE(GeneralCm model(options)).find("damaged"), std::string::npos);
  options.rankOf['C'] = 2;
  EXPECT_NE(FATAL_MESSAGE(GeneralCm model(options)).find("damaged"), std::string::npos);
  options.rankOf['C'] = 1;
  options.nSymbols = 3;
  EXPECT_NE(FATAL_MESSAGE(GeneralCm model(options)).find("damaged"), std::string::npos);
  options.nSymbols = 0;
  EXPECT_NE(FATAL_MESSAGE(GeneralCm model(options)).find("damaged"), std::string::npos);
}

// Arbitrary bytes decode to characters of the alphabet only, or end as damage when they run out.
TEST(GeneralCm, ArbitraryBytesDecodeWithinTheAlphabet) {
  std::mt19937 random(3);
  for (const uint32_t version : {3u, kRatioModelsVersion}) {
    for (const bool alignment : {false, true}) {
      for (const uint32_t nSymbols : {1u, 3u, 21u, 33u, 200u, 255u}) {
        GeneralCmOptions options{};
        options.expectedSymbols = 100000;
        options.alignment = alignment;
        options.version = version;
        options.nSymbols = nSymbols;
        std::memset(options.rankOf, 255, sizeof options.rankOf);
        // '-' among them (rank 0), '.' too from 184 symbols on.
        for (uint32_t r = 0; r < nSymbols; r++) options.rankOf[(r * 7 + 45) % 256] = static_cast<uint8_t>(r);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 20000; i++) std::fputc(static_cast<int>(random() & 255), file);
        std::rewind(file);
        StreamPtr in = MakeStream(file, "r", "coded");
        // Running out of bytes is damage; a model sure of its predictions may also decode every record.
        try {
          BinaryDecoder decoder(in.get());
          GeneralCm model(options);
          std::vector<uint8_t> record(3000);
          for (int k = 0; k < 200; k++) {
            model.Decode(decoder, record.data(), record.size());
            for (uint8_t c : record) ASSERT_NE(options.rankOf[c], 255) << "decoded a character outside the alphabet";
          }
        } catch (const sorvik::Error& e) {
          EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
        std::fclose(file);
      }
    }
  }
}

// The SSE2 gradient step must move every weight exactly as the plain loop: extreme inputs and
// errors of both signs, the odd error bits, and lengths with and without a tail.
TEST(GeneralCm, MixerStepMatchesThePlainLoop) {
  std::mt19937 random(5);
  const int extremeErrors[] = {0, 1, -1, 15, -16, 6 * 65514, -6 * 65514, 6 * (65536 - 22), 12345, -54321};
  for (uint32_t n : {3u, 10u, 16u}) {
    for (int trial = 0; trial < 200; trial++) {
      std::vector<int> x(n);
      for (auto& v : x) {
        const int pick = static_cast<int>(random() % 4);
        v = pick == 0 ? 2047 : pick == 1 ? -2047 : static_cast<int>(random() % 4095) - 2047;
      }
      std::vector<int32_t> w(n), w2(n);
      for (auto& v : w) v = static_cast<int32_t>(random() % (1u << 31)) - (1 << 30);
      for (auto& v : w2) v = static_cast<int32_t>(random() % 200000) - 100000;
      const int error = trial < 10 ? extremeErrors[trial] : static_cast<int>(random() % (12 * 65514 + 1)) - 6 * 65514;
      const int error2 = -extremeErrors[trial % 10];
      std::vector<int32_t> plain = w, plain2 = w2;
      TrainWeightsPlain(plain.data(), x.data(), n, error);
      TrainWeightsPlain(plain2.data(), x.data(), n, error2);
      TrainWeights(w.data(), w2.data(), x.data(), n, error, error2);
      ASSERT_EQ(w, plain) << "n " << n << " error " << error;
      ASSERT_EQ(w2, plain2) << "n " << n << " error " << error2;
    }
  }
}

// The mixers' dot products in doubles must equal the 64-bit sums: weights over the whole 32-bit
// range (both extremes included), inputs at their bounds, lengths with and without a tail.
TEST(GeneralCm, DotProductsMatchThePlainLoop) {
  std::mt19937 random(9);
  for (uint32_t n : {1u, 10u, 12u, 16u, 23u}) {
    for (int trial = 0; trial < 300; trial++) {
      std::vector<int> x(n);
      std::vector<int32_t> w(n), w2(n);
      for (uint32_t i = 0; i < n; i++) {
        const int pick = static_cast<int>(random() % 4);
        x[i] = pick == 0 ? 2047 : pick == 1 ? -2047 : static_cast<int>(random() % 4095) - 2047;
        w[i] = trial % 3 == 0 ? (random() % 2 != 0 ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(random());
        w2[i] = static_cast<int32_t>(random() % 400000) - 200000;
      }
      int64_t plain = 0, plain2 = 0, dot = 0, dot2 = 0;
      DotProductsPlain(x.data(), w.data(), w2.data(), n, &plain, &plain2);
      DotProducts(x.data(), w.data(), w2.data(), n, &dot, &dot2);
      ASSERT_EQ(dot, plain) << "n " << n << " trial " << trial;
      ASSERT_EQ(dot2, plain2) << "n " << n << " trial " << trial;
    }
  }
}

// The counters' update eight at a time must move every stored value exactly as the plain one: every
// stored value at every rate a visit count gives, towards a 1 and a 0, with 7 and 13 contexts (one
// group short of eight, and a second group).
TEST(GeneralCm, CounterUpdateMatchesThePlainOne) {
  std::vector<uint16_t> rates;
  for (uint32_t n = 1; n <= 63; n++) rates.push_back(static_cast<uint16_t>(131072 / (2 * n + 1)));
  rates.push_back(65535);
  std::vector<uint16_t> table(16 * 2, 0), plainTable(16 * 2, 0);
  uint16_t* slot[16];
  uint16_t* plainSlot[16];
  for (uint32_t i = 0; i < 16; i++) {
    slot[i] = &table[i * 2];
    plainSlot[i] = &plainTable[i * 2];
  }
  uint16_t rate[16];
  for (uint32_t stored = 0; stored < 65536; stored += 13) {
    for (uint32_t bit = 0; bit < 2; bit++) {
      for (size_t r = 0; r < rates.size(); r += 3) {
        for (uint32_t i = 0; i < 16; i++) {
          table[i * 2 + 1] = plainTable[i * 2 + 1] = static_cast<uint16_t>(stored + i * 4099);
          rate[i] = rates[(r + i) % rates.size()];
        }
        UpdateCounters<7>(slot, 1, rate, bit);
        UpdateCountersPlain<7>(plainSlot, 1, rate, bit);
        ASSERT_EQ(table, plainTable) << "stored " << stored << " bit " << bit << " rate " << rate[0];
        UpdateCounters<13>(slot, 1, rate, bit);
        UpdateCountersPlain<13>(plainSlot, 1, rate, bit);
        ASSERT_EQ(table, plainTable) << "stored " << stored << " bit " << bit << " rate " << rate[0];
      }
    }
  }
}

}  // namespace

// The resemblance measure of the sorvik command's part plan: copies resemble, unrelated sequence
// and the repeats within one genome do not, and headers, case and line ends play no part.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "resemblance.h"

using namespace sorvik::internal;

namespace {

std::string RandomBases(std::mt19937_64& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() & 3];
  return s;
}

std::string Record(const std::string& header, const std::string& seq) {
  std::string text = ">" + header + "\n";
  for (size_t i = 0; i < seq.size(); i += 60) text += seq.substr(i, 60) + "\n";
  return text;
}

std::string Mutated(std::mt19937_64& rng, std::string seq, double rate) {
  std::uniform_real_distribution<double> u(0, 1);
  for (char& c : seq)
    if (u(rng) < rate) c = "ACGT"[rng() & 3];
  return seq;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Resemblance Measure(const std::string& text, uint64_t referenceBytes) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fflush(file);
  Resemblance r = MeasureResemblance(fileno(file), "in.fa", text.size(), referenceBytes);
  std::fclose(file);
  return r;
}

TEST(ResemblanceTest, CollectionsResembleGenomesDoNot) {
  std::mt19937_64 rng(5);
  const std::string genome = RandomBases(rng, 50000);
  const std::string element = RandomBases(rng, 300);
  struct Case {
    std::string name;
    std::string first, rest;  // the reference is `first`
    double least, most;
  };
  std::vector<Case> cases;
  std::string copies, lower, strains, unrelated, repeats, repeatsFirst, sameHeaders;
  for (int i = 0; i < 4; i++) {
    copies += Record("copy" + std::to_string(i), genome);
    lower += Record("copy" + std::to_string(i), Lower(genome));
    strains += Record("strain" + std::to_string(i), Mutated(rng, genome, 0.01));
    unrelated += Record("other" + std::to_string(i), RandomBases(rng, 50000));
    sameHeaders += Record(genome.substr(0, 5000), RandomBases(rng, 6000));
  }
  // One genome with a dispersed repeat every 3 kb, as chromosomes have: distinct k-mers count
  // once, so the copies weigh no more than one.
  std::string chromosome;
  for (int i = 0; i < 60; i++) chromosome += RandomBases(rng, 2700) + element;
  repeatsFirst = Record("chr", chromosome.substr(0, 60000));
  repeats = chromosome.substr(60000);
  repeats = Record("chr-rest", repeats);
  cases.push_back({"identical copies", Record("copy", genome), copies, 0.999, 1.0});
  cases.push_back({"copies in lower case", Record("copy", genome), lower, 0.999, 1.0});
  cases.push_back({"strains 1% apart", Record("copy", genome), strains, 0.5, 0.95});
  cases.push_back({"unrelated records", Record("x", RandomBases(rng, 50000)), unrelated, 0.0, 0.02});
  cases.push_back({"repeats within a genome", repeatsFirst, repeats, 0.0, 0.05});
  cases.push_back({"alike headers only", Record(genome.substr(0, 5000), RandomBases(rng, 6000)), sameHeaders, 0.0,
                   0.02});
  for (const Case& c : cases) {
    const Resemblance r = Measure(c.first + c.rest, c.first.size());
    EXPECT_GT(r.sampled, 50u) << c.name;
    EXPECT_GE(r.Share(), c.least) << c.name << ": " << r.found << " of " << r.sampled;
    EXPECT_LE(r.Share(), c.most) << c.name << ": " << r.found << " of " << r.sampled;
  }
}

// Beyond a few MiB after the reference, windows spread over the rest are read, not all of it.
TEST(ResemblanceTest, WindowsSpreadOverALargeInput) {
  std::mt19937_64 rng(6);
  const std::string genome = RandomBases(rng, 60000);
  std::string copies, unrelated;
  for (int i = 0; i < 60; i++) {
    copies += Record("copy", genome);
    unrelated += Record("other", RandomBases(rng, 60000));
  }
  const uint64_t reference = Record("copy", genome).size();
  EXPECT_DOUBLE_EQ(Measure(copies, reference).Share(), 1.0);
  const Resemblance apart = Measure(Record("copy", genome) + unrelated, reference);
  EXPECT_LT(apart.Share(), 0.02);
  // 16 windows of 128 KiB: about 1 k-mer in 256 sampled.
  EXPECT_GT(apart.sampled, 6000u);
  EXPECT_LT(apart.sampled, 10000u);
}

TEST(ResemblanceTest, NothingBeyondTheReferenceSamplesNothing) {
  std::mt19937_64 rng(7);
  const std::string text = Record("a", RandomBases(rng, 20000));
  EXPECT_EQ(Measure(text, text.size()).sampled, 0u);
  EXPECT_EQ(Measure(text, text.size() * 2).sampled, 0u);
  EXPECT_EQ(Measure(text, 0).sampled, 0u);
  EXPECT_EQ(Measure("", 100).Share(), 0.0);
}

}  // namespace

// test_binary_coder.cpp - the ratio mode's binary coder gives back every decision under every
// probability, skewed ones included, and its streams end where its decoder stops reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "binary_coder.h"
#include "io.h"

using namespace sorvik::internal;

namespace {

TEST(BinaryCoder, DecisionsComeBackUnderEveryProbability) {
  std::mt19937 random(7);
  std::vector<uint32_t> bits, probabilities;
  for (int i = 0; i < 200000; i++) {
    const uint32_t kind = random() % 4;
    const uint32_t p = kind == 0 ? 1 + random() % 65535 : kind == 1 ? 65535 : kind == 2 ? 1 : 32768;
    // Mostly the likely value, now and then the unlikely one.
    const uint32_t bit = (random() % 65536) < p ? 1 : 0;
    bits.push_back(i % 1000 == 0 ? 1 - bit : bit);
    probabilities.push_back(p);
  }
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StreamPtr out = MakeStream(file, "w", "coded");
    BinaryEncoder encoder(out.get());
    for (size_t i = 0; i < bits.size(); i++) encoder.Encode(bits[i], probabilities[i]);
    encoder.EncodeBits(0x123456789abcdefull, 61);
    encoder.Finish();
    FlushStream(out.get());
  }
  const long size = std::ftell(file);
  std::rewind(file);
  StreamPtr in = MakeStream(file, "r", "coded");
  BinaryDecoder decoder(in.get());
  for (size_t i = 0; i < bits.size(); i++) ASSERT_EQ(decoder.Decode(probabilities[i]), bits[i]) << "decision " << i;
  EXPECT_EQ(decoder.DecodeBits(61), 0x123456789abcdefull);
  EXPECT_EQ(static_cast<long>(Tell(in.get())), size);
  std::fclose(file);
}

}  // namespace

// test_length_model.cpp - the ratio mode's record lengths come back in order whatever their widths,
// cost a few bits where they repeat or stay close, and a width beyond the file's is damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "binary_coder.h"
#include "error.h"
#include "io.h"
#include "length_model.h"

using namespace sorvik::internal;

namespace {

// Codes the values (each below 2^bits) with one model, decodes them with a fresh one; returns the
// coded bytes.
long RoundTrip(const std::vector<uint64_t>& values, uint32_t bits) {
  FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  {
    LengthModel model;
    StreamPtr out = MakeStream(file, "w", "coded");
    BinaryEncoder encoder(out.get());
    for (uint64_t v : values) model.Encode(encoder, v, bits);
    encoder.Finish();
    FlushStream(out.get());
  }
  const long size = std::ftell(file);
  std::rewind(file);
  {
    LengthModel model;
    StreamPtr in = MakeStream(file, "r", "coded");
    BinaryDecoder decoder(in.get());
    for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(model.Decode(decoder, bits), bits == 0 ? 0 : values[i]) << i;
  }
  std::fclose(file);
  return size;
}

TEST(LengthModel, ValuesComeBackInOrder) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> wide;
  for (int i = 0; i < 2000; i++) wide.push_back(random() >> (random() % 64));
  const struct {
    const char* name;
    std::vector<uint64_t> values;
    uint32_t bits;
  } cases[] = {
      {"none", {0, 0, 0}, 0},
      {"zeros_and_ones", {0, 1, 0, 0, 1, 1}, 1},
      {"widest", {~uint64_t{0}, 0, ~uint64_t{0} >> 1, 1}, 64},
      {"random_widths", wide, 64},
      {"one_value", std::vector<uint64_t>(1000, 21), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoundTrip(c.values, c.bits);
  }
}

// miRNA-like lengths (18 to 25) cost a few bits each, not the 16 of their field.
TEST(LengthModel, CloseLengthsCostFewBits) {
  std::mt19937 random(3);
  std::vector<uint64_t> values;
  for (int i = 0; i < 10000; i++) values.push_back(18 + random() % 8);
  EXPECT_LT(RoundTrip(values, 16), 10000 * 4 / 8);
  EXPECT_LT(RoundTrip(std::vector<uint64_t>(10000, 60), 16), 100);
}

// A width the file's field cannot hold is refused as damage, whatever the bytes.
TEST(LengthModel, TooWideIsDamage) {
  std::mt19937 random(5);
  int refused = 0;
  for (int trial = 0; trial < 50; trial++) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 64; i++) std::fputc(static_cast<int>(random() & 255), file);
    std::rewind(file);
    StreamPtr in = MakeStream(file, "r", "coded");
    LengthModel model;
    try {
      BinaryDecoder decoder(in.get());
      for (int i = 0; i < 40; i++) EXPECT_LT(model.Decode(decoder, 3), 8u);
    } catch (const sorvik::Error& error) {
      EXPECT_NE(std::string(error.what()).find("damaged"), std::string::npos);
      refused++;
    }
    std::fclose(file);
  }
  EXPECT_GT(refused, 0);
}

}  // namespace

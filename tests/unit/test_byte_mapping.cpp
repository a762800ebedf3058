// Reading's table lookups: the vector form writes the plain loop's codes for runs of every length
// near its 32-byte steps, letters alone and with any other byte among them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "byte_mapping.h"

using namespace sorvik::internal;

namespace {

TEST(ByteMapping, VectorFormWritesThePlainCodes) {
  std::mt19937 rng(5);
  uint8_t table[256];
  for (auto& code : table) code = static_cast<uint8_t>(rng());
  for (size_t n : {size_t{32}, size_t{33}, size_t{47}, size_t{60}, size_t{64}, size_t{95}, size_t{200}}) {
    for (int trial = 0; trial < 40; trial++) {
      std::vector<uint8_t> from(n);
      for (auto& c : from) c = static_cast<uint8_t>(0x40 + rng() % 0x40);
      // Some trials put bytes outside the letters' range somewhere among them.
      for (int k = 0; k < trial % 4; k++) from[rng() % n] = static_cast<uint8_t>(rng() % 2 ? rng() % 0x40 : 0x80 + rng() % 0x80);
      std::vector<uint8_t> plain(n), vector(n, 0xEE), mapped(n);
      MapBytesPlain(table, from.data(), n, plain.data());
      MapBytes(table, from.data(), n, mapped.data());
      EXPECT_EQ(mapped, plain) << n;
      if (!MapBytesVector(table, from.data(), n, vector.data())) GTEST_SKIP() << "no AVX2 here";
      EXPECT_EQ(vector, plain) << n << " bytes, trial " << trial;
    }
  }
}

}  // namespace

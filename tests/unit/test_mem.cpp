// Counted allocation: zero-size refusals and the running total.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <cstddef>
#include <utility>

#include "error.h"
#include "mem.h"

using namespace sorvik::internal;

namespace {

class MemTest : public ::testing::Test {
 protected:
};

TEST_F(MemTest, CallocRefusesZeroCountOrSize) {
  for (auto [n, size] : {std::pair<size_t, size_t>{0, 4}, {4, 0}, {0, 0}}) {
    EXPECT_EQ(FATAL_MESSAGE(Calloc(n, size)), "Request of zero bytes in Calloc...\n");
  }
}

TEST_F(MemTest, MallocRefusesZeroBytes) {
  EXPECT_EQ(FATAL_MESSAGE(Malloc(0)), "Request of zero bytes in Malloc...\n");
}

TEST_F(MemTest, TotalFollowsTheStatedSizes) {
  uint32_t start = TotalMem();
  void* zeroed = Calloc(3, 4);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(TotalMem() - start, 12u);
  for (int i = 0; i < 12; i++) EXPECT_EQ(static_cast<unsigned char*>(zeroed)[i], 0);
  Free(zeroed, 12);
  EXPECT_EQ(TotalMem(), start);

  // Realloc counts the growth it is told, not the new size; a zero growth is no failure.
  void* block = Malloc(10);
  block = Realloc(block, 30, 20);
  EXPECT_EQ(TotalMem() - start, 30u);
  block = Realloc(block, 40, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(TotalMem() - start, 30u);
  Free(block, 30);
  EXPECT_EQ(TotalMem(), start);
}

TEST_F(MemTest, TotalWrapsModulo32Bits) {
  uint32_t start = TotalMem();
  void* block = Malloc(1);
  Free(block, 2);  // one more than was counted
  EXPECT_EQ(TotalMem(), start - 1u);
  block = Malloc(1);
  Free(block, 0);
  EXPECT_EQ(TotalMem(), start);
}

}  // namespace

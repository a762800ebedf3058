// Checked allocation: zero-size refusals.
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

}  // namespace

// Checked allocation: zero-size refusals; large blocks kept for a thread's next part.
#include <gtest/gtest.h>

#include "fatal_test.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Every byte of a large block, whether fresh or kept, reads as zero.
bool AllZero(const void* block, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < bytes; i += 4093)
    if (p[i] != 0) return false;
  return p[bytes - 1] == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapped = false;  // sanitizer builds keep large blocks on the heap
#else
constexpr bool kMapped = true;
#endif

TEST_F(MemTest, TeardownKeepsLargeBlocksForTheNextPartCleared) {
  constexpr size_t kBytes = size_t{8} << 20;
  LargeBlockCache cache;
  void* first = AllocLarge(kBytes);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xA5, kBytes);
  {
    KeepFreedBlocks teardown;
    FreeLarge(first, kBytes);
  }
  // A block of another size is not served from it; one of the same size is, cleared.
  void* other = AllocLarge(kBytes * 2);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_TRUE(AllZero(other, kBytes * 2));
  void* again = AllocLarge(kBytes);
  ASSERT_NE(again, nullptr);
  if (kMapped) EXPECT_EQ(again, first);
  EXPECT_TRUE(AllZero(again, kBytes));
  // Given back at once (a table that makes way for a compact store), it is kept again.
  std::memset(again, 0x5A, kBytes);
  FreeLarge(again, kBytes);
  void* third = AllocLarge(kBytes);
  if (kMapped) EXPECT_EQ(third, first);
  EXPECT_TRUE(AllZero(third, kBytes));
  FreeLarge(third, kBytes);
  FreeLarge(other, kBytes * 2);
}

TEST_F(MemTest, WithoutACacheOrOutsideATeardownNothingIsKept) {
  constexpr size_t kBytes = size_t{8} << 20;
  {
    KeepFreedBlocks teardown;  // no cache on this thread: an ordinary free
    void* block = AllocLarge(kBytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, kBytes);
    FreeLarge(block, kBytes);
  }
  LargeBlockCache cache;
  void* block = AllocLarge(kBytes);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, kBytes));
  std::memset(block, 0xA5, kBytes);
  FreeLarge(block, kBytes);  // not in a teardown, not handed out by the cache
  void* next = AllocLarge(kBytes);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(AllZero(next, kBytes));
  FreeLarge(next, kBytes);
}

}  // namespace

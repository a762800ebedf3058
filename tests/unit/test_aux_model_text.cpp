// The auxiliary model text keeps the extra-symbol model within its memory bound.
#include <gtest/gtest.h>

#include "aux_model_text.h"

using namespace sorvik::internal;

namespace {

TEST(AuxModelTextTest, ExtraModelOrderShrinksWithTheExtraAlphabet) {
  EXPECT_EQ(AuxiliaryModelText(0), "-cs 5 16383 -cx 7 16383 -cc 12");
  EXPECT_EQ(AuxiliaryModelText(1), "-cs 5 16383 -cx 7 16383 -cc 12");
  EXPECT_EQ(AuxiliaryModelText(12), "-cs 5 16383 -cx 7 16383 -cc 12");  // 13^7 x 13 bytes fits 1 GiB
  EXPECT_EQ(AuxiliaryModelText(13), "-cs 5 16383 -cx 6 16383 -cc 12");  // 14^7 x 14 does not
  EXPECT_EQ(AuxiliaryModelText(19), "-cs 5 16383 -cx 5 16383 -cc 12");
  EXPECT_EQ(ExtraModelOrder(62), 4u);   // 63^4 x 63 bytes
  EXPECT_EQ(ExtraModelOrder(255), 2u);  // no wrap-around makes a huge model look small
}

}  // namespace

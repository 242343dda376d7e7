/*
 * Spot-checks ln against 1024 * log2(i / 16), with -10000 at index 0.
 */
#include <gtest/gtest.h>

#include "tolv.h"

using namespace tolv;

TEST(State, LogTableHoldsItsStatedValues) {
    EXPECT_EQ(ln[0], -10000);
    EXPECT_EQ(ln[8], -1024);
    EXPECT_EQ(ln[16], 0);
    EXPECT_EQ(ln[31], 977);
}

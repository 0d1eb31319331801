/*
 * Checks that nearest rounds halves away from zero, and that percentile returns the sorted element
 * at rank floor(p/100 (n-1)) without interpolation, giving 0 for empty input.
 */
#include "Common.h"

#include <gtest/gtest.h>

namespace vdr
{

TEST(Nearest, HalvesGoAwayFromZero)
{
    EXPECT_EQ(nearest(2.5), 3);
    EXPECT_EQ(nearest(-2.5), -3);
    EXPECT_EQ(nearest(0.5), 1);
    EXPECT_EQ(nearest(1.4999999), 1);
    EXPECT_EQ(nearest(-0.4), 0);
}

TEST(Percentile, RankRuleWithoutInterpolation)
{
    EXPECT_EQ(percentile({}, 50), 0.0);
    EXPECT_EQ(percentile({5.0}, 95), 5.0);
    // n = 5: rank floor(p/100 * 4): 10 -> 0, 50 -> 2, 95 -> 3, 100 -> 4
    const std::vector<double> v = {4, 1, 5, 2, 3};
    EXPECT_EQ(percentile(v, 10), 1.0);
    EXPECT_EQ(percentile(v, 50), 3.0);
    EXPECT_EQ(percentile(v, 95), 4.0);
    EXPECT_EQ(percentile(v, 100), 5.0);
    EXPECT_EQ(percentile(v, 0), 1.0);
}

} // namespace vdr

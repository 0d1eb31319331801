// The per-sample exp and log: accurate to two units in the last place against the C library, exact
// where the stages rely on it (0 dB is a gain of 1), and the same bits from the block forms as from
// the scalar forms, which is what lets a block path match the sample-by-sample path.

#include "Common.h"
#include "Exponential.h"

#include "Ulps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vdr
{

namespace
{
using testsig::ulpsApart;

std::vector<double> uniform(double low, double high, int count, unsigned seed)
{
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> draw(low, high);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v)
        x = draw(generator);
    return v;
}
} // namespace

TEST(Exponential, WithinTwoUlpsOfTheLibraryAndTheSameBitsInBlocks)
{
    struct Range
    {
        const char* name;
        double low, high;
    };
    // Gains from -300 dB to +60 dB, and the wider range the clamp allows.
    const Range ranges[] = {{"gains", -35.0, 7.0}, {"tiny", -1e-6, 1e-6}, {"wide", -700.0, 700.0}};
    for (const Range& range : ranges)
    {
        SCOPED_TRACE(range.name);
        // An odd count, so the block form's scalar tail runs too.
        const std::vector<double> in = uniform(range.low, range.high, 100003, 7);
        std::vector<double> out(in.size());
        expmath::exponentialBlock(in.data(), out.data(), static_cast<int>(in.size()));
        int64_t worst = 0, differing = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            const double scalar = expmath::exponential(in[i]);
            differing += scalar != out[i];
            worst = std::max(worst, ulpsApart(scalar, std::exp(in[i])));
        }
        EXPECT_EQ(differing, 0);
        EXPECT_LE(worst, 2);
    }
}

TEST(Exponential, ExactAndLimitingValues)
{
    EXPECT_EQ(expmath::exponential(0.0), 1.0);
    EXPECT_EQ(expmath::exponential(-0.0), 1.0);
    EXPECT_EQ(dbToGain(0.0), 1.0);
    EXPECT_EQ(expmath::exponential(-750.0), 0.0); // under the subnormal range
    EXPECT_EQ(expmath::exponential(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_TRUE(std::isfinite(expmath::exponential(800.0)));
    EXPECT_EQ(expmath::naturalLog(1.0), 0.0);
    EXPECT_EQ(amplitudeDb(1.0), 0.0);
    EXPECT_NEAR(amplitudeDb(0.5), 20.0 * std::log10(0.5), 1e-13);
    EXPECT_NEAR(powerDb(1e-12), -120.0, 1e-12);
}

TEST(NaturalLog, WithinTwoUlpsOfTheLibraryAndTheSameBitsInBlocks)
{
    struct Range
    {
        const char* name;
        double lowExponent, highExponent; // of e
    };
    const Range ranges[] = {{"levels", -30.0, 5.0}, {"near one", -1e-9, 1e-9}, {"wide", -700.0, 700.0}};
    for (const Range& range : ranges)
    {
        SCOPED_TRACE(range.name);
        std::vector<double> in = uniform(range.lowExponent, range.highExponent, 100003, 11);
        for (double& x : in)
            x = std::exp(x);
        std::vector<double> out(in.size());
        expmath::naturalLogBlock(in.data(), out.data(), static_cast<int>(in.size()));
        int64_t worst = 0, differing = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            const double scalar = expmath::naturalLog(in[i]);
            differing += scalar != out[i];
            const double reference = std::log(in[i]);
            // Next to 1 the logarithm is tiny and an ulp of it says nothing; compare to the input's ulp.
            if (std::fabs(reference) > 1e-3)
                worst = std::max(worst, ulpsApart(scalar, reference));
            else
                EXPECT_NEAR(scalar, reference, 4e-16 * in[i]);
        }
        EXPECT_EQ(differing, 0);
        EXPECT_LE(worst, 2);
    }
}

} // namespace vdr

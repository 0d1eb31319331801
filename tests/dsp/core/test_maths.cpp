// The chain's own sine, cosine, tangent, tanh, log10 and powers: within a few units in the last
// place of the exact values over the arguments the stages use, and exact where the code relies on
// it. Their bits must be the same on every processor; the golden tests hold them to that.

#include "Maths.h"

#include "Ulps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace vdr
{

namespace
{
using testsig::ulpsApart;
} // namespace

TEST(Maths, WithinAFewUlpsOfTheExactValues)
{
    // The references are the C library's long double forms, rounded once to double.
    struct Case
    {
        const char* name;
        double (*own)(double);
        long double (*exact)(long double);
        double low, high;
        int64_t ulps;
    };
    const Case cases[] = {
        {"sine, filter design", expmath::sine, [](long double x) { return sinl(x); }, 0.0, 3.2, 2},
        {"sine, running phases", expmath::sine, [](long double x) { return sinl(x); }, -5000.0, 5000.0, 2},
        {"cosine", expmath::cosine, [](long double x) { return cosl(x); }, -5000.0, 5000.0, 2},
        {"tangent, prewarping", expmath::tangent, [](long double x) { return tanl(x); }, 0.0, 1.5, 4},
        {"tanh, saturation", expmath::hyperbolicTangent, [](long double x) { return tanhl(x); }, -8.0, 8.0,
         3},
        {"tanh near 0", expmath::hyperbolicTangent, [](long double x) { return tanhl(x); }, -0.3, 0.3, 3},
        {"log10, levels", expmath::decimalLog, [](long double x) { return log10l(x); }, 1e-12, 100.0, 3},
        {"10^x, gains", expmath::powerOfTen, [](long double x) { return powl(10.0L, x); }, -12.0, 12.0, 2},
        {"2^x, band steps", expmath::powerOfTwo, [](long double x) { return powl(2.0L, x); }, -8.0, 8.0, 2},
    };
    std::mt19937_64 generator(7);
    for (const Case& c : cases)
    {
        std::uniform_real_distribution<double> draw(c.low, c.high);
        int64_t worst = 0;
        for (int i = 0; i < 200000; ++i)
        {
            const double x = draw(generator);
            worst = std::max(worst, ulpsApart(c.own(x), static_cast<double>(c.exact(x))));
        }
        EXPECT_LE(worst, c.ulps) << c.name;
    }
}

TEST(Maths, ExactAndSpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(expmath::sine(0.0), 0.0);
    EXPECT_EQ(expmath::cosine(0.0), 1.0);
    EXPECT_EQ(expmath::tangent(0.0), 0.0);
    EXPECT_EQ(expmath::hyperbolicTangent(0.0), 0.0);
    EXPECT_EQ(expmath::hyperbolicTangent(30.0), 1.0);
    EXPECT_EQ(expmath::hyperbolicTangent(-30.0), -1.0);
    EXPECT_EQ(expmath::powerOfTen(0.0), 1.0); // 0 dB is a gain of exactly 1
    EXPECT_EQ(expmath::powerOfTen(2.0), 100.0);
    EXPECT_EQ(expmath::powerOfTwo(3.0), 8.0);
    EXPECT_EQ(expmath::decimalLog(1.0), 0.0);
    EXPECT_EQ(expmath::decimalLog(1000.0), 3.0);
    EXPECT_EQ(expmath::decimalLog(0.0), -inf);
    EXPECT_EQ(expmath::decimalLog(inf), inf);
    EXPECT_TRUE(std::isnan(expmath::decimalLog(-1.0)));
    EXPECT_NEAR(expmath::decimalLog(1e-310), -310.0, 1e-12); // subnormal
    // Arguments beyond the three-part reduction still give sines, if less exact ones.
    EXPECT_NEAR(expmath::sine(1.0e7), std::sin(1.0e7), 1e-8);
}

} // namespace vdr

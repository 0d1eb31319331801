/*
 * Tests that forwardFft transforms a buffer in place into the unscaled forward DFT, X[m] = sum of
 * x[k]·e^(-2πikm/n), for power-of-two sizes from 1 to 8192. It compares against a direct sum and
 * checks a constant input.
 */
#include "Fft.h"

#include <cmath>
#include <vector>

#include "Signals.h"

#include <gtest/gtest.h>

TEST(Fft, MatchesTheUnscaledForwardDft)
{
    constexpr double kPi = 3.14159265358979323846;
    for (int n : {1, 2, 8, 64, 8192})
    {
        SCOPED_TRACE(n);
        const std::vector<double> re = testsig::whiteNoise(n, 1.0, 21);
        const std::vector<double> im = testsig::whiteNoise(n, 1.0, 22);
        std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] = {re[static_cast<std::size_t>(k)], im[static_cast<std::size_t>(k)]};
        std::vector<std::complex<double>> fast = x;
        forwardFft(fast.data(), n);

        // A few bins of the direct sum are enough for the large size.
        const int step = n > 64 ? 127 : 1;
        for (int m = 0; m < n; m += step)
        {
            std::complex<double> direct = 0.0;
            for (int k = 0; k < n; ++k)
                direct += x[static_cast<std::size_t>(k)] * std::polar(1.0, -2.0 * kPi * static_cast<double>((static_cast<long long>(k) * m) % n) / n);
            // The tolerance grows with n because rounding error builds up over more terms.
            EXPECT_NEAR(fast[static_cast<std::size_t>(m)].real(), direct.real(), 1e-9 * n) << m;
            EXPECT_NEAR(fast[static_cast<std::size_t>(m)].imag(), direct.imag(), 1e-9 * n) << m;
        }
    }
}

TEST(Fft, ConstantGivesNTimesItInBinZero)
{
    std::vector<std::complex<double>> x(16, {0.5, 0.0});
    forwardFft(x.data(), 16);
    // Sixteen samples of 0.5 sum to 8 in bin zero, and every other bin is zero.
    EXPECT_DOUBLE_EQ(x[0].real(), 8.0);
    for (int m = 1; m < 16; ++m) EXPECT_NEAR(std::abs(x[static_cast<std::size_t>(m)]), 0.0, 1e-15) << m;
}

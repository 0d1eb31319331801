/*
 * Checks the forward Fft and RealFft against a direct unscaled DFT sum. Fft transforms complex
 * noise in place; RealFft takes only the real parts and writes n/2+1 bins. Tolerances scale as
 * 1e-12 n. Size 1 must be the identity, and a constant of 0.5 over 16 points must give exactly 8
 * in bin 0 and near zero elsewhere.
 */
#include "Fft.h"
#include "Maths.h"

#include <cmath>
#include <vector>

#include "Signals.h"

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
// Plain O(n^2) sum of x[k] e^(-2 pi i k m / n).
std::complex<double> directBin(const std::vector<std::complex<double>>& x, int m)
{
    const int n = static_cast<int>(x.size());
    std::complex<double> sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += x[static_cast<std::size_t>(k)] *
               std::polar(1.0, -2.0 * kPi * static_cast<double>((static_cast<long long>(k) * m) % n) / n);
    return sum;
}
} // namespace

TEST(Fft, ComplexAndRealTransformsMatchTheUnscaledForwardDft)
{
    for (int n : {2, 8, 64, 8192})
    {
        SCOPED_TRACE(n);
        const std::vector<double> re = testsig::whiteNoise(n, 1.0, 21);
        // A second seed gives imaginary parts independent of the real parts.
        const std::vector<double> im = testsig::whiteNoise(n, 1.0, 22);
        std::vector<std::complex<double>> x(static_cast<std::size_t>(n)), real(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
        {
            x[static_cast<std::size_t>(k)] = {re[static_cast<std::size_t>(k)],
                                              im[static_cast<std::size_t>(k)]};
            real[static_cast<std::size_t>(k)] = re[static_cast<std::size_t>(k)];
        }
        std::vector<std::complex<double>> fast = x;
        Fft(n).forward(fast.data());
        std::vector<std::complex<double>> bins(static_cast<std::size_t>(n / 2 + 1));
        RealFft(n).forward(re.data(), bins.data());

        // A few bins of the direct sum are enough for the large size.
        const int step = n > 64 ? 127 : 1;
        for (int m = 0; m < n; m += step)
        {
            const std::complex<double> direct = directBin(x, m);
            EXPECT_NEAR(fast[static_cast<std::size_t>(m)].real(), direct.real(), 1e-12 * n) << m;
            EXPECT_NEAR(fast[static_cast<std::size_t>(m)].imag(), direct.imag(), 1e-12 * n) << m;
        }
        // When the next step would pass n/2, the loop jumps straight to n/2, so the Nyquist bin is
        // always checked: for n = 8192, m goes 4064 then 4096, then exits.
        for (int m = 0; m <= n / 2; m += (m + step > n / 2 && m < n / 2) ? n / 2 - m : step)
        {
            const std::complex<double> direct = directBin(real, m);
            EXPECT_NEAR(bins[static_cast<std::size_t>(m)].real(), direct.real(), 1e-12 * n) << m;
            EXPECT_NEAR(bins[static_cast<std::size_t>(m)].imag(), direct.imag(), 1e-12 * n) << m;
        }
    }
}

TEST(Fft, SizeOneIsTheIdentity)
{
    std::complex<double> x{0.25, -0.5};
    Fft(1).forward(&x);
    // Exact equality: a one-point transform must do no arithmetic that changes the value.
    EXPECT_EQ(x, std::complex<double>(0.25, -0.5));
}

TEST(Fft, ConstantGivesNTimesItInBinZero)
{
    std::vector<std::complex<double>> x(16, {0.5, 0.0});
    Fft(16).forward(x.data());
    EXPECT_DOUBLE_EQ(x[0].real(), 8.0);
    for (int m = 1; m < 16; ++m)
        EXPECT_NEAR(std::abs(x[static_cast<std::size_t>(m)]), 0.0, 1e-15) << m;

    const std::vector<double> constant(16, 0.5);
    std::vector<std::complex<double>> bins(9);
    RealFft(16).forward(constant.data(), bins.data());
    EXPECT_DOUBLE_EQ(bins[0].real(), 8.0);
    for (int m = 1; m <= 8; ++m)
        EXPECT_NEAR(std::abs(bins[static_cast<std::size_t>(m)]), 0.0, 1e-15) << m;
}

} // namespace vdr

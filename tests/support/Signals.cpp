/*
 * Builds test signals and measures peaks between samples by interpolating every sample interval at
 * kPoints evenly spaced positions with Kaiser-windowed sinc taps.
 */
#include "Signals.h"
#include "Maths.h"

#include "KaiserSinc.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace testsig
{
std::vector<double> sine(double hz, double fs, int frames, double amplitude, double phase)
{
    std::vector<double> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] = amplitude * expmath::sine(2.0 * kPi * hz * i / fs + phase);
    return x;
}

std::vector<double> impulse(int frames, int at, double value)
{
    std::vector<double> x(static_cast<std::size_t>(frames), 0.0);
    // An out-of-range position leaves every sample at zero.
    if (at >= 0 && at < frames) x[static_cast<std::size_t>(at)] = value;
    return x;
}

std::vector<float> toFloat(const std::vector<double>& x)
{
    return std::vector<float>(x.begin(), x.end());
}

LongSincPeak::LongSincPeak() : taps(kPoints, std::vector<double>(2 * kHalfSpan))
{
    constexpr double kBeta = 12.0;
    const double i0Beta = besselI0(kBeta);
    for (int p = 0; p < kPoints; ++p)
        for (int k = 0; k < 2 * kHalfSpan; ++k)
        {
            // Here u is the distance from the point n + p/kPoints to tap k's sample, which lies
            // within one kHalfSpan of it.
            const double u = static_cast<double>(p) / kPoints + kHalfSpan - 1 - k; // point - sample
            // Because every |u| is at most kHalfSpan, |r| stays below 1 and the window never
            // reaches zero at the outer taps.
            const double r = u / (kHalfSpan + 0.5);
            const double window = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
            // With p = 0 and k = kHalfSpan - 1, u is 0, so the sinc limit 1 is used instead of
            // dividing 0 by 0.
            const double sinc = u == 0.0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
            taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = window * sinc;
        }
}

double LongSincPeak::over(const std::vector<double>& x, std::size_t from, std::size_t to) const
{
    double peak = 0.0;
    for (std::size_t n = from; n < to; ++n)
        for (const auto& t : taps)
        {
            double y = 0.0;
            for (std::size_t k = 0; k < t.size(); ++k)
                y += t[k] * x[n + k + 1 - kHalfSpan];
            peak = std::max(peak, std::fabs(y));
        }
    return peak;
}
} // namespace testsig

} // namespace vdr

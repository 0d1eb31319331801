#include "ReconstructionPeak.h"

#include "Common.h"
#include "KaiserSinc.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr double kBeta = 10.0;
} // namespace

ReconstructionPeak::ReconstructionPeak()
{
    // 385 taps at the 8x rate, centred on tap 192 and cut off at the base rate's Nyquist frequency.
    const int length = kPoints * kSpan + 1;
    const auto h = kaiserSinc(length, 0.5 * (length - 1), 1.0 / kPoints, kBeta);
    // Point p (0..7) lies p/8 of a sample after the sample 24 samples before the newest (point 0
    // is that sample itself); each point's taps sum to 1, so a constant reconstructs as itself.
    for (int p = 0; p < kPoints; ++p)
    {
        double sum = 0.0;
        for (int i = 0; i < kSpan; ++i)
            sum += h[static_cast<std::size_t>(kPoints * i + p)];
        for (int i = 0; i < kSpan; ++i)
            run.phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)] =
                h[static_cast<std::size_t>(kPoints * i + p)] / sum;
    }
    run.prepareTaps();
}

void ReconstructionPeak::push(double left, double right)
{
    peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
    peak = std::max(peak, run.push(left, right));
}

void ReconstructionPeak::add(const float* frames, std::size_t count)
{
    // In blocks whose frames are estimated only where they may raise the peak so far: the others'
    // estimates are at most the peak, which they would leave as it is.
    constexpr std::size_t kBlock = 1024;
    double block[2 * kBlock], estimates[kBlock];
    for (std::size_t start = 0; start < count; start += kBlock)
    {
        const std::size_t n = std::min(kBlock, count - start);
        for (std::size_t i = 0; i < 2 * n; ++i)
            block[i] = frames[2 * start + i];
        run.pushBlockAbove(block, static_cast<int>(n), peak, estimates);
        for (std::size_t i = 0; i < n; ++i)
        {
            peak = std::max(peak, std::max(std::fabs(block[2 * i]), std::fabs(block[2 * i + 1])));
            peak = std::max(peak, estimates[i]);
        }
    }
}

double ReconstructionPeak::peakDb()
{
    if (!flushed)
    {
        // The points between the last samples and the silence after them, the last refined.
        for (int i = 0; i < kSpan / 2 + 1; ++i)
            push(0.0, 0.0);
        flushed = true;
    }
    return peak > 0.0 ? 20.0 * std::log10(peak) : kNoMeasurement;
}
} // namespace vdrmaster

} // namespace vdr

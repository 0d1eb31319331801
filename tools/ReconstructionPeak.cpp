#include "ReconstructionPeak.h"

#include "Common.h"
#include "FineTruePeakEstimator.h"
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
            taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)] =
                h[static_cast<std::size_t>(kPoints * i + p)] / sum;
    }
}

void ReconstructionPeak::push(double left, double right)
{
    const std::size_t at = static_cast<std::size_t>(pos);
    ringL[at] = ringL[at + kSpan] = left;
    ringR[at] = ringR[at + kSpan] = right;
    const double* newestL = ringL.data() + at + kSpan;
    const double* newestR = ringR.data() + at + kSpan;
    // The run of points in time: the previous sample's last two, then this sample's eight.
    std::array<double, kPoints + 2> runL{}, runR{};
    runL[0] = lastL[0];
    runL[1] = lastL[1];
    runR[0] = lastR[0];
    runR[1] = lastR[1];
    for (int p = 0; p < kPoints; ++p)
    {
        const auto& t = taps[static_cast<std::size_t>(p)];
        double yl = 0.0, yr = 0.0;
        for (int i = 0; i < kSpan; ++i)
        {
            yl += t[static_cast<std::size_t>(i)] * newestL[-i];
            yr += t[static_cast<std::size_t>(i)] * newestR[-i];
        }
        runL[static_cast<std::size_t>(p + 2)] = std::fabs(yl);
        runR[static_cast<std::size_t>(p + 2)] = std::fabs(yr);
    }
    lastL = {runL[kPoints], runL[kPoints + 1]};
    lastR = {runR[kPoints], runR[kPoints + 1]};
    peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
    peak = std::max(peak, std::max(refinedRunPeak(runL), refinedRunPeak(runR)));
    pos = pos + 1 == kSpan ? 0 : pos + 1;
}

void ReconstructionPeak::add(const float* frames, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        push(frames[2 * i], frames[2 * i + 1]);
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

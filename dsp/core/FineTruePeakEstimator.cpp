#include "FineTruePeakEstimator.h"

#include "KaiserSinc.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace
{
constexpr double kCentre = 0.5 * (FineTruePeakEstimator::kTaps - 1);
constexpr double kCutoff = 0.125; // of the 8x rate's half: the base rate's Nyquist frequency
constexpr double kBeta = 7.0;
} // namespace

FineTruePeakEstimator::FineTruePeakEstimator()
{
    const auto t = kaiserSinc(kTaps, kCentre, kCutoff, kBeta);
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)] =
                kPhases * t[static_cast<std::size_t>(kPhases * j + p)];
}

void FineTruePeakEstimator::reset()
{
    ringL.fill(0.0);
    ringR.fill(0.0);
    lastL.fill(0.0);
    lastR.fill(0.0);
    pos = 0;
}

double FineTruePeakEstimator::push(double left, double right)
{
    const std::size_t at = static_cast<std::size_t>(pos);
    ringL[at] = ringL[at + kPhaseTaps] = left;
    ringR[at] = ringR[at + kPhaseTaps] = right;
    // The newest input sits at at + 32, the one j samples older at at + 32 - j.
    const double* newestL = ringL.data() + at + kPhaseTaps;
    const double* newestR = ringR.data() + at + kPhaseTaps;
    // Phase p is the point (p + 0.5) / 8 of a sample after the input 16 samples before the newest.
    std::array<double, kPhases + 2> pointsL{}, pointsR{};
    pointsL[0] = lastL[0];
    pointsL[1] = lastL[1];
    pointsR[0] = lastR[0];
    pointsR[1] = lastR[1];
    for (std::size_t p = 0; p < static_cast<std::size_t>(kPhases); ++p)
    {
        const auto& taps = phase[p];
        double yl = 0.0, yr = 0.0;
        for (int j = 0; j < kPhaseTaps; ++j)
        {
            yl += taps[static_cast<std::size_t>(j)] * newestL[-j];
            yr += taps[static_cast<std::size_t>(j)] * newestR[-j];
        }
        pointsL[p + 2] = std::fabs(yl);
        pointsR[p + 2] = std::fabs(yr);
    }
    lastL = {pointsL[kPhases], pointsL[kPhases + 1]};
    lastR = {pointsR[kPhases], pointsR[kPhases + 1]};
    pos = pos + 1 == kPhaseTaps ? 0 : pos + 1;
    return std::max(refinedRunPeak(pointsL), refinedRunPeak(pointsR));
}

} // namespace vdr

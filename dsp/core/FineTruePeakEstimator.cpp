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
        {
            const double tap = kPhases * t[static_cast<std::size_t>(kPhases * j + p)];
            phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)] = tap;
            byAge[static_cast<std::size_t>(kPhases * j + p)] = tap;
            byAgeSingle[static_cast<std::size_t>(kPhases * j + p)] = static_cast<float>(tap);
        }
    for (const auto& taps : phase)
    {
        double sum = 0.0, tail = 0.0;
        for (int j = 0; j < kPhaseTaps; ++j)
        {
            const double magnitude = std::fabs(taps[static_cast<std::size_t>(j)]);
            sum += magnitude;
            if (j < kCoreBegin || j >= kCoreEnd) tail += magnitude;
        }
        tapSum = std::max(tapSum, sum);
        tailSum = std::max(tailSum, tail);
    }
}

void FineTruePeakEstimator::reset()
{
    ring.fill(0.0);
    lastL.fill(0.0);
    lastR.fill(0.0);
    lastHeld = true;
    pos = 0;
}

} // namespace vdr

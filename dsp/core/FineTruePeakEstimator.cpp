#include "FineTruePeakEstimator.h"

#include "KaiserSinc.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace
{
// The 4x estimator's design at twice its rate: the pass band ends at 0.47 of the base rate.
constexpr double kCentre = 0.5 * (FineTruePeakEstimator::kTaps - 1);
constexpr double kCutoff = 0.125; // of the 8x rate's half: the base rate's Nyquist frequency
constexpr double kBeta = 8.0;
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
    pos = 0;
}

double FineTruePeakEstimator::push(double left, double right)
{
    const std::size_t at = static_cast<std::size_t>(pos);
    ringL[at] = ringL[at + kPhaseTaps] = left;
    ringR[at] = ringR[at + kPhaseTaps] = right;
    // The newest input sits at at + 12, the one j samples older at at + 12 - j.
    const double* newestL = ringL.data() + at + kPhaseTaps;
    const double* newestR = ringR.data() + at + kPhaseTaps;
    double peak = 0.0;
    for (const auto& taps : phase)
    {
        double yl = 0.0, yr = 0.0;
        for (int j = 0; j < kPhaseTaps; ++j)
        {
            yl += taps[static_cast<std::size_t>(j)] * newestL[-j];
            yr += taps[static_cast<std::size_t>(j)] * newestR[-j];
        }
        peak = std::max(peak, std::max(std::fabs(yl), std::fabs(yr)));
    }
    pos = pos + 1 == kPhaseTaps ? 0 : pos + 1;
    return peak;
}

} // namespace vdr

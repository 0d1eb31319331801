#include "FineTruePeakEstimator.h"

#include "KaiserSinc.h"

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
    prepareTaps();
}

} // namespace vdr

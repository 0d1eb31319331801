/*
 * Builds the four 12-tap phases from one 48-tap design; reset clears the history.
 */
#include "TruePeakEstimator.h"

#include "KaiserSinc.h"

namespace vdr
{

TruePeakEstimator::TruePeakEstimator()
{
    const auto t = kaiserSinc(kTaps, 23.5, 0.235, 8.0);
    // Phase p gets taps p, p + 4, ..., p + 44, each times 4.
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)] =
                4.0 * t[static_cast<std::size_t>(4 * j + p)];
}

void TruePeakEstimator::reset()
{
    ring.fill(0.0);
    pos = 0;
}

} // namespace vdr

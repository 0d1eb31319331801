#pragma once
// A finer true-peak estimate than TruePeakEstimator's: the band-limited signal at eight points
// per sample instead of four, from a 32-sample span whose pass band stays flat to 0.45 of the
// rate, and the peak between the points taken from the parabola through the three around it.
// Tones up to 0.45 of the rate read within 0.02 dB of their peak, at any phase. Its points lie
// 15.0625 to 15.9375 samples before the newest input: kDelay samples of delay to compensate.
// The same bits on every processor (PointRunEstimator.h).

#include "PointRunEstimator.h"

namespace vdr
{

struct FineTruePeakEstimator : PointRunEstimator<32>
{
    static constexpr int kTaps = kPhases * kPhaseTaps;
    static constexpr int kDelay = kPhaseTaps / 2; // samples from the newest input to the points

    FineTruePeakEstimator();
};

} // namespace vdr

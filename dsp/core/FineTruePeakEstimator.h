#pragma once
// A finer true-peak estimate than TruePeakEstimator's: the band-limited signal at eight points
// per sample instead of four, so that no point lies more than a sixteenth of a sample from the
// peak. The same 12-sample span and delay (its points lie 5.0625 to 5.9375 samples before the
// newest input), so it stands in wherever that estimator's delay is compensated. Plain scalar
// code in one order: the same bits on every processor.

#include <array>

namespace vdr
{

struct FineTruePeakEstimator
{
    static constexpr int kPhases = 8;
    static constexpr int kPhaseTaps = 12;
    static constexpr int kTaps = kPhases * kPhaseTaps;

    std::array<std::array<double, kPhaseTaps>, kPhases> phase{};
    // Each channel's last 12 inputs, written twice so that they read as one run.
    std::array<double, 2 * kPhaseTaps> ringL{}, ringR{};
    int pos = 0;

    FineTruePeakEstimator();
    void reset();
    // Linear true-peak estimate of the newest sample pair (the raw samples themselves do not enter).
    double push(double left, double right);
};

} // namespace vdr

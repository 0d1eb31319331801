#pragma once
// The 4x true-peak estimator of the meters and the output stage. Taps are designed at
// construction, never on the audio path.

#include <array>

namespace vdr
{

// 4x true-peak estimator on a 48-tap FIR split into four 12-tap phases.
struct TruePeakEstimator
{
    static constexpr int kTaps = 48;
    static constexpr int kPhases = 4;
    static constexpr int kPhaseTaps = 12;

    std::array<std::array<double, kPhaseTaps>, kPhases> phase{};
    std::array<double, 4 * kPhaseTaps> ring{};
    int pos = 0;

    TruePeakEstimator();
    void reset();
    // Linear true-peak estimate of the newest sample pair (the raw samples themselves do not enter).
    double push(double left, double right);
    // The same as count calls of push on interleaved (left, right) frames; peaks[i] receives the
    // estimate of frame i. Several frames are estimated side by side with every sum in push's order.
    void pushBlock(const double* frames, int count, double* peaks);
    // count calls of push on the float pairs, folded as peak = std::max(peak, push(...)) in order;
    // returns the folded peak. Frames that provably cannot raise the peak are not estimated.
    double pushBlockMax(const float* left, const float* right, int count, double peak);
};

} // namespace vdr

#pragma once
// A finer true-peak estimate than TruePeakEstimator's: the band-limited signal at eight points
// per sample instead of four, from a 32-sample span whose pass band stays flat to 0.45 of the
// rate, and the peak between the points taken from the parabola through the three around it.
// Tones up to 0.45 of the rate read within 0.02 dB of their peak, at any phase. Its points lie
// 15.0625 to 15.9375 samples before the newest input: kDelay samples of delay to compensate.
// Plain scalar code in one order: the same bits on every processor.

#include <array>
#include <cstddef>

namespace vdr
{

// The vertex of the parabola through three magnitudes a, b, c at evenly spaced points when b is
// their largest and the three bend down; b otherwise.
inline double parabolaPeak(double a, double b, double c)
{
    const double bend = a - 2.0 * b + c;
    if (b < a || b < c || !(bend < 0.0)) return b;
    const double slope = a - c;
    return b - 0.125 * slope * slope / bend;
}

// The largest of a run of point magnitudes in time, each refined by its neighbours; the first
// point only serves as the second's neighbour, the last is taken as it is (the next run refines it).
template <std::size_t N> double refinedRunPeak(const std::array<double, N>& points)
{
    double peak = points[N - 1];
    for (std::size_t k = 1; k + 1 < N; ++k)
    {
        const double refined = parabolaPeak(points[k - 1], points[k], points[k + 1]);
        if (refined > peak) peak = refined;
    }
    return peak;
}

struct FineTruePeakEstimator
{
    static constexpr int kPhases = 8;
    static constexpr int kPhaseTaps = 32;
    static constexpr int kTaps = kPhases * kPhaseTaps;
    static constexpr int kDelay = kPhaseTaps / 2; // samples from the newest input to the points
    // Frames the ring holds: one more than a sample's span, so that the block forms can still
    // estimate the sample before a block's first from it.
    static constexpr int kRingFrames = kPhaseTaps + 1;

    std::array<std::array<double, kPhaseTaps>, kPhases> phase{};
    // The same taps by age of the input, the phases side by side: byAge[8 j + p] = phase[p][j].
    std::array<double, kTaps> byAge{};
    std::array<float, kTaps> byAgeSingle{}; // rounded to floats, for the block form's bound
    // The largest sum of tap magnitudes of a phase, and of its taps outside the core
    // (ages kCoreBegin .. kCoreEnd - 1): the bounds of the block form's estimate.
    double tapSum = 0.0, tailSum = 0.0;
    static constexpr int kCoreBegin = 8, kCoreEnd = 24;
    // The last kRingFrames interleaved (left, right) frames, written twice (FirRing.h).
    std::array<double, 4 * kRingFrames> ring{};
    int pos = 0;
    // Each channel's last two points of the previous sample, magnitudes; valid only while
    // lastHeld (the block form leaves them unknown after a sample it did not estimate).
    std::array<double, 2> lastL{}, lastR{};
    bool lastHeld = true;

    FineTruePeakEstimator();
    void reset();
    // Linear true-peak estimate of the newest sample pair (the raw samples themselves do not enter):
    // the points from the previous sample's last to this one's last but one, each refined by its
    // neighbours, and this sample's last point as it is.
    double push(double left, double right);
    // count calls of push on interleaved (left, right) frames; peaks[i] receives push's estimate of
    // frame i wherever it may exceed threshold, and 0 where it provably does not (it is then at
    // most threshold). The estimates it gives are push's bits on every instruction-set level; with
    // threshold -infinity every frame is estimated.
    void pushBlockAbove(const double* frames, int count, double threshold, double* peaks);
    // pushBlockAbove estimating every frame.
    void pushBlock(const double* frames, int count, double* peaks);
};

} // namespace vdr

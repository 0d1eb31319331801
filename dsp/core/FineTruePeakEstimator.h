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

    std::array<std::array<double, kPhaseTaps>, kPhases> phase{};
    // Each channel's last 32 inputs, written twice so that they read as one run.
    std::array<double, 2 * kPhaseTaps> ringL{}, ringR{};
    int pos = 0;
    // Each channel's last two points of the previous sample, magnitudes.
    std::array<double, 2> lastL{}, lastR{};

    FineTruePeakEstimator();
    void reset();
    // Linear true-peak estimate of the newest sample pair (the raw samples themselves do not enter):
    // the points from the previous sample's last to this one's last but one, each refined by its
    // neighbours, and this sample's last point as it is.
    double push(double left, double right);
};

} // namespace vdr

#pragma once
// The band-limited signal at eight points per sample from the last Span samples, each point a sum
// of Span taps, and the peak between the points taken from the parabola through the three around
// it: the estimator of the finer true-peak detection (Span 32) and of the command's check of the
// file it wrote (Span 48). The frame-by-frame form is plain scalar code in one order; the block
// form gives its bits on every processor (PointRunKernels.cpp).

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

template <int Span> struct PointRunEstimator
{
    static constexpr int kPhases = 8;
    static constexpr int kPhaseTaps = Span;
    // Frames the ring holds: one more than a sample's span, so that the block form can still
    // estimate the sample before a block's first from it.
    static constexpr int kRingFrames = Span + 1;
    // The core ages, the 16 around the points, whose sums the block form's second bound takes.
    static constexpr int kCoreBegin = Span / 2 - 8, kCoreEnd = Span / 2 + 8;

    // phase[p][j]: point p's tap for the input j samples before the newest. Set by the owner,
    // which then calls prepareTaps.
    std::array<std::array<double, Span>, kPhases> phase{};
    // The same taps by age of the input, the phases side by side: byAge[8 j + p] = phase[p][j].
    std::array<double, kPhases * Span> byAge{};
    std::array<float, kPhases * Span> byAgeSingle{}; // rounded to floats, for the block form's bound
    // The largest sum of tap magnitudes of a point, and of its taps outside the core: the bounds of
    // the block form's estimate.
    double tapSum = 0.0, tailSum = 0.0;
    // The last kRingFrames interleaved (left, right) frames, written twice (FirRing.h).
    std::array<double, 4 * kRingFrames> ring{};
    int pos = 0;
    // Each channel's last two points of the previous sample, magnitudes; valid only while
    // lastHeld (the block form leaves them unknown after a sample it did not estimate).
    std::array<double, 2> lastL{}, lastR{};
    bool lastHeld = true;

    // byAge, byAgeSingle, tapSum and tailSum from phase.
    void prepareTaps();
    void reset();
    // Linear peak estimate of the newest sample pair (the raw samples themselves do not enter):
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

extern template struct PointRunEstimator<32>;
extern template struct PointRunEstimator<48>;

} // namespace vdr

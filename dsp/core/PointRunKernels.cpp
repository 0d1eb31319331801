// The point-run estimator's frame-by-frame form and its block form. The block form sums a
// frame's eight phases side by side, in SSE2 (the baseline on x86-64) or AVX lanes, every sum in
// push's order, so that its estimates are push's bits; and it estimates only the frames whose
// estimate may exceed its threshold, which two bounds tell: the tap magnitudes times the largest
// input of the span, then the core taps' sums plus the tail's magnitudes times that input.
#include "FirRing.h"
#include "PointRunEstimator.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef VDR_SIMD_X86
#include <immintrin.h>
#endif

namespace vdr
{

namespace
{
constexpr int kPhases = 8;
constexpr int kChunk = 256;

// y[p] (left) and y[8 + p] (right): phase p's sum over the inputs of ages jBegin .. jEnd - 1 of the
// frame at newest (interleaved), each from 0 in the order of age, as push sums them.
void phaseSumsScalar(const double* newest, const double* byAge, int jBegin, int jEnd, double* y)
{
    for (int p = 0; p < kPhases; ++p)
    {
        double yl = 0.0, yr = 0.0;
        for (int j = jBegin; j < jEnd; ++j)
        {
            yl += byAge[kPhases * j + p] * newest[-2 * j];
            yr += byAge[kPhases * j + p] * newest[-2 * j + 1];
        }
        y[p] = yl;
        y[kPhases + p] = yr;
    }
}

#ifdef VDR_SIMD_X86
// Two phases a register, four registers a channel.
void phaseSumsSse2(const double* newest, const double* byAge, int jBegin, int jEnd, double* y)
{
    __m128d l0 = _mm_setzero_pd(), l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
    for (int j = jBegin; j < jEnd; ++j)
    {
        const double* t = byAge + kPhases * j;
        const __m128d xl = _mm_set1_pd(newest[-2 * j]), xr = _mm_set1_pd(newest[-2 * j + 1]);
        const __m128d t0 = _mm_loadu_pd(t), t1 = _mm_loadu_pd(t + 2), t2 = _mm_loadu_pd(t + 4),
                      t3 = _mm_loadu_pd(t + 6);
        l0 = _mm_add_pd(l0, _mm_mul_pd(t0, xl));
        l1 = _mm_add_pd(l1, _mm_mul_pd(t1, xl));
        l2 = _mm_add_pd(l2, _mm_mul_pd(t2, xl));
        l3 = _mm_add_pd(l3, _mm_mul_pd(t3, xl));
        r0 = _mm_add_pd(r0, _mm_mul_pd(t0, xr));
        r1 = _mm_add_pd(r1, _mm_mul_pd(t1, xr));
        r2 = _mm_add_pd(r2, _mm_mul_pd(t2, xr));
        r3 = _mm_add_pd(r3, _mm_mul_pd(t3, xr));
    }
    _mm_storeu_pd(y, l0);
    _mm_storeu_pd(y + 2, l1);
    _mm_storeu_pd(y + 4, l2);
    _mm_storeu_pd(y + 6, l3);
    _mm_storeu_pd(y + 8, r0);
    _mm_storeu_pd(y + 10, r1);
    _mm_storeu_pd(y + 12, r2);
    _mm_storeu_pd(y + 14, r3);
}

// Four phases a register, two registers a channel.
VDR_SIMD_TARGET("avx")
void phaseSumsAvx(const double* newest, const double* byAge, int jBegin, int jEnd, double* y)
{
    __m256d l0 = _mm256_setzero_pd(), l1 = l0, r0 = l0, r1 = l0;
    for (int j = jBegin; j < jEnd; ++j)
    {
        const double* t = byAge + kPhases * j;
        const __m256d xl = _mm256_broadcast_sd(newest - 2 * j), xr = _mm256_broadcast_sd(newest - 2 * j + 1);
        const __m256d t0 = _mm256_loadu_pd(t), t1 = _mm256_loadu_pd(t + 4);
        l0 = _mm256_add_pd(l0, _mm256_mul_pd(t0, xl));
        l1 = _mm256_add_pd(l1, _mm256_mul_pd(t1, xl));
        r0 = _mm256_add_pd(r0, _mm256_mul_pd(t0, xr));
        r1 = _mm256_add_pd(r1, _mm256_mul_pd(t1, xr));
    }
    _mm256_storeu_pd(y, l0);
    _mm256_storeu_pd(y + 4, l1);
    _mm256_storeu_pd(y + 8, r0);
    _mm256_storeu_pd(y + 12, r1);
    _mm256_zeroupper();
}
#endif

void phaseSums(const double* newest, const double* byAge, int jBegin, int jEnd, double* y)
{
#ifdef VDR_SIMD_X86
    if (simd::atLeast(simd::Level::avx))
        phaseSumsAvx(newest, byAge, jBegin, jEnd, y);
    else
        phaseSumsSse2(newest, byAge, jBegin, jEnd, y);
#else
    phaseSumsScalar(newest, byAge, jBegin, jEnd, y);
#endif
}

// The largest magnitude of the core sums (ages CoreBegin .. CoreEnd - 1) of the frame's eight
// phases in both channels, in single precision from the inputs and taps rounded to floats. Only a
// bound is made of it (kSingleShare covers its roundings), so its sums may go in any order.
#ifndef VDR_SIMD_X86
template <int CoreBegin, int CoreEnd> double coreMagnitudeScalar(const float* newest, const float* byAge)
{
    float largest = 0.0f;
    for (int p = 0; p < kPhases; ++p)
    {
        float yl = 0.0f, yr = 0.0f;
        for (int j = CoreBegin; j < CoreEnd; ++j)
        {
            yl += byAge[kPhases * j + p] * newest[-2 * j];
            yr += byAge[kPhases * j + p] * newest[-2 * j + 1];
        }
        largest = std::max(largest, std::max(std::fabs(yl), std::fabs(yr)));
    }
    return static_cast<double>(largest);
}
#else
// Four phases a register, even and odd ages in separate sums.
template <int CoreBegin, int CoreEnd> double coreMagnitudeSse2(const float* newest, const float* byAge)
{
    __m128 l0 = _mm_setzero_ps(), l1 = l0, r0 = l0, r1 = l0, l2 = l0, l3 = l0, r2 = l0, r3 = l0;
    for (int j = CoreBegin; j < CoreEnd; j += 2)
    {
        const float* t = byAge + kPhases * j;
        const __m128 xl = _mm_set1_ps(newest[-2 * j]), xr = _mm_set1_ps(newest[-2 * j + 1]);
        const __m128 t0 = _mm_loadu_ps(t), t1 = _mm_loadu_ps(t + 4);
        l0 = _mm_add_ps(l0, _mm_mul_ps(t0, xl));
        l1 = _mm_add_ps(l1, _mm_mul_ps(t1, xl));
        r0 = _mm_add_ps(r0, _mm_mul_ps(t0, xr));
        r1 = _mm_add_ps(r1, _mm_mul_ps(t1, xr));
        const __m128 yl = _mm_set1_ps(newest[-2 * j - 2]), yr = _mm_set1_ps(newest[-2 * j - 1]);
        const __m128 u0 = _mm_loadu_ps(t + kPhases), u1 = _mm_loadu_ps(t + kPhases + 4);
        l2 = _mm_add_ps(l2, _mm_mul_ps(u0, yl));
        l3 = _mm_add_ps(l3, _mm_mul_ps(u1, yl));
        r2 = _mm_add_ps(r2, _mm_mul_ps(u0, yr));
        r3 = _mm_add_ps(r3, _mm_mul_ps(u1, yr));
    }
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 left =
        _mm_max_ps(_mm_andnot_ps(sign, _mm_add_ps(l0, l2)), _mm_andnot_ps(sign, _mm_add_ps(l1, l3)));
    const __m128 right =
        _mm_max_ps(_mm_andnot_ps(sign, _mm_add_ps(r0, r2)), _mm_andnot_ps(sign, _mm_add_ps(r1, r3)));
    __m128 largest = _mm_max_ps(left, right);
    largest = _mm_max_ps(largest, _mm_movehl_ps(largest, largest));
    largest = _mm_max_ss(largest, _mm_shuffle_ps(largest, largest, 1));
    return static_cast<double>(_mm_cvtss_f32(largest));
}

// Eight phases a register, even and odd ages in separate sums.
template <int CoreBegin, int CoreEnd>
VDR_SIMD_TARGET("avx")
double coreMagnitudeAvx(const float* newest, const float* byAge)
{
    __m256 l0 = _mm256_setzero_ps(), r0 = l0, l1 = l0, r1 = l0;
    for (int j = CoreBegin; j < CoreEnd; j += 2)
    {
        const float* t = byAge + kPhases * j;
        const __m256 t0 = _mm256_loadu_ps(t), t1 = _mm256_loadu_ps(t + kPhases);
        l0 = _mm256_add_ps(l0, _mm256_mul_ps(t0, _mm256_broadcast_ss(newest - 2 * j)));
        r0 = _mm256_add_ps(r0, _mm256_mul_ps(t0, _mm256_broadcast_ss(newest - 2 * j + 1)));
        l1 = _mm256_add_ps(l1, _mm256_mul_ps(t1, _mm256_broadcast_ss(newest - 2 * j - 2)));
        r1 = _mm256_add_ps(r1, _mm256_mul_ps(t1, _mm256_broadcast_ss(newest - 2 * j - 1)));
    }
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 both = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_add_ps(l0, l1)),
                                      _mm256_andnot_ps(sign, _mm256_add_ps(r0, r1)));
    __m128 largest = _mm_max_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
    largest = _mm_max_ps(largest, _mm_movehl_ps(largest, largest));
    largest = _mm_max_ss(largest, _mm_shuffle_ps(largest, largest, 1));
    const double result = static_cast<double>(_mm_cvtss_f32(largest));
    _mm256_zeroupper();
    return result;
}
#endif

template <int CoreBegin, int CoreEnd> double coreMagnitude(const float* newest, const float* byAge)
{
#ifdef VDR_SIMD_X86
    if (simd::atLeast(simd::Level::avx)) return coreMagnitudeAvx<CoreBegin, CoreEnd>(newest, byAge);
    return coreMagnitudeSse2<CoreBegin, CoreEnd>(newest, byAge);
#else
    return coreMagnitudeScalar<CoreBegin, CoreEnd>(newest, byAge);
#endif
}

// The estimate of a frame from the previous frame's last two points (last, per channel) and its
// own phase sums y; last takes this frame's.
double estimate(const double* y, std::array<double, 2>& lastL, std::array<double, 2>& lastR)
{
    std::array<double, kPhases + 2> pointsL{}, pointsR{};
    pointsL[0] = lastL[0];
    pointsL[1] = lastL[1];
    pointsR[0] = lastR[0];
    pointsR[1] = lastR[1];
    for (std::size_t p = 0; p < static_cast<std::size_t>(kPhases); ++p)
    {
        pointsL[p + 2] = std::fabs(y[p]);
        pointsR[p + 2] = std::fabs(y[kPhases + p]);
    }
    lastL = {pointsL[kPhases], pointsL[kPhases + 1]};
    lastR = {pointsR[kPhases], pointsR[kPhases + 1]};
    return std::max(refinedRunPeak(pointsL), refinedRunPeak(pointsR));
}

// A refined point is at most 9/8 of the largest of the three points it comes from (the vertex of
// a parabola that bends down through a, b, c with b the largest lies at most (b - min(a, c)) / 8
// above b); the rest covers every rounding of the sums and of the bounds themselves.
constexpr double kRefined = 1.125 * (1.0 + 1e-9);
constexpr double kUnderflow = 1e-290; // every product that lost bits below the normal range
// The core sums in single precision: the inputs', taps' and products' roundings and those of 16
// additions, each at most 2^-24 of the tap magnitudes times the largest input, and the inputs and
// products that lost bits below the normal range.
constexpr double kSingleShare = 4e-6;
constexpr double kSingleUnderflow = 1e-33;
constexpr double kSingleLimit = 1e30; // inputs whose core sums stay far from the float range's end
} // namespace

template <int Span> void PointRunEstimator<Span>::prepareTaps()
{
    tapSum = tailSum = 0.0;
    for (int p = 0; p < kPhases; ++p)
    {
        double sum = 0.0, tail = 0.0;
        for (int j = 0; j < Span; ++j)
        {
            const double tap = phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
            byAge[static_cast<std::size_t>(kPhases * j + p)] = tap;
            byAgeSingle[static_cast<std::size_t>(kPhases * j + p)] = static_cast<float>(tap);
            sum += std::fabs(tap);
            if (j < kCoreBegin || j >= kCoreEnd) tail += std::fabs(tap);
        }
        tapSum = std::max(tapSum, sum);
        tailSum = std::max(tailSum, tail);
    }
}

template <int Span> void PointRunEstimator<Span>::reset()
{
    ring.fill(0.0);
    lastL.fill(0.0);
    lastR.fill(0.0);
    lastHeld = true;
    pos = 0;
}

template <int Span> double PointRunEstimator<Span>::push(double left, double right)
{
    ring[2 * pos] = ring[2 * (pos + kRingFrames)] = left;
    ring[2 * pos + 1] = ring[2 * (pos + kRingFrames) + 1] = right;
    // The newest input sits at frame pos + kRingFrames, the one j samples older j frames before.
    const double* newest = ring.data() + 2 * (pos + kRingFrames);
    double y[2 * kPhases];
    if (!lastHeld)
    {
        // The previous frame's last two points, from the Span frames before this one.
        phaseSumsScalar(newest - 2, byAge.data(), 0, kPhaseTaps, y);
        lastL = {std::fabs(y[kPhases - 2]), std::fabs(y[kPhases - 1])};
        lastR = {std::fabs(y[2 * kPhases - 2]), std::fabs(y[2 * kPhases - 1])};
    }
    phaseSumsScalar(newest, byAge.data(), 0, kPhaseTaps, y);
    lastHeld = true;
    pos = pos + 1 == kRingFrames ? 0 : pos + 1;
    return estimate(y, lastL, lastR);
}

template <int Span> void PointRunEstimator<Span>::pushBlock(const double* frames, int count, double* peaks)
{
    pushBlockAbove(frames, count, -std::numeric_limits<double>::infinity(), peaks);
}

template <int Span>
void PointRunEstimator<Span>::pushBlockAbove(const double* frames, int count, double threshold, double* peaks)
{
    // Bounds are never negative: a threshold under 0 (or NaN) has every frame estimated.
    const bool bounded = threshold >= 0.0;
    constexpr int kHistory = kRingFrames - 1; // frames of the line before a chunk's first
    constexpr int kGroup = 4;
    constexpr int kGroupQuads = Span / kGroup; // quads after a group's first that its frames read
    alignas(32) double line[2 * (kHistory + kChunk)];
    // The larger magnitude of each line frame's two inputs (0 after the last), and its maxima
    // over four frames.
    double largest[kHistory + kChunk + 2 * kGroup];
    double quads[(kHistory + kChunk) / kGroup + 2];
    float single[2 * (kHistory + kChunk)]; // the line in single precision
    std::array<double, 2> heldL = lastL, heldR = lastR;
    bool held = lastHeld;
    double y[2 * kPhases];
    const auto estimateFrame = [&](const double* newest)
    {
        if (!held)
        {
            phaseSums(newest - 2, byAge.data(), 0, kPhaseTaps, y);
            heldL = {std::fabs(y[kPhases - 2]), std::fabs(y[kPhases - 1])};
            heldR = {std::fabs(y[2 * kPhases - 2]), std::fabs(y[2 * kPhases - 1])};
        }
        phaseSums(newest, byAge.data(), 0, kPhaseTaps, y);
        held = true;
        return estimate(y, heldL, heldR);
    };
    const double firstBound = kRefined * tapSum;
    fir::forEachChunk<kRingFrames, kChunk, 1>(
        ring.data(), pos, line, frames, count,
        [&](int start, int m)
        {
            double* const chunkPeaks = peaks + start;
            const double* const first = line + 2 * kHistory;
            const int lineFrames = kHistory + m;
            // Inputs beyond kSingleLimit (infinities and NaN among them) have every frame of the
            // chunk estimated: their single-precision sums could overflow.
            int beyond = 0;
            if (bounded)
                for (int f = 0; f < lineFrames; ++f)
                {
                    const double a = std::fabs(line[2 * f]), b = std::fabs(line[2 * f + 1]);
                    beyond |= static_cast<int>(!(a <= kSingleLimit)) | static_cast<int>(!(b <= kSingleLimit));
                    largest[f] = a > b ? a : b;
                }
            if (!bounded || beyond != 0)
            {
                for (int i = 0; i < m; ++i)
                    chunkPeaks[i] = estimateFrame(first + 2 * i);
                return;
            }
            const int quadCount = (lineFrames + kGroup - 1) / kGroup + 1;
            for (int f = lineFrames; f < kGroup * quadCount; ++f)
                largest[f] = 0.0;
            for (int q = 0; q < quadCount; ++q)
            {
                const double* f = largest + kGroup * q;
                quads[q] = std::max(std::max(f[0], f[1]), std::max(f[2], f[3]));
            }
            for (int k = 0; k < 2 * lineFrames; ++k)
                single[k] = static_cast<float>(line[k]);

            // Chunk frame i's span is line frames i + 1 .. i + Span, the previous frame's i .. i + Span
            // - 1. A group of four frames from i = 4 g reads line frames 4 g .. 4 g + Span + 3: quads
            // g .. g + Span / 4.
            int boundFrame = -2, exactFrame = held ? -1 : -2;
            double frameBound = 0.0;
            for (int i0 = 0; i0 < m; i0 += kGroup)
            {
                const int n = std::min(kGroup, m - i0);
                const double* q = quads + i0 / kGroup;
                double group = q[0];
                for (int k = 1; k <= kGroupQuads; ++k)
                    group = std::max(group, q[k]);
                for (int r = 0; r < n; ++r)
                    chunkPeaks[i0 + r] = 0.0;
                if (firstBound * group + kUnderflow <= threshold) continue;

                // window[s]: the largest input of the Span line frames from i0 + s (s = 0 .. 4): the
                // Span - 4 from i0 + 4 that all share, the rest of the first quad and of the one after.
                double shared = q[1];
                for (int k = 2; k < kGroupQuads; ++k)
                    shared = std::max(shared, q[k]);
                const double* head = largest + i0;
                const double* tail = largest + i0 + kPhaseTaps;
                double window[kGroup + 1];
                double before = 0.0, after = 0.0;
                for (int s = kGroup; s >= 0; --s)
                {
                    if (s < kGroup) before = std::max(before, head[s]);
                    window[s] = std::max(shared, before);
                }
                for (int s = 1; s <= kGroup; ++s)
                {
                    after = std::max(after, tail[s - 1]);
                    window[s] = std::max(window[s], after);
                }
                for (int r = 0; r < n; ++r)
                {
                    const int i = i0 + r;
                    if (firstBound * std::max(window[r], window[r + 1]) + kUnderflow <= threshold) continue;
                    // The bound of frame i's points from its core sums, and that of the frame before
                    // it (the tap magnitudes times its largest input unless it had a core bound too).
                    const double input = window[r + 1];
                    const double previousBound = boundFrame == i - 1 ? frameBound : tapSum * window[r];
                    frameBound =
                        coreMagnitude<kCoreBegin, kCoreEnd>(single + 2 * (kHistory + i), byAgeSingle.data()) +
                        (tailSum + kSingleShare * tapSum) * input + kSingleUnderflow;
                    boundFrame = i;
                    if (kRefined * std::max(previousBound, frameBound) + kUnderflow <= threshold) continue;
                    held = exactFrame == i - 1;
                    chunkPeaks[i] = estimateFrame(first + 2 * i);
                    exactFrame = i;
                }
            }
            held = exactFrame == m - 1;
        });
    lastL = heldL;
    lastR = heldR;
    lastHeld = held;
}

template struct PointRunEstimator<32>;
template struct PointRunEstimator<48>;

} // namespace vdr

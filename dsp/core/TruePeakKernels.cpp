// The true-peak estimator's frame-by-frame form and its block forms: SSE2 (the baseline on
// x86-64), AVX and AVX-512 lanes, every phase sum in the frame-by-frame order, so every form
// gives the same estimates.
#include "FirRing.h"
#include "LanePair.h"
#include "Simd.h"
#include "TruePeakEstimator.h"

#include <algorithm>
#include <cmath>

#ifdef VDR_SIMD_X86
#include <immintrin.h>
#endif

namespace vdr
{

using simd::kBlockChunk;
using simd::Pair;

double TruePeakEstimator::push(double left, double right)
{
    ring[2 * pos] = left;
    ring[2 * pos + 1] = right;
    ring[2 * (pos + kPhaseTaps)] = left;
    ring[2 * (pos + kPhaseTaps) + 1] = right;
    const double* newest = ring.data() + 2 * (pos + kPhaseTaps);
    double peak = 0.0;
    for (int p = 0; p < kPhases; ++p)
    {
        const auto& taps = phase[static_cast<std::size_t>(p)];
        Pair y;
        for (int j = 0; j < kPhaseTaps; ++j)
            y.addProduct(taps[static_cast<std::size_t>(j)], newest - 2 * j);
        peak = std::max(peak, std::max(std::fabs(y.left()), std::fabs(y.right())));
    }
    pos = pos + 1 == kPhaseTaps ? 0 : pos + 1;
    return peak;
}

namespace
{
// The peak of one frame from its four phase outputs per channel, in push's order of comparison.
inline double framePeak(const double* y) // y: phase p left at 2 p, right at 2 p + 1
{
    double peak = 0.0;
    for (int p = 0; p < TruePeakEstimator::kPhases; ++p)
        peak = std::max(peak, std::max(std::fabs(y[2 * p]), std::fabs(y[2 * p + 1])));
    return peak;
}

#ifdef VDR_SIMD_X86
// The largest estimate of four frames, x pointing at the first one's line frame: one eight-lane
// register per phase holds the four frames, every phase sum in push's order. For finite input
// only, where the largest value is the same whatever the order of comparison.
// (GCC 12 takes the undefined first operand inside _mm512_max_pd for an uninitialised read.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VDR_SIMD_TARGET("avx512f")
double truePeakGroupMaxAvx512(const double* x, const double* taps)
{
    constexpr int kPhaseTaps = TruePeakEstimator::kPhaseTaps;
    __m512d y0 = _mm512_setzero_pd(), y1 = y0, y2 = y0, y3 = y0;
    for (int j = 0; j < kPhaseTaps; ++j)
    {
        const __m512d v = _mm512_loadu_pd(x - 2 * j);
        y0 = _mm512_add_pd(y0, _mm512_mul_pd(_mm512_set1_pd(taps[j]), v));
        y1 = _mm512_add_pd(y1, _mm512_mul_pd(_mm512_set1_pd(taps[kPhaseTaps + j]), v));
        y2 = _mm512_add_pd(y2, _mm512_mul_pd(_mm512_set1_pd(taps[2 * kPhaseTaps + j]), v));
        y3 = _mm512_add_pd(y3, _mm512_mul_pd(_mm512_set1_pd(taps[3 * kPhaseTaps + j]), v));
    }
    const __m512d largest = _mm512_max_pd(_mm512_max_pd(_mm512_abs_pd(y0), _mm512_abs_pd(y1)),
                                          _mm512_max_pd(_mm512_abs_pd(y2), _mm512_abs_pd(y3)));
    return _mm512_reduce_max_pd(largest);
}
#pragma GCC diagnostic pop

// Frames 0 .. 4 groups - 1 of pushBlock, x pointing at the line's frame kHistory: four frames per
// group, two per register, every phase sum in push's order.
VDR_SIMD_TARGET("avx")
void truePeakGroupsAvx(const double* x, const double* taps, double* peaks, int groups)
{
    constexpr int kPhaseTaps = TruePeakEstimator::kPhaseTaps;
    for (int g = 0; g < groups; ++g, x += 8, peaks += 4)
    {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0; // frames 0, 1
        __m256d c0 = a0, c1 = a0, c2 = a0, c3 = a0;                  // frames 2, 3
        for (int j = 0; j < kPhaseTaps; ++j)
        {
            const __m256d x01 = _mm256_loadu_pd(x - 2 * j);
            const __m256d x23 = _mm256_loadu_pd(x - 2 * j + 4);
            const __m256d t0 = _mm256_broadcast_sd(taps + j);
            const __m256d t1 = _mm256_broadcast_sd(taps + kPhaseTaps + j);
            const __m256d t2 = _mm256_broadcast_sd(taps + 2 * kPhaseTaps + j);
            const __m256d t3 = _mm256_broadcast_sd(taps + 3 * kPhaseTaps + j);
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(t0, x01));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(t1, x01));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(t2, x01));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(t3, x01));
            c0 = _mm256_add_pd(c0, _mm256_mul_pd(t0, x23));
            c1 = _mm256_add_pd(c1, _mm256_mul_pd(t1, x23));
            c2 = _mm256_add_pd(c2, _mm256_mul_pd(t2, x23));
            c3 = _mm256_add_pd(c3, _mm256_mul_pd(t3, x23));
        }
        alignas(32) double y[4][8]; // per frame: phase p left, right
        const __m256d first[4] = {a0, a1, a2, a3};
        const __m256d second[4] = {c0, c1, c2, c3};
        for (int p = 0; p < 4; ++p)
        {
            alignas(32) double v[4];
            _mm256_store_pd(v, first[p]);
            y[0][2 * p] = v[0];
            y[0][2 * p + 1] = v[1];
            y[1][2 * p] = v[2];
            y[1][2 * p + 1] = v[3];
            _mm256_store_pd(v, second[p]);
            y[2][2 * p] = v[0];
            y[2][2 * p + 1] = v[1];
            y[3][2 * p] = v[2];
            y[3][2 * p + 1] = v[3];
        }
        for (int f = 0; f < 4; ++f)
            peaks[f] = framePeak(y[f]);
    }
    _mm256_zeroupper();
}
#endif
} // namespace

void TruePeakEstimator::pushBlock(const double* frames, int count, double* peaks)
{
    constexpr int kHistory = kPhaseTaps - 1;
    alignas(32) double line[2 * (kHistory + kBlockChunk)];
    alignas(32) double taps[kPhases * kPhaseTaps];
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            taps[p * kPhaseTaps + j] = phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
    fir::forEachChunk<kPhaseTaps, kBlockChunk, 1>(
        ring.data(), pos, line, frames, count,
        [&](int start, int m)
        {
            double* const chunkPeaks = peaks + start;

            int i = 0;
#ifdef VDR_SIMD_X86
            if (simd::atLeast(simd::Level::avx))
            {
                truePeakGroupsAvx(line + 2 * kHistory, taps, chunkPeaks, m / 4);
                i = m / 4 * 4;
            }
#endif
            for (; i < m; ++i)
            {
                const double* x = line + 2 * (kHistory + i);
                double y[2 * kPhases];
                for (int p = 0; p < kPhases; ++p)
                {
                    Pair sum;
                    for (int j = 0; j < kPhaseTaps; ++j)
                        sum.addProduct(taps[p * kPhaseTaps + j], x - 2 * j);
                    y[2 * p] = sum.left();
                    y[2 * p + 1] = sum.right();
                }
                chunkPeaks[i] = framePeak(y);
            }
        });
}

double TruePeakEstimator::pushBlockMax(const float* left, const float* right, int count, double peak)
{
    constexpr int kHistory = kPhaseTaps - 1;
    constexpr int kGroup = 4;
    constexpr int kChunk = 256;
    // Every phase output is a sum of 12 products, so its magnitude is at most the largest tap
    // magnitude sum times the largest input magnitude of its 12 frames, plus a rounding error of
    // far less than this margin. A group of frames whose bound stays under the peak so far cannot
    // raise it and is not estimated: the fold gives the same value either way.
    constexpr double kMargin = 1.0 + 1e-9;
#ifdef VDR_SIMD_X86
    const bool avx = simd::atLeast(simd::Level::avx), avx512 = simd::atLeast(simd::Level::avx512);
#endif
    double tapSum = 0.0;
    for (const auto& taps : phase)
    {
        double sum = 0.0;
        for (const double t : taps)
            sum += std::fabs(t);
        tapSum = std::max(tapSum, sum);
    }
    alignas(32) double line[2 * (kHistory + kChunk)];
    alignas(32) double taps[kPhases * kPhaseTaps];
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            taps[p * kPhaseTaps + j] = phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
    // max(|L|, |R|) per line frame, one more 0 after the last, and its maxima over four frames.
    double frameMagnitude[kHistory + kChunk + 4];
    double quadMagnitude[(kHistory + kChunk + 4) / 4];
    double peaks[kGroup];
    const auto fill = [left, right](double* fresh, int start, int m)
    {
        for (int i = 0; i < m; ++i)
        {
            fresh[2 * i] = left[start + i];
            fresh[2 * i + 1] = right[start + i];
        }
    };
    fir::forEachChunk<kPhaseTaps, kChunk, 1>(
        ring.data(), pos, line, count, fill,
        [&](int, int m)
        {
            const int lineFrames = kHistory + m;
            bool finite = true;
            for (int f = 0; f < lineFrames; ++f)
            {
                const double a = std::fabs(line[2 * f]), b = std::fabs(line[2 * f + 1]);
                finite = finite && std::isfinite(a) && std::isfinite(b);
                frameMagnitude[f] = a > b ? a : b;
            }
            for (int f = lineFrames; f < lineFrames + 4; ++f)
                frameMagnitude[f] = 0.0;
            for (int q = 0; 4 * q < lineFrames; ++q)
            {
                const double* f = frameMagnitude + 4 * q;
                quadMagnitude[q] = std::max(std::max(f[0], f[1]), std::max(f[2], f[3]));
            }

            for (int i = 0; i < m; i += kGroup)
            {
                const int n = m - i < kGroup ? m - i : kGroup;
                if (finite)
                {
                    // Frames i .. i + n - 1 read line frames i .. i + n - 1 + kHistory; a full group
                    // takes its bound from the four quads from frame i (one frame more, which only
                    // loosens it).
                    double largest = 0.0;
                    if (n == kGroup)
                    {
                        const double* q = quadMagnitude + i / 4;
                        largest = std::max(std::max(q[0], q[1]), std::max(q[2], q[3]));
                    }
                    else
                        for (int f = i; f < i + n + kHistory; ++f)
                            largest = frameMagnitude[f] > largest ? frameMagnitude[f] : largest;
                    if (tapSum * largest * kMargin < peak) continue;
                }
                const double* x = line + 2 * (kHistory + i);
                int k = 0;
#ifdef VDR_SIMD_X86
                if (n == kGroup && finite && avx512)
                {
                    peak = std::max(peak, truePeakGroupMaxAvx512(x, taps));
                    continue;
                }
                if (n == kGroup && avx)
                {
                    truePeakGroupsAvx(x, taps, peaks, 1);
                    k = kGroup;
                }
#endif
                for (; k < n; ++k)
                {
                    double y[2 * kPhases];
                    for (int p = 0; p < kPhases; ++p)
                    {
                        Pair sum;
                        for (int j = 0; j < kPhaseTaps; ++j)
                            sum.addProduct(taps[p * kPhaseTaps + j], x + 2 * k - 2 * j);
                        y[2 * p] = sum.left();
                        y[2 * p + 1] = sum.right();
                    }
                    peaks[k] = framePeak(y);
                }
                for (k = 0; k < n; ++k)
                    peak = std::max(peak, peaks[k]);
            }
        });
    return peak;
}

} // namespace vdr

// The song analyser's per-frame statistics: the first pass's SSE2 loops (the baseline on x86-64)
// beside their scalar forms, and the whole loop built once more for AVX, chosen per block.
#include "MeterRuns.h"
#include "Simd.h"
#include "SongAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef VDR_SIMD_X86
#include <emmintrin.h>
#endif

namespace vdr
{

namespace
{
// A NaN or infinity from a damaged file would poison every filter state and list for good; it
// counts as silence, as in the loudness meter.
float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

typedef double Pair __attribute__((vector_size(16)));

// mono[k] = (left[k] + right[k]) * 0.5f with non-finite samples as 0, four lanes at a time.
inline void monoSpan(const float* left, const float* right, int count, float* mono)
{
    int k = 0;
#ifdef VDR_SIMD_X86
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), largest = _mm_set1_epi32(0x7f7fffff);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; k + 4 <= count; k += 4)
    {
        const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + k));
        const __m128 l =
            _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(lb, magnitude), largest), lb));
        const __m128 r =
            _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(rb, magnitude), largest), rb));
        _mm_storeu_ps(mono + k, _mm_mul_ps(_mm_add_ps(l, r), half));
    }
#endif
    for (; k < count; ++k)
        mono[k] = (finiteOrZero(left[k]) + finiteOrZero(right[k])) * 0.5f;
}

// The first pass of runStatistics over count frames: samples (left, right interleaved, non-finite
// as 0), squares (l^2 + r^2) / 2 and midSide (l + r) / 2, (l - r) / 2, with the scalar operations
// lane by lane: the same bits.
inline void prepareChunk(const float* left, const float* right, int count, double* samples, double* squares,
                         Pair* midSide)
{
    int i = 0;
#ifdef VDR_SIMD_X86
    // Finite when the magnitude's bits do not exceed FLT_MAX's: NaN and infinity become +0.
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), largest = _mm_set1_epi32(0x7f7fffff);
    const __m128d half = _mm_set1_pd(0.5), two = _mm_set1_pd(2.0);
    for (; i + 4 <= count; i += 4)
    {
        const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        const __m128 lf =
            _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(lb, magnitude), largest), lb));
        const __m128 rf =
            _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(rb, magnitude), largest), rb));
        for (int h = 0; h < 2; ++h)
        {
            const __m128d l = _mm_cvtps_pd(h == 0 ? lf : _mm_movehl_ps(lf, lf)); // frames i + 2h, i + 2h + 1
            const __m128d r = _mm_cvtps_pd(h == 0 ? rf : _mm_movehl_ps(rf, rf));
            const int f = i + 2 * h;
            _mm_storeu_pd(squares + f, _mm_div_pd(_mm_add_pd(_mm_mul_pd(l, l), _mm_mul_pd(r, r)), two));
            _mm_storeu_pd(samples + 2 * f, _mm_unpacklo_pd(l, r));
            _mm_storeu_pd(samples + 2 * f + 2, _mm_unpackhi_pd(l, r));
            const __m128d mid = _mm_mul_pd(_mm_add_pd(l, r), half);
            const __m128d side = _mm_mul_pd(_mm_add_pd(l, _mm_xor_pd(r, _mm_set1_pd(-0.0))), half);
            _mm_storeu_pd(reinterpret_cast<double*>(midSide + f), _mm_unpacklo_pd(mid, side));
            _mm_storeu_pd(reinterpret_cast<double*>(midSide + f + 1), _mm_unpackhi_pd(mid, side));
        }
    }
#endif
    for (; i < count; ++i)
    {
        const double l = finiteOrZero(left[i]);
        const double r = finiteOrZero(right[i]);
        samples[2 * i] = l;
        samples[2 * i + 1] = r;
        squares[i] = (l * l + r * r) / 2.0;
        midSide[i] = (Pair{l, l} + Pair{r, -r}) * Pair{0.5, 0.5};
    }
}

// The running maxima over count interleaved frames: peak of max(|l|, |r|), maxPositive of
// max(l, r), maxNegative of -min(l, r). Maxima are exact, so lanes may take the frames in any
// order; a lane keeps its value on ties, so no zero changes its sign.
inline void windowMaxima(const double* samples, int count, double& peak, double& maxPositive,
                         double& maxNegative)
{
    // max(x, acc) is x > acc ? x : acc, the scalar std::max(acc, x).
    const auto maxOf = [](Pair x, Pair acc) { return x > acc ? x : acc; };
    const auto magnitude = [](Pair x) { return x < 0.0 ? -x : x; };
    // Four sets of lanes, so that the maxima's chains of dependent operations overlap.
    constexpr int kSets = 4;
    Pair p[kSets], positive[kSets], negative[kSets];
    for (int k = 0; k < kSets; ++k)
    {
        p[k] = Pair{peak, peak};
        positive[k] = Pair{maxPositive, maxPositive};
        negative[k] = Pair{maxNegative, maxNegative};
    }
    const auto take = [&](int frame, int set)
    {
        Pair x;
        std::memcpy(&x, samples + 2 * frame, sizeof x);
        p[set] = maxOf(magnitude(x), p[set]);
        positive[set] = maxOf(x, positive[set]);
        negative[set] = maxOf(-x, negative[set]);
    };
    int i = 0;
    for (; i + kSets <= count; i += kSets)
        for (int k = 0; k < kSets; ++k)
            take(i + k, k);
    for (; i < count; ++i)
        take(i, 0);
    for (int k = 1; k < kSets; ++k)
    {
        p[0] = maxOf(p[k], p[0]);
        positive[0] = maxOf(positive[k], positive[0]);
        negative[0] = maxOf(negative[k], negative[0]);
    }
    peak = std::max(p[0][0], p[0][1]);
    maxPositive = std::max(positive[0][0], positive[0][1]);
    maxNegative = std::max(negative[0][0], negative[0][1]);
}
} // namespace

void SongAnalyzer::processWith(const float* left, const float* right, int numFrames, LoudnessMeter* alongside)
{
    if (withSpectrum)
    {
        for (int i = 0; i < numFrames;)
        {
            const int span = std::min(numFrames - i, kFftSize - ringFill);
            monoSpan(left + i, right + i, span, monoRing.data() + ringFill);
            i += span;
            ringFill += span;
            if (ringFill < kFftSize) continue;
            // Only every other fill is analysed, so the frames are consecutive, not overlapping.
            if (ringFills % 2 == 0) analyseFrame();
            ++ringFills;
            std::memmove(monoRing.data(), monoRing.data() + ringHop,
                         sizeof(float) * static_cast<std::size_t>(kFftSize - ringHop));
            ringFill = kFftSize - ringHop;
        }
    }

    const bool avx = simd::atLeast(simd::Level::avx);
    if (alongside == nullptr && avx)
        runStatisticsAvx(left, right, numFrames);
    else if (alongside == nullptr)
        runStatistics(left, right, numFrames, LoudnessMeter::Run(meter));
    else if (avx)
        runStatisticsAvx(left, right, numFrames, *alongside);
    else
        runStatistics(left, right, numFrames, LoudnessMeter::PairRun(meter, *alongside));
    samplesSeen += static_cast<uint64_t>(numFrames);
}

// The same loops built for AVX, where the paired meters' four lanes are one register and the
// first pass's four-lane vectors are one instruction each.
VDR_SIMD_TARGET("avx")
__attribute__((flatten)) void SongAnalyzer::runStatisticsAvx(const float* left, const float* right,
                                                             int numFrames)
{
    runStatistics(left, right, numFrames, LoudnessMeter::Run(meter));
}

VDR_SIMD_TARGET("avx")
__attribute__((flatten)) void SongAnalyzer::runStatisticsAvx(const float* left, const float* right,
                                                             int numFrames, LoudnessMeter& alongside)
{
    runStatistics(left, right, numFrames, LoudnessMeter::PairRun(meter, alongside));
}

template <typename Meters>
void SongAnalyzer::runStatistics(const float* left, const float* right, int numFrames, Meters meters)
{
    // Two passes over chunks of the block. The first holds what needs no order: the finite samples
    // as doubles, the mean squares, mid and side, and each window's maxima (a maximum is exact,
    // so its order does not matter). The second runs what is serial, each sum in frame order: the
    // meters, whose filters are chains of dependent operations that leave the processor mostly
    // idle, and beside them the window sum and the filter pairs. The running statistics live in
    // locals for the loop (written back before a window closes and at the end): as members they
    // went through memory on every sample.
    constexpr int kChunk = 256;
    alignas(16) double samples[2 * kChunk]; // finite left, right
    alignas(16) Pair midSide[kChunk];
    double squares[kChunk]; // (l^2 + r^2) / 2

    double peak = windowPeak, maxPositive = windowMaxPositive, maxNegative = windowMaxNegative;
    double sumSquares = windowSumSquares;
    int32_t fill = windowFill;
    // Mid and side through the width low-passes side by side, each lane with its scalar
    // operations; the 120-Hz low-pass and the 2-kHz high-pass cascades as scalars (as a pair
    // they needed a shuffle at every step of their chains).
    const Pair widthPole = {widthCoef, widthCoef}, widthGain = {1.0 - widthCoef, 1.0 - widthCoef};
    const double lowPole = lowCoef, lowGain = 1.0 - lowCoef, highPole = highCoef, highGain = 1.0 - highCoef;
    Pair width = {widthLowpass[0], widthLowpass[1]}; // mid, side low-passed
    Pair widthE = {widthEnergy[0], widthEnergy[1]};  // mid, side energies above
    double low0 = lowState[0], low1 = lowState[1], high0 = highState[0], high1 = highState[1];
    double lowTotal = lowSum, highTotal = highSum; // band energies
    // The running window statistics back into the members.
    const auto storeWindow = [&]
    {
        windowPeak = peak;
        windowMaxPositive = maxPositive;
        windowMaxNegative = maxNegative;
        windowSumSquares = sumSquares;
        lowSum = lowTotal;
        highSum = highTotal;
        windowFill = fill;
    };
    for (int chunkStart = 0; chunkStart < numFrames; chunkStart += kChunk)
    {
        const int chunk = std::min(kChunk, numFrames - chunkStart);
        prepareChunk(left + chunkStart, right + chunkStart, chunk, samples, squares, midSide);
        for (int begin = 0; begin < chunk;)
        {
            // The frames up to the end of the chunk or of the current window.
            const int end = std::min(chunk, begin + (windowLength - fill));
            windowMaxima(samples + 2 * begin, end - begin, peak, maxPositive, maxNegative);
            for (int i = begin; i < end; ++i)
            {
                meters.pushFinite(samples[2 * i], samples[2 * i + 1]);
                sumSquares += squares[i];

                const Pair ms = midSide[i]; // mid, side
                const Pair above = ms - width;
                widthE += above * above;
                width = widthPole * width + widthGain * ms;

                const double mid = ms[0];
                low0 = lowPole * low0 + lowGain * mid;
                high0 = highPole * high0 + highGain * mid;
                const double d1 = mid - high0;
                low1 = lowPole * low1 + lowGain * low0;
                high1 = highPole * high1 + highGain * d1;
                const double highOut = d1 - high1;
                lowTotal += low1 * low1;
                highTotal += highOut * highOut;
            }
            fill += end - begin;
            begin = end;
            if (fill == windowLength)
            {
                storeWindow();
                closeWindow();
                peak = windowPeak;
                maxPositive = windowMaxPositive;
                maxNegative = windowMaxNegative;
                sumSquares = windowSumSquares;
                lowTotal = lowSum;
                highTotal = highSum;
                fill = windowFill;
            }
        }
    }
    widthLowpass = {width[0], width[1]};
    widthEnergy = {widthE[0], widthE[1]};
    lowState = {low0, low1};
    highState = {high0, high1};
    storeWindow();
    meters.store();
}

} // namespace vdr

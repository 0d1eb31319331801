#include "SongAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Common.h"
#include "Fft.h"
#include "Filters.h"
#include "Maths.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kSoundingPeak = 1e-6;       // a window above this peak counts as sound
constexpr double kLevelFloor = 1e-14;        // inside the window-level logarithms
constexpr double kValidLufs = -69.0;
constexpr std::size_t kMinSoundingWindows = 100;
constexpr int kSectionWindows = 2000;        // 20 s of 10-ms windows
constexpr int kRangeWindows = 300;           // 3-s loudness-range level
constexpr int kRangeStep = 100;              // one level per second
constexpr std::size_t kMinSpectrumFrames = 8;

// FFT bins lo..hi of the octave around centreHz; hi < lo when no bin lies in it.
struct BinRange
{
    int lo, hi;
    bool empty() const { return hi < lo; }
};

BinRange bandBins(double centreHz, double fs)
{
    const double binHz = fs / SongAnalyzer::kFftSize;
    const int lo = std::max(1, static_cast<int>(std::floor(centreHz / kSqrt2 / binHz)));
    const int hi = static_cast<int>(std::min<double>(SongAnalyzer::kHop - 1, std::ceil(centreHz * kSqrt2 / binHz)));
    return {lo, hi};
}

// A NaN or infinity from a damaged file would poison every filter state and list for good; it
// counts as silence, as in the loudness meter.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

bool hasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

double levelDb(double sum, int32_t length) { return 10.0 * expmath::decimalLog(sum / length + kLevelFloor); }
double power(double db) { return expmath::powerOfTen(db / 10.0); }
double peakDb(double linear, double floor) { return 20.0 * expmath::decimalLog(std::max(linear, floor)); }

// Start of the loudest run of `length` entries, the earliest of equal ones. Each candidate is
// summed on its own in ascending order, so runs with the same content give the same sum bit for
// bit and a tie cannot be broken by rounding residue of a running sum. Eight candidates are
// summed side by side to keep the cost down on long songs.
std::size_t loudestStart(const std::vector<double>& p, std::size_t length, double& bestSum)
{
    constexpr std::size_t kLanes = 8;
    const std::size_t starts = p.size() - length + 1;
    std::size_t best = 0;
    bestSum = -1.0;
    for (std::size_t s = 0; s < starts; s += kLanes)
    {
        const std::size_t lanes = std::min(kLanes, starts - s);
        double sums[kLanes] = {};
        if (lanes == kLanes)
        {
            for (std::size_t j = 0; j < length; ++j)
                for (std::size_t k = 0; k < kLanes; ++k) sums[k] += p[s + k + j];
        }
        else
        {
            for (std::size_t k = 0; k < lanes; ++k)
                for (std::size_t j = 0; j < length; ++j) sums[k] += p[s + k + j];
        }
        for (std::size_t k = 0; k < lanes; ++k)
        {
            if (sums[k] > bestSum)
            {
                bestSum = sums[k];
                best = s + k;
            }
        }
    }
    return best;
}
typedef double Pair __attribute__((vector_size(16)));

// mono[k] = (left[k] + right[k]) * 0.5f with non-finite samples as 0, four lanes at a time.
inline void monoSpan(const float* left, const float* right, int count, float* mono)
{
    int k = 0;
#if defined(__SSE2__)
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), largest = _mm_set1_epi32(0x7f7fffff);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; k + 4 <= count; k += 4)
    {
        const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + k));
        const __m128 l = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(lb, magnitude), largest), lb));
        const __m128 r = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(rb, magnitude), largest), rb));
        _mm_storeu_ps(mono + k, _mm_mul_ps(_mm_add_ps(l, r), half));
    }
#endif
    for (; k < count; ++k) mono[k] = (finiteOrZero(left[k]) + finiteOrZero(right[k])) * 0.5f;
}

// The first pass of runStatistics over count frames: samples (left, right interleaved, non-finite
// as 0), squares (l^2 + r^2) / 2 and midSide (l + r) / 2, (l - r) / 2, with the scalar operations
// lane by lane: the same bits.
inline void prepareChunk(const float* left, const float* right, int count, double* samples, double* squares,
                         Pair* midSide)
{
    int i = 0;
#if defined(__SSE2__)
    // Finite when the magnitude's bits do not exceed FLT_MAX's: NaN and infinity become +0.
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff), largest = _mm_set1_epi32(0x7f7fffff);
    const __m128d half = _mm_set1_pd(0.5), two = _mm_set1_pd(2.0);
    for (; i + 4 <= count; i += 4)
    {
        const __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
        const __m128 lf = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(lb, magnitude), largest), lb));
        const __m128 rf = _mm_castsi128_ps(_mm_andnot_si128(_mm_cmpgt_epi32(_mm_and_si128(rb, magnitude), largest), rb));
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
inline void windowMaxima(const double* samples, int count, double& peak, double& maxPositive, double& maxNegative)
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
    const auto take = [&](int frame, int set) {
        Pair x;
        std::memcpy(&x, samples + 2 * frame, sizeof x);
        p[set] = maxOf(magnitude(x), p[set]);
        positive[set] = maxOf(x, positive[set]);
        negative[set] = maxOf(-x, negative[set]);
    };
    int i = 0;
    for (; i + kSets <= count; i += kSets)
        for (int k = 0; k < kSets; ++k) take(i + k, k);
    for (; i < count; ++i) take(i, 0);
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

SongAnalyzer::SongAnalyzer(double rate, bool spectrum)
    : sampleRate(rate),
      spectrumSampleRate(rate),
      monoRing(kFftSize, 0.0f),
      hannWindow(kFftSize),
      withSpectrum(spectrum),
      windowLength(static_cast<int32_t>(std::max<long long>(1, nearest(0.01 * rate)))),
      widthCoef(cornerPole(150.0, rate)),
      lowCoef(cornerPole(120.0, rate)),
      highCoef(cornerPole(2000.0, rate))
{
    meter.reset(sampleRate);
    if (withSpectrum)
    {
        fft.emplace(kFftSize);
        fftInput.resize(kFftSize);
        fftBins.resize(kFftSize / 2 + 1);
    }
    for (int i = 0; i < kFftSize; ++i)
        hannWindow[static_cast<std::size_t>(i)] = 0.5 * (1.0 - expmath::cosine(2.0 * kPi * i / (kFftSize - 1)));
}

void SongAnalyzer::process(const float* left, const float* right, int numFrames)
{
    processWith(left, right, numFrames, nullptr);
}

void SongAnalyzer::process(const float* left, const float* right, int numFrames, LoudnessMeter& alongside)
{
    processWith(left, right, numFrames, &alongside);
}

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

    if (alongside == nullptr && hasAvx())
        runStatisticsAvx(left, right, numFrames);
    else if (alongside == nullptr)
        runStatistics(left, right, numFrames, LoudnessMeter::Run(meter));
    else if (hasAvx())
        runStatisticsAvx(left, right, numFrames, *alongside);
    else
        runStatistics(left, right, numFrames, LoudnessMeter::PairRun(meter, *alongside));
    samplesSeen += static_cast<uint64_t>(numFrames);
}

// The same loops built for AVX, where the paired meters' four lanes are one register and the
// first pass's four-lane vectors are one instruction each.
__attribute__((target("avx"), flatten)) void SongAnalyzer::runStatisticsAvx(const float* left, const float* right,
                                                                             int numFrames)
{
    runStatistics(left, right, numFrames, LoudnessMeter::Run(meter));
}

__attribute__((target("avx"), flatten)) void SongAnalyzer::runStatisticsAvx(const float* left, const float* right,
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
    double squares[kChunk];                 // (l^2 + r^2) / 2

    double peak = windowPeak, maxPositive = windowMaxPositive, maxNegative = windowMaxNegative;
    double sumSquares = windowSumSquares;
    int32_t fill = windowFill;
    // Mid and side through the width low-passes side by side, each lane with its scalar
    // operations; the 120-Hz low-pass and the 2-kHz high-pass cascades as scalars (as a pair
    // they needed a shuffle at every step of their chains).
    const Pair widthPole = {widthCoef, widthCoef}, widthGain = {1.0 - widthCoef, 1.0 - widthCoef};
    const double lowPole = lowCoef, lowGain = 1.0 - lowCoef, highPole = highCoef, highGain = 1.0 - highCoef;
    Pair width = {widthLowpass[0], widthLowpass[1]};  // mid, side low-passed
    Pair widthE = {widthEnergy[0], widthEnergy[1]};   // mid, side energies above
    double low0 = lowState[0], low1 = lowState[1], high0 = highState[0], high1 = highState[1];
    double lowTotal = lowSum, highTotal = highSum;    // band energies
    // The running window statistics back into the members.
    const auto storeWindow = [&] {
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

void SongAnalyzer::closeWindow()
{
    if (windowPeak > kSoundingPeak)
    {
        windowPeaks.push_back(windowPeak);
        positivePeaks.push_back(windowMaxPositive);
        negativePeaks.push_back(windowMaxNegative);
    }
    windowLevels.push_back(levelDb(windowSumSquares, windowLength));
    allWindowPeaks.push_back(windowPeak);
    lowLevels.push_back(levelDb(lowSum, windowLength));
    highLevels.push_back(levelDb(highSum, windowLength));

    windowFill = 0;
    windowPeak = windowMaxPositive = windowMaxNegative = 0.0;
    windowSumSquares = lowSum = highSum = 0.0;
}

void SongAnalyzer::analyseFrame()
{
    double energy = 0.0;
    for (int k = 0; k < kFftSize; ++k)
    {
        const double x = monoRing[static_cast<std::size_t>(k)];
        fftInput[static_cast<std::size_t>(k)] = hannWindow[static_cast<std::size_t>(k)] * x;
        energy += x * x;
    }
    fft->forward(fftInput.data(), fftBins.data());

    std::array<double, kBands> bands{};
    for (int b = 0; b < kBands; ++b)
    {
        const BinRange bins = bandBins(bandFrequencies[static_cast<std::size_t>(b)], spectrumSampleRate);
        if (bins.empty()) continue;
        double sum = 0.0;
        for (int m = bins.lo; m <= bins.hi; ++m) sum += std::norm(fftBins[static_cast<std::size_t>(m)]);
        bands[static_cast<std::size_t>(b)] = sum / (bins.hi - bins.lo + 1);
    }
    frameBands.push_back(bands);
    frameEnergies.push_back(energy);
}

SongMeasures SongAnalyzer::report() const
{
    SongMeasures m;
    m.secs = static_cast<double>(samplesSeen) / sampleRate;

    m.lufs = meter.integratedLoudness();
    if (m.lufs < kValidLufs || windowPeaks.size() < kMinSoundingWindows) return m;
    m.valid = true;

    const std::size_t n = windowLevels.size();
    std::vector<double> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = power(windowLevels[i]);

    // Loudest section, at most 20 s.
    const std::size_t sectionLength = std::min<std::size_t>(kSectionWindows, n);
    double sectionSum = 0.0;
    const std::size_t sectionStart = loudestStart(p, sectionLength, sectionSum);
    m.loudRms = 10.0 * expmath::decimalLog(sectionSum / static_cast<double>(sectionLength) + kLevelFloor);

    const auto sectionBegin = allWindowPeaks.begin() + static_cast<std::ptrdiff_t>(sectionStart);
    const std::vector<double> sectionPeaks(sectionBegin, sectionBegin + static_cast<std::ptrdiff_t>(sectionLength));
    const double topPeakDb = peakDb(percentile(sectionPeaks, 99.9), 1e-30);
    m.crest = topPeakDb - m.loudRms;
    m.pkSpread = topPeakDb - peakDb(percentile(sectionPeaks, 50.0), 1e-9);

    m.asym = std::abs(peakDb(percentile(positivePeaks, 99.9), 1e-30) - peakDb(percentile(negativePeaks, 99.9), 1e-30));

    m.width = 100.0 * std::sqrt(widthEnergy[1] / std::max(widthEnergy[0] + widthEnergy[1], 1e-20));

    // Loudness range from unweighted 3-s levels, one per second, with an absolute gate at
    // -70 dB and a relative one 20 dB under their mean.
    if (n >= static_cast<std::size_t>(kRangeWindows))
    {
        std::vector<double> levels;
        for (std::size_t t = 0; t + kRangeWindows <= n; t += kRangeStep)
        {
            double sum = 0.0;
            for (std::size_t i = t; i < t + kRangeWindows; ++i) sum += p[i];
            const double v = 10.0 * expmath::decimalLog(sum / kRangeWindows + kLevelFloor);
            if (v > -70.0) levels.push_back(v);
        }
        if (levels.size() >= 3)
        {
            double sum = 0.0;
            for (double v : levels) sum += power(v);
            const double gate = 10.0 * expmath::decimalLog(sum / static_cast<double>(levels.size())) - 20.0;
            std::vector<double> remaining;
            for (double v : levels)
                if (v > gate) remaining.push_back(v);
            if (remaining.size() >= 3) m.lra = percentile(remaining, 95.0) - percentile(remaining, 10.0);
        }
    }

    // Pump: how far the high band dips after the low-band peaks.
    if (n > 100)
    {
        const double peakFloor = percentile(lowLevels, 85.0);
        std::vector<double> dips;
        for (std::size_t i = 6; i + 21 <= n; ++i)
        {
            const double lo = lowLevels[i];
            if (lo < peakFloor) continue;
            bool isPeak = true;
            for (std::size_t j = i - 4; j <= i + 4; ++j)
                if (j != i && lowLevels[j] > lo) isPeak = false;
            if (!isPeak) continue;
            double before = 0.0;
            for (std::size_t j = i - 6; j <= i - 2; ++j) before += power(highLevels[j]);
            before = 10.0 * expmath::decimalLog(before / 5.0 + kLevelFloor);
            double after = highLevels[i + 2];
            for (std::size_t j = i + 3; j <= i + 20; ++j) after = std::min(after, highLevels[j]);
            if (before > -80.0) dips.push_back(std::clamp(before - after, 0.0, 12.0));
        }
        if (dips.size() >= 8) m.pump = percentile(dips, 50.0);
    }

    // Tonal balance over the frames that are not much quieter than the song.
    if (withSpectrum && frameBands.size() >= kMinSpectrumFrames)
    {
        const double energyFloor = 0.35 * percentile(frameEnergies, 55.0);
        std::array<double, kBands> sums{};
        std::size_t count = 0;
        for (std::size_t f = 0; f < frameBands.size(); ++f)
        {
            if (frameEnergies[f] < energyFloor) continue;
            for (int b = 0; b < kBands; ++b) sums[static_cast<std::size_t>(b)] += frameBands[f][static_cast<std::size_t>(b)];
            ++count;
        }
        const double divisor = static_cast<double>(std::max<std::size_t>(count, 1));

        // A band with no bin at this rate (the top bands of a low-rate file) carries no data: it
        // reads kNoMeasurement rather than the -300 dB of an empty sum, so that nothing takes it
        // for a level, and stays out of the mid mean.
        std::array<bool, kBands> measured{};
        std::array<double, kBands> levels{};
        double midSum = 0.0;
        int midCount = 0;
        for (int b = 0; b < kBands; ++b)
        {
            const auto ub = static_cast<std::size_t>(b);
            measured[ub] = !bandBins(bandFrequencies[ub], spectrumSampleRate).empty();
            levels[ub] = 10.0 * expmath::decimalLog(std::max(sums[ub] / divisor, 1e-30));
            if (measured[ub] && bandFrequencies[ub] >= 200.0 && bandFrequencies[ub] <= 6000.0)
            {
                midSum += levels[ub];
                ++midCount;
            }
        }
        const double mid = midCount > 0 ? midSum / midCount : 0.0;
        for (int b = 0; b < kBands; ++b)
        {
            const auto ub = static_cast<std::size_t>(b);
            m.spec[ub] = measured[ub] ? levels[ub] - mid : kNoMeasurement;
        }
        m.hasSpec = true;
    }
    return m;
}

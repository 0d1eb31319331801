#include "SongAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common.h"
#include "Fft.h"
#include "Maths.h"
#include "OnePole.h"

namespace vdr
{

namespace
{
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kSoundingPeak = 1e-6; // a window above this peak counts as sound
constexpr double kLevelFloor = 1e-14;  // inside the window-level logarithms
constexpr double kValidLufs = -69.0;
constexpr std::size_t kMinSoundingWindows = 100;
constexpr int kSectionWindows = 2000; // 20 s of 10-ms windows
constexpr int kRangeWindows = 300;    // 3-s loudness-range level
constexpr int kRangeStep = 100;       // one level per second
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
    const int hi =
        static_cast<int>(std::min<double>(SongAnalyzer::kHop - 1, std::ceil(centreHz * kSqrt2 / binHz)));
    return {lo, hi};
}

double levelDb(double sum, int32_t length)
{
    return powerDbPlusFloor(sum / length, kLevelFloor);
}
double power(double db)
{
    return expmath::powerOfTen(db / 10.0);
}
double peakDb(double linear, double floor)
{
    return amplitudeDbAtLeast(linear, floor);
}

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
                for (std::size_t k = 0; k < kLanes; ++k)
                    sums[k] += p[s + k + j];
        }
        else
        {
            for (std::size_t k = 0; k < lanes; ++k)
                for (std::size_t j = 0; j < length; ++j)
                    sums[k] += p[s + k + j];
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
} // namespace

SongAnalyzer::SongAnalyzer(double rate, bool spectrum)
    : sampleRate(rate), spectrumSampleRate(rate), monoRing(kFftSize, 0.0f), hannWindow(kFftSize),
      withSpectrum(spectrum),
      windowLength(static_cast<int32_t>(std::max<long long>(1, nearest(0.01 * rate)))),
      widthCoef(cornerPole(150.0, rate)), lowCoef(cornerPole(120.0, rate)), highCoef(cornerPole(2000.0, rate))
{
    meter.reset(sampleRate);
    if (withSpectrum)
    {
        fft.emplace(kFftSize);
        fftInput.resize(kFftSize);
        fftBins.resize(kFftSize / 2 + 1);
    }
    for (int i = 0; i < kFftSize; ++i)
        hannWindow[static_cast<std::size_t>(i)] =
            0.5 * (1.0 - expmath::cosine(2.0 * kPi * i / (kFftSize - 1)));
}

void SongAnalyzer::process(const float* left, const float* right, int numFrames)
{
    processWith(left, right, numFrames, nullptr);
}

void SongAnalyzer::process(const float* left, const float* right, int numFrames, LoudnessMeter& alongside)
{
    processWith(left, right, numFrames, &alongside);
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

    std::array<double, kBandCount> bands{};
    for (std::size_t b = 0; b < kBandCount; ++b)
    {
        const BinRange bins = bandBins(bandFrequencies[b], spectrumSampleRate);
        if (bins.empty()) continue;
        double sum = 0.0;
        for (int m = bins.lo; m <= bins.hi; ++m)
            sum += std::norm(fftBins[static_cast<std::size_t>(m)]);
        bands[b] = sum / (bins.hi - bins.lo + 1);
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
    for (std::size_t i = 0; i < n; ++i)
        p[i] = power(windowLevels[i]);

    measureLoudestSection(p, m);
    m.asym = std::abs(peakDb(percentile(positivePeaks, 99.9), 1e-30) -
                      peakDb(percentile(negativePeaks, 99.9), 1e-30));

    m.width = 100.0 * std::sqrt(widthEnergy[1] / std::max(widthEnergy[0] + widthEnergy[1], 1e-20));

    measureLoudnessRange(p, m);
    measurePump(m);
    measureTonalBalance(m);
    return m;
}

void SongAnalyzer::measureLoudestSection(const std::vector<double>& p, SongMeasures& m) const
{
    const std::size_t n = p.size();
    // Loudest section, at most 20 s.
    const std::size_t sectionLength = std::min<std::size_t>(kSectionWindows, n);
    double sectionSum = 0.0;
    const std::size_t sectionStart = loudestStart(p, sectionLength, sectionSum);
    m.loudRms = powerDbPlusFloor(sectionSum / static_cast<double>(sectionLength), kLevelFloor);

    const auto sectionBegin = allWindowPeaks.begin() + static_cast<std::ptrdiff_t>(sectionStart);
    const std::vector<double> sectionPeaks(sectionBegin,
                                           sectionBegin + static_cast<std::ptrdiff_t>(sectionLength));
    const double topPeakDb = peakDb(percentile(sectionPeaks, 99.9), 1e-30);
    m.crest = topPeakDb - m.loudRms;
    m.pkSpread = topPeakDb - peakDb(percentile(sectionPeaks, 50.0), 1e-9);
}

void SongAnalyzer::measureLoudnessRange(const std::vector<double>& p, SongMeasures& m) const
{
    const std::size_t n = p.size();
    // Loudness range from unweighted 3-s levels, one per second, with an absolute gate at
    // -70 dB and a relative one 20 dB under their mean.
    if (n < static_cast<std::size_t>(kRangeWindows)) return;
    std::vector<double> levels;
    for (std::size_t t = 0; t + kRangeWindows <= n; t += kRangeStep)
    {
        double sum = 0.0;
        for (std::size_t i = t; i < t + kRangeWindows; ++i)
            sum += p[i];
        const double v = powerDbPlusFloor(sum / kRangeWindows, kLevelFloor);
        if (v > -70.0) levels.push_back(v);
    }
    if (levels.size() >= 3)
    {
        double sum = 0.0;
        for (double v : levels)
            sum += power(v);
        const double gate = 10.0 * expmath::decimalLog(sum / static_cast<double>(levels.size())) - 20.0;
        std::vector<double> remaining;
        for (double v : levels)
            if (v > gate) remaining.push_back(v);
        if (remaining.size() >= 3) m.lra = percentile(remaining, 95.0) - percentile(remaining, 10.0);
    }
}

void SongAnalyzer::measurePump(SongMeasures& m) const
{
    const std::size_t n = windowLevels.size();
    // Pump: how far the high band dips after the low-band peaks.
    if (n <= 100) return;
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
        for (std::size_t j = i - 6; j <= i - 2; ++j)
            before += power(highLevels[j]);
        before = powerDbPlusFloor(before / 5.0, kLevelFloor);
        double after = highLevels[i + 2];
        for (std::size_t j = i + 3; j <= i + 20; ++j)
            after = std::min(after, highLevels[j]);
        if (before > -80.0) dips.push_back(std::clamp(before - after, 0.0, 12.0));
    }
    if (dips.size() >= 8) m.pump = percentile(dips, 50.0);
}

void SongAnalyzer::measureTonalBalance(SongMeasures& m) const
{
    // Tonal balance over the frames that are not much quieter than the song.
    if (!withSpectrum || frameBands.size() < kMinSpectrumFrames) return;
    const double energyFloor = 0.35 * percentile(frameEnergies, 55.0);
    std::array<double, kBandCount> sums{};
    std::size_t count = 0;
    for (std::size_t f = 0; f < frameBands.size(); ++f)
    {
        if (frameEnergies[f] < energyFloor) continue;
        for (std::size_t b = 0; b < kBandCount; ++b)
            sums[b] += frameBands[f][b];
        ++count;
    }
    const double divisor = static_cast<double>(std::max<std::size_t>(count, 1));

    // A band with no bin at this rate (the top bands of a low-rate file) carries no data: it
    // reads kNoMeasurement rather than the -300 dB of an empty sum, so that nothing takes it
    // for a level, and stays out of the mid mean.
    std::array<bool, kBandCount> measured{};
    std::array<double, kBandCount> levels{};
    double midSum = 0.0;
    int midCount = 0;
    for (std::size_t b = 0; b < kBandCount; ++b)
    {
        measured[b] = !bandBins(bandFrequencies[b], spectrumSampleRate).empty();
        levels[b] = powerDbAtLeast(sums[b] / divisor, 1e-30);
        if (measured[b] && bandFrequencies[b] >= 200.0 && bandFrequencies[b] <= 6000.0)
        {
            midSum += levels[b];
            ++midCount;
        }
    }
    const double mid = midCount > 0 ? midSum / midCount : 0.0;
    for (std::size_t b = 0; b < kBandCount; ++b)
    {
        m.spec[b] = measured[b] ? levels[b] - mid : kNoMeasurement;
    }
    m.hasSpec = true;
}

} // namespace vdr

/*
 * Finds low resonances in two passes over the mono pre-stage output, which forEachMonoSample
 * produces block by block from a fresh chain. The first pass measures energy in 32 one-semitone
 * band-passes from 25 Hz (band 31 is about 149.8 Hz) and picks at most three separated local peaks
 * near the loudest band. The second pass runs an attack/release envelope on a wider band-pass at
 * each chosen band, logs its level every 10 ms, and takes the 75th percentile as that band's
 * threshold.
 */
#include "LowResonances.h"

#include "AnalysisSupport.h"
#include "Biquad.h"
#include "Common.h"
#include "FlushDenormals.h"
#include "Maths.h"
#include "OnePole.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <vector>

namespace vdr
{

namespace
{
constexpr int kBands = 32;
constexpr double kLowestHz = 25.0;
constexpr double kLevelQ = 16.8;    // narrow: one semitone per band
constexpr double kThresholdQ = 4.0; // the chain's resonance detector
constexpr double kMaxBelowLoudestDb = 10.0;
constexpr double kMinAboveMedianDb = 1.5;
constexpr int kNeighbourhood = 6; // semitones either side
constexpr int kMaxFound = 3;
constexpr double kAttackSeconds = 0.003, kReleaseSeconds = 0.15;
constexpr double kTickSeconds = 0.01;
constexpr double kEnvelopeFloor = 1e-5; // -100 dB
constexpr std::size_t kMinTicks = 100;  // one second above the floor
constexpr double kThresholdPercentile = 75.0;

void designBandPass(Biquad& filter, double hz, double fs, double q)
{
    filter.setBandPass(std::min(0.45 * fs, hz), fs, q);
}

// Runs every block of the recording through the pre-stage and hands its mono samples to perSample;
// false when the cancel flag stopped the pass.
template <typename PerSample>
bool forEachMonoSample(const SongRecording& recording, uint64_t frames, const MasterParams& params,
                       const Tuning& tuning, const std::atomic<bool>* cancel, PerSample&& perSample)
{
    auto chain = analysis::makeChain(recording.sampleRate(), tuning, params);
    float left[analysis::kBlockFrames], right[analysis::kBlockFrames];
    for (uint64_t start = 0; start < frames; start += analysis::kBlockFrames)
    {
        if (analysis::cancelled(cancel)) return false;
        // The last block holds only the frames that remain.
        const int count = static_cast<int>(std::min<uint64_t>(analysis::kBlockFrames, frames - start));
        recording.readFrames(start, count, left, right);
        chain->processPreStage(left, right, count);
        for (int i = 0; i < count; ++i)
            perSample(static_cast<double>(left[i] + right[i]) * 0.5);
    }
    return true;
}
} // namespace

double lowResonanceBandHz(int band)
{
    return kLowestHz * expmath::powerOfTwo(band / 12.0);
}

LowResonances findLowResonances(const SongRecording& recording, const MasterParams& params,
                                const Tuning& tuning, const std::atomic<bool>* cancel)
{
    // Held for the whole function, so both passes run under it.
    ScopedFlushDenormals flushDenormals;
    LowResonances result;
    try
    {
        MasterParams chainParams = params;
        // The chain's resonance equaliser is switched off, so the levels are measured without the
        // bands this search is choosing.
        chainParams.asub = false;
        const uint64_t frames = recording.frameCount();
        const double fs = recording.sampleRate();

        // Pass 1: energy per semitone band.
        std::array<Biquad, kBands> bank;
        for (int i = 0; i < kBands; ++i)
            designBandPass(bank[i], lowResonanceBandHz(i), fs, kLevelQ);
        std::array<double, kBands> energy{};
        const bool complete = forEachMonoSample(recording, frames, chainParams, tuning, cancel,
                                                [&](double x)
                                                {
                                                    for (int i = 0; i < kBands; ++i)
                                                    {
                                                        const double y = bank[i].process(x);
                                                        energy[i] += y * y;
                                                    }
                                                });
        // A cancelled first pass returns the empty result, with subN 0.
        if (!complete || analysis::cancelled(cancel)) return result;

        std::array<double, kBands> level{};
        double loudest = -300.0;
        for (int i = 0; i < kBands; ++i)
        {
            level[i] = powerDbPlusFloor(energy[i], 1e-20);
            loudest = std::max(loudest, level[i]);
        }

        // Candidates: local maxima near the loudest band that stand out of their neighbourhood.
        std::vector<int> candidates;
        // The edge bands 0 and 31 are never candidates, since each needs a neighbour on both
        // sides.
        for (int i = 1; i < kBands - 1; ++i)
        {
            // Ties pass, so two equal adjacent bands can both become candidates; the adjacency
            // rule below keeps only one of them.
            if (level[i] < level[i - 1] || level[i] < level[i + 1]) continue;
            if (level[i] < loudest - kMaxBelowLoudestDb) continue;
            std::vector<double> around;
            // Up to six bands on either side, excluding the band itself: twelve levels in the
            // middle of the grid, but only seven for band 1 (bands 0 and 2 to 7).
            for (int j = std::max(0, i - kNeighbourhood); j <= std::min(kBands - 1, i + kNeighbourhood); ++j)
                if (j != i) around.push_back(level[j]);
            // With an even count this picks the upper of the two middle values, e.g. index 6 of 12
            // levels.
            const std::size_t mid = around.size() / 2;
            std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(mid), around.end());
            if (level[i] - around[mid] >= kMinAboveMedianDb) candidates.push_back(i);
        }
        // Loudest first; stable_sort keeps equal levels in band order.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](int a, int b) { return level[a] > level[b]; });
        std::vector<int> taken;
        // Greedy choice: with candidates 10 (loudest), 11 and 14, band 10 is taken, 11 is skipped
        // as adjacent, and 14 is taken.
        for (int c : candidates)
        {
            if (static_cast<int>(taken.size()) == kMaxFound) break;
            const bool besideTaken =
                std::any_of(taken.begin(), taken.end(), [c](int t) { return std::abs(c - t) <= 1; });
            if (!besideTaken) taken.push_back(c);
        }
        if (taken.empty()) return result;

        // Pass 2: the chain's detector on each taken band, sampled once per 10 ms.
        struct Detector
        {
            Biquad filter;
            double env = 0.0;
            std::vector<double> levels;
        };
        std::vector<Detector> detectors(taken.size());
        for (std::size_t b = 0; b < taken.size(); ++b)
            designBandPass(detectors[b].filter, lowResonanceBandHz(taken[b]), fs, kThresholdQ);
        const double attack = onePoleCoefficient(kAttackSeconds, fs);
        const double release = onePoleCoefficient(kReleaseSeconds, fs);
        // At 48000 Hz one tick is 480 samples; the result is never below one sample.
        const long long tick = std::max<long long>(1, nearest(kTickSeconds * fs));
        long long counter = 0;
        // A cancelled second pass keeps the thresholds gathered so far.
        forEachMonoSample(recording, frames, chainParams, tuning, cancel,
                          [&](double x)
                          {
                              for (Detector& d : detectors)
                              {
                                  const double y = std::fabs(d.filter.process(x));
                                  // The envelope rises with the attack coefficient and falls with
                                  // the release coefficient.
                                  d.env += (y > d.env ? attack : release) * (y - d.env);
                              }
                              // The counter carries over block boundaries, so ticks stay evenly
                              // spaced through the whole recording.
                              if (++counter >= tick)
                              {
                                  for (Detector& d : detectors)
                                      if (d.env > kEnvelopeFloor)
                                          d.levels.push_back(20.0 * expmath::decimalLog(d.env));
                                  counter = 0;
                              }
                          });

        for (std::size_t b = 0; b < taken.size(); ++b)
        {
            // A band whose envelope stayed above -100 dB for fewer than 100 ticks (about one
            // second) is dropped; kept bands are packed from index 0, so subN counts only them.
            if (detectors[b].levels.size() < kMinTicks) continue;
            result.subHz[static_cast<std::size_t>(result.subN)] = lowResonanceBandHz(taken[b]);
            // The levels are in dB, so the threshold is the dB level that the envelope stays at or
            // below for three quarters of its logged ticks.
            result.subThr[static_cast<std::size_t>(result.subN)] =
                percentile(std::move(detectors[b].levels), kThresholdPercentile);
            ++result.subN;
        }
        return result;
    }
    catch (const std::bad_alloc&)
    {
        // Out-of-memory propagates to the caller; any other standard exception yields an empty
        // result below.
        throw; // the analysis ends on it and says so
    }
    catch (const std::exception&)
    {
        return LowResonances{};
    }
}

} // namespace vdr

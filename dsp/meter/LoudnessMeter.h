#pragma once
// Loudness after ITU-R BS.1770 with the EBU R128 gates: K-weighting designed for any rate,
// 100-ms blocks, momentary (400 ms) and short-term (3 s) loudness and a gating histogram for the
// integrated loudness. One fixed-size object, no heap: it can live on a worker's stack or inside
// the processor and be fed on the audio thread.

#include "Common.h"
#include "Filters.h"

#include <cmath>
#include <cstdint>

namespace vdr
{

struct LoudnessMeter
{
    static constexpr int kRingBlocks = 30;      // 30 x 100 ms = the 3-s short-term window
    static constexpr int kMomentaryBlocks = 4;  // 4 x 100 ms = the 400-ms gating block
    static constexpr int kHistogramBins = 3751; // 0.02-LU bins from -70 LUFS, the last open-ended
    static constexpr double kGateLufs = -70.0;  // absolute gate, LUFS
    static constexpr double kBinWidthLu = 0.02; // LU
    static constexpr double kRelativeGateLu = 10.0;
    static constexpr double kOffsetDb = -0.691; // BS.1770 loudness offset, dB
    static constexpr double kEnergyFloor = 1e-30;

    double sampleRate = 48000.0;            // Hz
    Biquad shelfL, shelfR;                  // K-weighting stage 1 (high shelf)
    Biquad highPassL, highPassR;            // K-weighting stage 2 (high-pass, unnormalised b)
    int32_t blockLength = 4800;             // samples per 100-ms block
    int32_t blockCount = 0;                 // samples in the current block
    double blockSum = 0.0;                  // sum of yL^2 + yR^2 over the current block
    double blocks[kRingBlocks] = {};        // ring of the newest block mean squares
    int32_t blockPos = 0;                   // next write position in blocks
    int32_t blocksFilled = 0;               // valid entries in blocks, at most kRingBlocks
    double histCount[kHistogramBins] = {};  // 400-ms blocks per bin
    double histEnergy[kHistogramBins] = {}; // sum of those blocks' mean squares per bin
    double momentary = kNoMeasurement;      // LUFS; kNoMeasurement = not yet measured
    double shortTerm = kNoMeasurement;      // LUFS; kNoMeasurement = not yet measured

    // Designs the K-weighting for fs and clears every measurement. reset(sampleRate) is also the
    // clear that keeps the rate.
    void reset(double fs);

    // Feeds one stereo sample (full scale 1.0).
    void processSample(float left, float right)
    {
        // A NaN or infinity would lock the filter states for good; it enters as silence instead.
        const double xL = std::isfinite(left) ? static_cast<double>(left) : 0.0;
        const double xR = std::isfinite(right) ? static_cast<double>(right) : 0.0;
        const double yL = highPassL.process(shelfL.process(xL));
        const double yR = highPassR.process(shelfR.process(xR));
        blockSum += yL * yL + yR * yR;
        if (++blockCount >= blockLength) finishBlock();
    }

    // The same as processSample on each of count pairs in order, with the filter states held in
    // registers for the call.
    void processBlock(const float* left, const float* right, int count);
    // a.processBlock(aLeft, aRight, count) and b.processBlock(bLeft, bRight, count) in one loop: each
    // meter's filters are one long chain of dependent operations, so two meters side by side cost
    // hardly more than one.
    static void processBlocks(LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                              const float* bLeft, const float* bRight, int count);

    // One meter's and two meters' filter states held for a run of samples (simd/MeterRuns.h):
    // the loops that feed meters alongside other work per sample.
    struct Run;
    struct PairRun;

    // Gated integrated loudness in LUFS of everything fed since the last reset; kNoMeasurement when no
    // 400-ms block passed the absolute gate.
    double integratedLoudness() const;

  private:
    void finishBlock();
};

} // namespace vdr

/*
 * Designs the K-weighting for a rate, turns each finished block into momentary and short-term
 * loudness, and files each four-block mean above the absolute gate into a histogram. reset must
 * run first: it sets the coefficients and block length and clears all state. integratedLoudness
 * only reads the histogram and applies the relative gate at bin resolution.
 */
#include "LoudnessMeter.h"

#include "Common.h"
#include "Maths.h"

#include <algorithm>
#include <iterator>

namespace vdr
{

namespace
{
// K-weighting analogue prototypes: the bilinear transform of these, prewarped at each rate, gives
// the published 48-kHz coefficients exactly and the same curve at any other rate.
constexpr double kShelfWarp = 5284.078578647628; // pi x 1681.974450955533 Hz
constexpr double kShelfVh = 1.5848647011308556;  // high-frequency gain, linear (about +4 dB)
constexpr double kShelfVb = 1.2587209302325617;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassWarp = 119.8061151453059; // pi x 38.13547087602444 Hz
constexpr double kHighPassQ = 0.5003270373238773;

double loudnessOf(double meanSquare)
{
    return powerDbAtLeast(meanSquare, LoudnessMeter::kEnergyFloor) + LoudnessMeter::kOffsetDb;
}
} // namespace

void LoudnessMeter::reset(double fs)
{
    {
        // Prewarped bilinear transform, every coefficient divided by a0 so the leading denominator
        // term is 1: at 48 kHz the argument is about 0.1101 and K about 0.1105.
        const double K = expmath::tangent(kShelfWarp / fs);
        const double a0 = 1.0 + K / kShelfQ + K * K;
        shelfL.b0 = (kShelfVh + kShelfVb * K / kShelfQ + K * K) / a0;
        shelfL.b1 = 2.0 * (K * K - kShelfVh) / a0;
        shelfL.b2 = (kShelfVh - kShelfVb * K / kShelfQ + K * K) / a0;
        shelfL.a1 = 2.0 * (K * K - 1.0) / a0;
        shelfL.a2 = (1.0 - K / kShelfQ + K * K) / a0;
        shelfR.copyCoefficients(shelfL);
    }
    {
        const double K = expmath::tangent(kHighPassWarp / fs);
        const double a0 = 1.0 + K / kHighPassQ + K * K;
        // b stays 1, -2, 1 and is not divided by a0, so the gain at Nyquist, 4 / (1 - a1 + a2),
        // equals a0: about 1.005 at 48 kHz.
        highPassL.b0 = 1.0;
        highPassL.b1 = -2.0;
        highPassL.b2 = 1.0;
        highPassL.a1 = 2.0 * (K * K - 1.0) / a0;
        highPassL.a2 = (1.0 - K / kHighPassQ + K * K) / a0;
        highPassR.copyCoefficients(highPassL);
    }
    // Old states would carry through the new coefficients, so they are zeroed too.
    shelfL.clear();
    shelfR.clear();
    highPassL.clear();
    highPassR.clear();

    rate = fs;
    // At least one sample, so a block always ends and finishBlock divides by a nonzero count; 44.1
    // kHz gives 4410.
    blockLength = static_cast<int32_t>(std::max(1LL, nearest(0.1 * fs)));
    blockCount = 0;
    blockSum = 0.0;
    std::fill(std::begin(blocks), std::end(blocks), 0.0);
    blockPos = 0;
    blocksFilled = 0;
    finishedBlocks = 0;
    std::fill(std::begin(histCount), std::end(histCount), 0.0);
    std::fill(std::begin(histEnergy), std::end(histEnergy), 0.0);
    momentary = kNoMeasurement;
    shortTerm = kNoMeasurement;
}

void LoudnessMeter::finishBlock()
{
    blocks[blockPos] = blockSum / blockCount;
    blockPos = (blockPos + 1) % kRingBlocks;
    blockSum = 0.0;
    blockCount = 0;
    ++finishedBlocks;
    const int32_t previouslyFilled = blocksFilled;
    blocksFilled = std::min(previouslyFilled + 1, kRingBlocks);
    // Measured from the fourth block on: after block 3, previouslyFilled is 2, so both stay
    // unmeasured; short-term then averages only the blocks held, up to 30.
    if (previouslyFilled < kMomentaryBlocks - 1)
    {
        momentary = shortTerm = kNoMeasurement;
        return;
    }

    // Newest first, so the momentary sum is the first four terms of the short-term sum.
    double sum = 0.0;
    double momentarySum = 0.0;
    for (int i = 1; i <= blocksFilled; ++i)
    {
        // blockPos was already advanced, so i = 1 is the block just written.
        sum += blocks[(blockPos - i + kRingBlocks) % kRingBlocks];
        if (i == kMomentaryBlocks) momentarySum = sum;
    }
    const double gatingEnergy = momentarySum / kMomentaryBlocks;
    momentary = loudnessOf(gatingEnergy);
    shortTerm = loudnessOf(sum / blocksFilled);

    if (gatingEnergy >= kEnergyFloor)
    {
        const double lufs = 10.0 * expmath::decimalLog(gatingEnergy) + kOffsetDb;
        if (lufs > kGateLufs)
        {
            // Clamp in double before converting: a very loud block must not overflow the index.
            const double bin = std::min(static_cast<double>(kHistogramBins - 1),
                                        std::floor((lufs - kGateLufs) / kBinWidthLu));
            const int b = static_cast<int>(bin);
            histCount[b] += 1.0;
            histEnergy[b] += gatingEnergy;
        }
    }
}

double LoudnessMeter::integratedLoudness() const
{
    double count = 0.0;
    double energy = 0.0;
    for (int j = 0; j < kHistogramBins; ++j)
    {
        count += histCount[j];
        energy += histEnergy[j];
    }
    if (count < 1.0) return kNoMeasurement;

    const double mean = energy / count;
    int gateBin = 0;
    if (mean >= kEnergyFloor)
    {
        // Relative gate: a mean of -20 LUFS gives -30 and bin 2000; whole bins from there are
        // summed, so blocks up to one bin width below the gate still count.
        const double gateLufs = 10.0 * expmath::decimalLog(mean) + kOffsetDb - kRelativeGateLu;
        const double bin = std::floor((gateLufs - kGateLufs) / kBinWidthLu);
        gateBin = static_cast<int>(std::clamp(bin, 0.0, static_cast<double>(kHistogramBins - 1)));
    }

    double gatedCount = 0.0;
    double gatedEnergy = 0.0;
    for (int j = gateBin; j < kHistogramBins; ++j)
    {
        gatedCount += histCount[j];
        gatedEnergy += histEnergy[j];
    }
    if (gatedCount < 1.0) return kNoMeasurement;
    // Averages the energy of the kept blocks, not their LUFS values.
    return loudnessOf(gatedEnergy / gatedCount);
}

} // namespace vdr

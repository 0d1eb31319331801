#include "OutputStage.h"

#include "BiquadPair.h"
#include "Common.h"
#include "Maths.h"
#include "OnePole.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdr
{

namespace
{
constexpr double kCeilingMarginDb = 0.15; // limiters aim this far under the ceiling
constexpr double kOffClamp = 1e9;         // clamp level with the ceiling off

// loudness pre-compressor
constexpr double kLevelShelfHz = 1500.0;
constexpr double kLevelShelfDb = 4.0;
constexpr double kButterworthQ = 0.7071; // alpha = sin(w0) / 1.4142
constexpr double kLevelHighPassHz = 38.0;
constexpr double kLevelHighPassQ = 0.5; // alpha = sin(w0)
constexpr double kLevelMsSeconds = 0.030;
constexpr double kLevelAttackSeconds = 0.030;
constexpr double kLevelReleaseSeconds = 0.080;
constexpr double kLevelFloor = 1e-12; // mean square
constexpr double kLoudnessOffsetDb = 0.691;
constexpr double kLevelKneeDb = 4.0; // 2:1, centred on the target

// output limiter
constexpr double kMidDecaySeconds = 0.025;
constexpr double kSlowDecaySeconds = 0.3;
constexpr double kSlowWeight = 0.1;

// older form
constexpr double kOldLookaheadSeconds = 0.003;
constexpr double kOldHoldSeconds = 0.025;
constexpr double kOldReleaseSeconds = 0.080;
constexpr double kClipSplitHz = 120.0;
constexpr double kMaxLowPassFraction = 0.49; // of the clipper's rate
constexpr double kMinRoomFraction = 0.25;    // of the clip level
constexpr int kClipOversamplerDelay = 23;    // base-rate samples
constexpr int kChunkFrames = OutputLimiter::kMaxChunk;

// Static gain reduction of the pre-compressor in dB for x dB over the target.
double levelReduction(double x)
{
    const double h = 0.5 * kLevelKneeDb;
    if (x >= h) return 0.5 * x;
    if (x > -h) return (x + h) * (x + h) / (4.0 * kLevelKneeDb); // quadratic knee at half slope
    return 0.0;
}
} // namespace

// --- OutputLimiter -----------------------------------------------------------------------------

void OutputLimiter::prepare(int windowSamples)
{
    window = std::max(1, windowSamples);
    const std::size_t w = static_cast<std::size_t>(window);
    overDb.assign(w, 0.0);
    boxRing.assign(w, 0.0);
    delayL.assign(w, 0.0);
    delayR.assign(w, 0.0);
    reset();
}

void OutputLimiter::reset()
{
    std::fill(overDb.begin(), overDb.end(), 0.0);
    std::fill(boxRing.begin(), boxRing.end(), 0.0);
    std::fill(delayL.begin(), delayL.end(), 0.0);
    std::fill(delayR.begin(), delayR.end(), 0.0);
    windowPos = delayPos = 0;
    overCount = 0;
    fastEnv = midEnv = slowEnv = 0.0;
    boxSum = 0.0;
    minGain = 1.0;
}

void OutputLimiter::processBlock(const double* peaks, double* frames, int count)
{
    double work[kChunkFrames];
    for (int start = 0; start < count; start += kChunkFrames)
    {
        const int m = std::min(kChunkFrames, count - start);
        overExponents(peaks + start, work, m);
        Envelope envelope(*this);
        for (int k = 0; k < m; ++k)
            envelope.step(work[k]);
        envelope.store();
        applyGains(work, frames + 2 * start, m);
    }
}

// The envelopes' states live in locals while the envelope runs: as members they went through
// memory on every sample, which lengthened each envelope's chain of dependent operations.
OutputLimiter::Envelope::Envelope(OutputLimiter& l)
    : limiter(l), fast(l.fastEnv), mid(l.midEnv), slow(l.slowEnv), sum(l.boxSum), position(l.windowPos),
      nonZero(l.overCount), amounts(l.overDb.data()), box(l.boxRing.data()), w(l.overDb.size()),
      window(l.window), fastDecay(l.fastDecay), midDecay(l.midDecay), slowDecay(l.slowDecay),
      midWeight(l.midWeight), windowIsPowerOfTwo((l.window & (l.window - 1)) == 0),
      inverseWindow(1.0 / static_cast<double>(l.window))
{
}

void OutputLimiter::Envelope::step(double& work)
{
    const double db = work * kDbPerLnAmplitude;
    const double over = db > 0.0 ? db : 0.0;
    const std::size_t pos = static_cast<std::size_t>(position);
    // Amounts are 0 or positive, so a window without a positive one has the maximum 0; the
    // limiter idles most of the time and the scan is only needed while it works.
    nonZero += (over != 0.0) - (amounts[pos] != 0.0);
    amounts[pos] = over;
    double windowMax = over; // the whole window when W is 1
    if (w > 1)
    {
        windowMax = 0.0;
        if (nonZero > 0)
            for (std::size_t i = 0; i < w; ++i)
                windowMax = std::max(windowMax, amounts[i]);
    }

    fast = std::max(fast * fastDecay, windowMax);
    mid = std::max(mid * midDecay, midWeight * windowMax);
    slow = std::max(slow * slowDecay, kSlowWeight * windowMax);
    const double env = std::max(fast, std::max(mid, slow));

    sum += env - box[pos];
    box[pos] = env;
    if (++position == window) position = 0;
    // x / W is x * (1 / W) exactly when W is a power of two (W is 1 at 44.1 and 48 kHz).
    const double avg = windowIsPowerOfTwo ? sum * inverseWindow : sum / static_cast<double>(window);
    // An average of 0 gives e^-0, exactly 1.
    work = -avg * kGainPerDb;
}

void OutputLimiter::Envelope::store()
{
    limiter.fastEnv = fast;
    limiter.midEnv = mid;
    limiter.slowEnv = slow;
    limiter.boxSum = sum;
    limiter.windowPos = position;
    limiter.overCount = nonZero;
}

void OutputLimiter::applyGains(double* work, double* block, int m)
{
    expmath::exponentialBlock(work, work, m);
    int32_t at = delayPos;
    double lowest = minGain;
    double* const lineL = delayL.data();
    double* const lineR = delayR.data();
    for (int k = 0; k < m; ++k)
    {
        const double gain = work[k];
        // Write, advance, read: the slot read next was written W - 1 samples ago (this one when
        // W = 1), so a peak leaves just as the window maximum and the box average have fully
        // taken it in.
        lineL[at] = block[2 * k];
        lineR[at] = block[2 * k + 1];
        if (++at == window) at = 0;
        block[2 * k] = lineL[at] * gain;
        block[2 * k + 1] = lineR[at] * gain;
        lowest = std::min(lowest, gain);
    }
    delayPos = at;
    minGain = lowest;
}

void OutputLimiter::process(double peak, double& left, double& right)
{
    double frame[2] = {left, right};
    processBlock(&peak, frame, 1);
    left = frame[0];
    right = frame[1];
}

void LevelDetector::clear()
{
    shelfL.clear();
    highPassL.clear();
    shelfR.clear();
    highPassR.clear();
}

// --- OutputStage -------------------------------------------------------------------------------

void OutputStage::prepare(double fs, const Tuning& tuning)
{
    sampleRate = fs;
    const double fs2 = 2.0 * fs;

    oldOutputLimiter.prepare(static_cast<int>(std::max(1LL, nearest(kOldLookaheadSeconds * fs))),
                             static_cast<int>(std::max(0LL, nearest(kOldHoldSeconds * fs))));

    newOutput = !tuning.oldOut;
    peakOnly = !tuning.tp;
    fineTruePeakOn = tuning.tpFine;
    peakDelayLength = newOutput && !peakOnly && fineTruePeakOn ? kFinePeakDelay : kPeakDelay;

    const long long maxWindow = std::max(1LL, nearest(fs / 1000.0));
    const long long window = std::clamp(nearest(tuning.slLa * fs / 1000.0), 1LL, maxWindow);
    outputLimiter.prepare(static_cast<int>(window));
    outputLimiter.midWeight = tuning.slW2;
    outputLimiter.fastDecay = decayFactor(tuning.slT1 / 1000.0, fs);
    outputLimiter.midDecay = decayFactor(kMidDecaySeconds, fs);
    outputLimiter.slowDecay = decayFactor(kSlowDecaySeconds, fs);

    levelDetector.shelfL.setHighShelf(kLevelShelfHz, fs, kButterworthQ, kLevelShelfDb);
    levelDetector.highPassL.setHighPass(kLevelHighPassHz, fs, kLevelHighPassQ);
    levelDetector.shelfR.copyCoefficients(levelDetector.shelfL);
    levelDetector.highPassR.copyCoefficients(levelDetector.highPassL);
    levelMsCoef = onePoleCoefficient(kLevelMsSeconds, fs);
    levelAttack = onePoleCoefficient(kLevelAttackSeconds, fs);
    levelRelease = onePoleCoefficient(kLevelReleaseSeconds, fs);

    clipSplitL.setLowPass(std::min(kClipSplitHz, kMaxLowPassFraction * fs2), fs2, kButterworthQ);
    clipSplitR.copyCoefficients(clipSplitL);

    reset();
}

void OutputStage::setParams(const MasterParams& p, const Tuning& tuning)
{
    const bool ceilingOn = p.ceil < kOffThreshold;
    const double limitDb = ceilingOn ? p.ceil - kCeilingMarginDb : kOff;
    oldOutputLimiter.configure(limitDb, 0.0, onePoleCoefficientGuarded(kOldReleaseSeconds, sampleRate));
    outputLimiter.threshold = dbToGain(limitDb);
    outputLimiter.enabled = ceilingOn;

    levelTarget = newOutput ? p.lvl : kOff;
    levelOn = newOutput && p.lvl < kOffThreshold;

    outputClamp = ceilingOn ? dbToGain(p.ceil) : kOffClamp;
    clipOn = ceilingOn && p.ai && p.clip && !tuning.noClip && !newOutput;
    clipLevel = dbToGain(p.ceil + tuning.clipDb);
    clipKnee = tuning.clipK;
    clipFullBand = tuning.fullClip;
}

void OutputStage::reset()
{
    truePeak.reset();
    fineTruePeak.reset();
    outDelayL.fill(0.0);
    outDelayR.fill(0.0);
    outDelayPos = 0;
    levelDetector.clear();
    levelMs = levelGr = levelGrMax = 0.0;
    outputLimiter.reset();
    clipOversampler.reset();
    clipSplitL.clear();
    clipSplitR.clear();
    oldOutputLimiter.reset();
}

int OutputStage::latency() const
{
    return newOutput ? outputLimiter.window - 1 + peakDelayLength
                     : oldOutputLimiter.delay + kClipOversamplerDelay + peakDelayLength;
}

void OutputStage::process(double& left, double& right)
{
    if (newOutput)
    {
        double frame[2] = {left, right};
        processNewBlock(frame, 1);
        left = frame[0];
        right = frame[1];
    }
    else
        processOld(left, right);
    clamp(left, right);
}

void OutputStage::processBlock(double* frames, int count)
{
    if (newOutput)
        processNewBlock(frames, count);
    else
        processOldBlock(frames, count);
    clampBlock(frames, count);
}

void OutputStage::processNewBlock(double* frames, int count)
{
    // In chunks, each step over the whole chunk: the followers run serially, the logarithms and
    // exponentials of a chunk at once (Exponential.h gives them the same bits as one by one).
    if (!levelOn)
    {
        for (int start = 0; start < count; start += kChunkFrames)
            finishChunk(frames + 2 * start, std::min(kChunkFrames, count - start), nullptr);
        return;
    }

    // The pre-compressor as a pipeline over the chunks: the detector of chunk j runs in one loop
    // with the gain follower of chunk j - 1. Both are chains of dependent operations that leave
    // the processor mostly idle; side by side they overlap, and each still sees its samples in
    // order. The detector is weighted like a loudness meter; the audio itself stays unfiltered.
    // The follower states live in locals (as members they went through memory).
    BiquadPair shelf, highPass;
    shelf.load(levelDetector.shelfL, levelDetector.shelfR);
    highPass.load(levelDetector.highPassL, levelDetector.highPassR);
    double ms = levelMs, gr = levelGr, grMax = levelGrMax;
    const auto detect = [&](const double* block, int k, double* levels)
    {
        double d[2] = {block[2 * k], block[2 * k + 1]};
        shelf.process(d);
        highPass.process(d);
        ms += (d[0] * d[0] + d[1] * d[1] - ms) * levelMsCoef;
        levels[k] = ms + kLevelFloor;
    };
    // levels[k] holds the natural log of the detector level and becomes the gain's exponent.
    const auto follow = [&](double* levels, int k)
    {
        const double x = levels[k] * kDbPerLnPower - kLoudnessOffsetDb - levelTarget;
        const double g = levelReduction(x);
        gr += (g - gr) * (g > gr ? levelAttack : levelRelease);
        grMax = std::max(grMax, gr);
        levels[k] = -gr * kGainPerDb; // 0 dB gives e^-0, exactly 1
    };

    double work[2][kChunkFrames];
    int previousStart = 0, previousCount = 0, current = 0;
    for (int start = 0; start < count; start += kChunkFrames)
    {
        const int m = std::min(kChunkFrames, count - start);
        const double* block = frames + 2 * start;
        double* levels = work[current];
        double* previous = work[current ^ 1];
        const int both = std::min(m, previousCount);
        int k = 0;
        for (; k < both; ++k)
        {
            detect(block, k, levels);
            follow(previous, k);
        }
        for (; k < m; ++k)
            detect(block, k, levels);
        for (int q = both; q < previousCount; ++q)
            follow(previous, q);
        expmath::naturalLogBlock(levels, levels, m);
        if (previousCount > 0)
        {
            expmath::exponentialBlock(previous, previous, previousCount);
            finishChunk(frames + 2 * previousStart, previousCount, previous);
        }
        previousStart = start;
        previousCount = m;
        current ^= 1;
    }
    double* last = work[current ^ 1];
    for (int k = 0; k < previousCount; ++k)
        follow(last, k);
    expmath::exponentialBlock(last, last, previousCount);
    finishChunk(frames + 2 * previousStart, previousCount, last);

    levelMs = ms;
    levelGr = gr;
    levelGrMax = grMax;
    shelf.store(levelDetector.shelfL, levelDetector.shelfR);
    highPass.store(levelDetector.highPassL, levelDetector.highPassR);
}

void OutputStage::finishChunk(double* block, int m, const double* gains)
{
    double peaks[kChunkFrames];
    finishNewChunk(block, m, gains, peaks);
    outputLimiter.processBlock(peaks, block, m);
}

void OutputStage::finishNewChunk(double* block, int m, const double* gains, double* peaks)
{
    // The pre-compressor's gains, the true-peak push, the peak delay (its position in a
    // local) and the peak detection in one loop. peakOnly is fixed at prepare, so the
    // estimator's history is never read while it is set.
    const bool fine = !peakOnly && fineTruePeakOn;
    double fineEstimates[kChunkFrames];
    if (fine)
    {
        // The finer estimates as a block, for the frames that may go over the limiter's threshold
        // (the others take 0, at most the threshold like their estimate, so the limiter sees no
        // difference); with the limiter off the peaks are not read.
        if (gains != nullptr)
            for (int k = 0; k < m; ++k)
            {
                block[2 * k] *= gains[k];
                block[2 * k + 1] *= gains[k];
            }
        const double above =
            outputLimiter.enabled ? outputLimiter.threshold : std::numeric_limits<double>::infinity();
        fineTruePeak.pushBlockAbove(block, m, above, fineEstimates);
        gains = nullptr;
    }
    int32_t at = outDelayPos;
    for (int k = 0; k < m; ++k)
    {
        double left = block[2 * k];
        double right = block[2 * k + 1];
        if (gains != nullptr)
        {
            left *= gains[k];
            right *= gains[k];
        }
        const double tp = peakOnly ? 0.0 : fine ? fineEstimates[k] : truePeak.push(left, right);
        peakDelay(at, left, right);
        block[2 * k] = left;
        block[2 * k + 1] = right;
        double peak = std::max(std::fabs(left), std::fabs(right));
        if (!peakOnly) peak = std::max(peak, tp);
        peaks[k] = peak;
    }
    outDelayPos = at;
}

void OutputStage::processOldBlock(double* frames, int count)
{
    constexpr int kChunk = 64;
    double wide[4 * kChunk];
    for (int start = 0; start < count; start += kChunk)
    {
        const int m = std::min(kChunk, count - start);
        double* block = frames + 2 * start;
        clipOversampler.upsampleBlock(block, wide, m);
        if (clipOn)
            for (int i = 0; i < m; ++i)
            {
                double* ab = wide + 4 * i; // aL, aR, bL, bR
                ab[0] = clipSample(ab[0], clipSplitL);
                ab[2] = clipSample(ab[2], clipSplitL);
                ab[1] = clipSample(ab[1], clipSplitR);
                ab[3] = clipSample(ab[3], clipSplitR);
            }
        clipOversampler.downsampleBlock(wide, block, m);
        for (int i = 0; i < m; ++i)
        {
            double& left = block[2 * i];
            double& right = block[2 * i + 1];
            const double tp = truePeak.push(left, right);
            peakDelay(outDelayPos, left, right);
            const double peak = std::max(std::max(std::fabs(left), std::fabs(right)), tp);
            oldOutputLimiter.process(oldOutputLimiter.targetGain(peak), left, right);
        }
    }
}

double OutputStage::clipSample(double v, Biquad& split)
{
    double low = 0.0, high = v;
    if (!clipFullBand)
    {
        low = split.process(v);
        high = v - low;
    }
    const double room = std::max(clipLevel - std::fabs(low), kMinRoomFraction * clipLevel);
    const double kneePoint = clipKnee * room;
    const double magnitude = std::fabs(high);
    double out = low + high;
    if (magnitude > kneePoint)
    {
        const double span = room - kneePoint;
        out = low + std::copysign(
                        kneePoint + span * expmath::hyperbolicTangent((magnitude - kneePoint) / span), high);
    }
    clipErrorEnergy += (v - out) * (v - out);
    clipOutputEnergy += out * out;
    return out;
}

void OutputStage::processOld(double& left, double& right)
{
    double aL, aR, bL, bR;
    clipOversampler.upsample(left, right, aL, aR, bL, bR);
    if (clipOn)
    {
        aL = clipSample(aL, clipSplitL);
        bL = clipSample(bL, clipSplitL);
        aR = clipSample(aR, clipSplitR);
        bR = clipSample(bR, clipSplitR);
    }
    clipOversampler.downsample(aL, aR, bL, bR, left, right);

    const double tp = truePeak.push(left, right);
    peakDelay(outDelayPos, left, right);
    const double peak = std::max(std::max(std::fabs(left), std::fabs(right)), tp);
    oldOutputLimiter.process(oldOutputLimiter.targetGain(peak), left, right);
}

OutputMeters OutputStage::takeMeters()
{
    double& limiterMin = newOutput ? outputLimiter.minGain : oldOutputLimiter.minGain;
    const OutputMeters meters{levelGrMax, limiterMin};
    levelGrMax = 0.0;
    limiterMin = 1.0;
    return meters;
}

ClipEnergy OutputStage::takeClipEnergy()
{
    const ClipEnergy energy{clipErrorEnergy, clipOutputEnergy};
    clipErrorEnergy = 0.0;
    clipOutputEnergy = 0.0;
    return energy;
}

} // namespace vdr

#include "DynamicsStage.h"

#include "BiquadPair.h"
#include "Common.h"
#include "OnePole.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace
{
constexpr double kSilentPeak = 1e-12;       // below this a limiter leaves the gain at 1
constexpr double kSoftDetectorFloor = 1e-9; // keeps the logarithm finite in silence
constexpr int64_t kResumInterval = 4096;    // samples between exact re-sums of the box average

constexpr double kLookaheadSeconds = 0.002; // mainLimiter, lowLimiter, highLimiter
constexpr double kHoldSeconds = 0.003;      // mainLimiter, highLimiter
constexpr double kReleaseAiSeconds = 0.008;
constexpr double kReleaseSeconds = 0.080;
constexpr double kKneeAiDb = 1.0;
constexpr double kKneeDb = 3.0;

constexpr double kDetectorShelfHz = 150.0;
constexpr double kDetectorShelfDb = -2.5;
constexpr double kDetectorShelfQ = 0.6;
constexpr double kButterworthQ = 0.7071;     // alpha = sin(w0) / 1.4142
constexpr double kMaxLowPassFraction = 0.49; // of the rate

int nonNegative(long long samples)
{
    return static_cast<int>(std::max(0LL, samples));
}
} // namespace

// --- LookaheadLimiter --------------------------------------------------------------------------

void LookaheadLimiter::prepare(int delaySamples, int holdSamples)
{
    delay = std::max(1, delaySamples);
    average = delay + 1;
    window = average + std::max(0, holdSamples);
    delayL.assign(static_cast<std::size_t>(delay), 0.0);
    delayR.assign(static_cast<std::size_t>(delay), 0.0);
    minValues.assign(static_cast<std::size_t>(window) + 1, 1.0);
    minIndices.assign(static_cast<std::size_t>(window) + 1, 0);
    boxRing.assign(static_cast<std::size_t>(average), 1.0);
    reset();
}

void LookaheadLimiter::reset()
{
    std::fill(delayL.begin(), delayL.end(), 0.0);
    std::fill(delayR.begin(), delayR.end(), 0.0);
    std::fill(boxRing.begin(), boxRing.end(), 1.0);
    // The deque ring keeps its contents: with head == tail nothing in it is read.
    head = tail = 0;
    count = 0;
    boxSum = static_cast<double>(average);
    gain = 1.0;
    minGain = 1.0;
    boxPos = delayPos = 0;
    resting = false;
}

void LookaheadLimiter::configure(double newThresholdDb, double kneeDb, double newReleaseCoef)
{
    thresholdDb = newThresholdDb;
    threshold = dbToGain(newThresholdDb);
    knee = kneeDb;
    releaseCoef = newReleaseCoef;
    enabled = newThresholdDb < kOffThreshold;
}

double LookaheadLimiter::targetGain(double peak) const
{
    // Written so that a NaN peak falls through to unity gain.
    if (!enabled || !(peak > kSilentPeak)) return 1.0;
    if (knee > 0.0)
    {
        const double x = amplitudeDb(peak) - thresholdDb;
        const double h = 0.5 * knee;
        double reductionDb = 0.0;
        if (x >= h)
            reductionDb = x;
        else if (x > -h)
            reductionDb = (x + h) * (x + h) / (2.0 * knee);
        return reductionDb > 0.0 ? dbToGain(-reductionDb) : 1.0;
    }
    return peak > threshold ? threshold / peak : 1.0;
}

void LookaheadLimiter::process(double q, double& left, double& right)
{
    resting = false;
    const int64_t slots = static_cast<int64_t>(window) + 1;
    const int64_t n = count;

    // Sliding minimum: drop every back entry that q makes irrelevant (ties too, so the hold runs
    // from the newest of equal gains), push q, then retire entries older than the window.
    // The slots of tail and head follow the counters, so one division each is enough.
    int64_t tailSlot = tail % slots;
    while (tail != head)
    {
        const int64_t previous = tailSlot == 0 ? slots - 1 : tailSlot - 1;
        if (!(minValues[static_cast<std::size_t>(previous)] >= q)) break;
        --tail;
        tailSlot = previous;
    }
    minValues[static_cast<std::size_t>(tailSlot)] = q;
    minIndices[static_cast<std::size_t>(tailSlot)] = n;
    ++tail;
    int64_t headSlot = head % slots;
    while (minIndices[static_cast<std::size_t>(headSlot)] <= n - window)
    {
        ++head;
        headSlot = headSlot + 1 == slots ? 0 : headSlot + 1;
    }
    const double m = minValues[static_cast<std::size_t>(headSlot)];
    count = n + 1;

    if (gain > m)
        gain = m;
    else
        gain += (m - gain) * releaseCoef;

    boxSum += gain - boxRing[static_cast<std::size_t>(boxPos)];
    boxRing[static_cast<std::size_t>(boxPos)] = gain;
    if (++boxPos == average) boxPos = 0;
    const double avg = boxSum / static_cast<double>(average);

    const std::size_t d = static_cast<std::size_t>(delayPos);
    const double delayedLeft = delayL[d];
    const double delayedRight = delayR[d];
    delayL[d] = left;
    delayR[d] = right;
    if (++delayPos == delay) delayPos = 0;
    left = delayedLeft * avg;
    right = delayedRight * avg;

    minGain = std::min(minGain, avg);

    // The running sum picks up rounding on every step; an exact re-sum now and then bounds it.
    if (count % kResumInterval == 0)
    {
        double sum = 0.0;
        for (const double g : boxRing)
            sum += g;
        boxSum = sum;
    }
}

bool LookaheadLimiter::restsAtUnity() const
{
    // The smoothed gain, the running box sum and every value in the box are exact, and the
    // sliding minimum holds a single entry of 1: a target of 1 then leaves all of them as they are
    // (the re-sum of ones gives the same sum), and the applied gain is boxSum / average = 1.
    if (gain != 1.0 || boxSum != static_cast<double>(average) || tail != head + 1) return false;
    const int64_t slots = static_cast<int64_t>(window) + 1;
    if (minValues[static_cast<std::size_t>(head % slots)] != 1.0) return false;
    for (const double g : boxRing)
        if (g != 1.0) return false;
    return true;
}

void LookaheadLimiter::processUnity(double* frames, int count)
{
    int k = 0;
    if (!resting)
    {
        for (; k < count && !restsAtUnity(); ++k)
            process(1.0, frames[2 * k], frames[2 * k + 1]);
        if (k == count) return;
        resting = true; // a target of 1 keeps it so
    }

    const int rest = count - k;
    const int64_t slots = static_cast<int64_t>(window) + 1;
    this->count += rest;
    // The single entry is the newest target, renumbered on every step.
    minIndices[static_cast<std::size_t>(head % slots)] = this->count - 1;
    boxPos = static_cast<int32_t>((boxPos + rest) % average);
    int32_t d = delayPos;
    for (double* f = frames + 2 * k; f != frames + 2 * count; f += 2)
    {
        const double delayedLeft = delayL[static_cast<std::size_t>(d)];
        const double delayedRight = delayR[static_cast<std::size_t>(d)];
        delayL[static_cast<std::size_t>(d)] = f[0];
        delayR[static_cast<std::size_t>(d)] = f[1];
        if (++d == delay) d = 0;
        f[0] = delayedLeft;
        f[1] = delayedRight;
    }
    delayPos = d;
    if (1.0 < minGain) minGain = 1.0;
}

// --- soft mode ---------------------------------------------------------------------------------

double SoftBand::gainFor(double peak)
{
    const double x = amplitudeDb(peak + kSoftDetectorFloor) - thresholdDb;
    const double h = 0.5 * kneeDb;
    const double slope = 1.0 - 1.0 / ratio;
    // The knee branch is reached only when kneeDb > 0, so a hard knee never divides by it.
    double y = 0.0;
    if (x > h)
        y = -slope * x;
    else if (x > -h)
        y = -slope * (x + h) * (x + h) / (2.0 * kneeDb);
    env += (y - env) * (env <= y ? release : attack);
    return dbToGain(env);
}

void Crossover::clear()
{
    for (auto* sections : {&lowL, &lowR, &highL, &highR})
        for (Biquad& b : *sections)
            b.clear();
}

// --- DynamicsStage -----------------------------------------------------------------------------

void DynamicsStage::prepare(double fs2, const Tuning& tuning)
{
    long long d = nearest(kLookaheadSeconds * fs2);
    // Even, so that the look-ahead is a whole number of base-rate samples.
    d = d < 2 ? 2 : (d & ~1LL);
    const int lookahead = static_cast<int>(d);
    const int hold = nonNegative(nearest(kHoldSeconds * fs2));
    const int lowHold = nonNegative(nearest(tuning.loHold * fs2 / 1000.0));
    mainLimiter.prepare(lookahead, hold);
    lowLimiter.prepare(lookahead, lowHold);
    highLimiter.prepare(lookahead, hold);

    multibandMode = tuning.mb;

    const double lowHz = std::min(tuning.xo, kMaxLowPassFraction * fs2);
    for (int i = 0; i < 2; ++i)
    {
        crossover.lowL[i].setLowPass(lowHz, fs2, kButterworthQ);
        crossover.lowR[i].setLowPass(lowHz, fs2, kButterworthQ);
        crossover.highL[i].setHighPass(tuning.xo, fs2, kButterworthQ);
        crossover.highR[i].setHighPass(tuning.xo, fs2, kButterworthQ);
    }
    reset();
}

void DynamicsStage::setParams(const MasterParams& p, const Tuning& tuning, double fs2)
{
    detectorShelfL.setLowShelf(kDetectorShelfHz, fs2, kDetectorShelfQ, kDetectorShelfDb);
    detectorShelfR.copyCoefficients(detectorShelfL);

    const double kneeDb = p.ai ? kKneeAiDb : kKneeDb;
    const double releaseCoef = onePoleCoefficientGuarded(p.ai ? kReleaseAiSeconds : kReleaseSeconds, fs2);
    mainLimiter.configure(p.thr, kneeDb, releaseCoef);

    softMode = tuning.soft && p.thr < kOffThreshold;
    for (SoftBand* band : {&softLow, &softHigh})
    {
        band->thresholdDb = p.thr;
        band->ratio = tuning.sRatio;
        band->kneeDb = tuning.sKnee;
    }
    softHigh.attack = onePoleCoefficient(tuning.sAtt / 1000.0, fs2);
    softHigh.release = onePoleCoefficient(tuning.sRel / 1000.0, fs2);
    softLow.attack = onePoleCoefficient(3.0 * tuning.sAtt / 1000.0, fs2);
    softLow.release = onePoleCoefficient(2.0 * tuning.sRel / 1000.0, fs2);

    lowLimiter.configure(p.thr + tuning.loOff, kneeDb, onePoleCoefficientGuarded(tuning.loRel / 1000.0, fs2));
    highLimiter.configure(p.thr + tuning.hiOff, kneeDb, releaseCoef);
}

void DynamicsStage::reset()
{
    mainLimiter.reset();
    lowLimiter.reset();
    highLimiter.reset();
    crossover.clear();
    detectorShelfL.clear();
    detectorShelfR.clear();
}

void DynamicsStage::process(double& left, double& right)
{
    if (softMode || multibandMode)
    {
        double lowL = left, lowR = right, highL = left, highR = right;
        for (int i = 0; i < 2; ++i)
        {
            lowL = crossover.lowL[i].process(lowL);
            lowR = crossover.lowR[i].process(lowR);
            highL = crossover.highL[i].process(highL);
            highR = crossover.highR[i].process(highR);
        }
        if (softMode)
        {
            const double lowGain = softLow.gainFor(std::max(std::fabs(lowL), std::fabs(lowR)));
            const double highGain = softHigh.gainFor(std::max(std::fabs(highL), std::fabs(highR)));
            left = lowL * lowGain + highL * highGain;
            right = lowR * lowGain + highR * highGain;
            // The compressor has no look-ahead, but the frame still passes the look-ahead line at
            // unity gain: the chain's reported latency is the same in every mode, and a change of
            // mode does not jump in time.
            mainLimiter.process(1.0, left, right);
            return;
        }
        lowLimiter.process(lowLimiter.targetGain(std::max(std::fabs(lowL), std::fabs(lowR))), lowL, lowR);
        highLimiter.process(highLimiter.targetGain(std::max(std::fabs(highL), std::fabs(highR))), highL,
                            highR);
        left = lowL + highL;
        right = lowR + highR;
        return;
    }

    // The detector hears the lows 2.5 dB quieter; the audio itself stays unfiltered.
    const double peak =
        std::max(std::fabs(detectorShelfL.process(left)), std::fabs(detectorShelfR.process(right)));
    mainLimiter.process(mainLimiter.targetGain(peak), left, right);
}

void DynamicsStage::processBlock(double* frames, int count)
{
    if (softMode || multibandMode)
    {
        for (int k = 0; k < count; ++k)
            process(frames[2 * k], frames[2 * k + 1]);
        return;
    }
    // The detector shelves run for every frame: their state is what a later enabled limiter hears.
    if (!mainLimiter.enabled && !warmIdleDetector)
    {
        mainLimiter.processUnity(frames, count);
        return;
    }
    BiquadPair shelf;
    shelf.load(detectorShelfL, detectorShelfR);
    if (!mainLimiter.enabled)
    {
        double detected[2];
        for (int k = 0; k < count; ++k)
        {
            detected[0] = frames[2 * k];
            detected[1] = frames[2 * k + 1];
            shelf.process(detected);
        }
        shelf.store(detectorShelfL, detectorShelfR);
        // A disabled limiter's target is 1 whatever the peak.
        mainLimiter.processUnity(frames, count);
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        double detected[2] = {frames[2 * k], frames[2 * k + 1]};
        shelf.process(detected);
        const double peak = std::max(std::fabs(detected[0]), std::fabs(detected[1]));
        mainLimiter.process(mainLimiter.targetGain(peak), frames[2 * k], frames[2 * k + 1]);
    }
    shelf.store(detectorShelfL, detectorShelfR);
}

} // namespace vdr

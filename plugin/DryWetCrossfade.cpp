// The A/B crossfade and the dry delay line it mixes with.

#include "DryWetCrossfade.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vdr
{

namespace
{
constexpr double kFadeSeconds = 0.01; // time constant of the A/B and preview fades, s
constexpr int kDryRingSpare = 513;    // samples beyond the delay: one sub-block and one
} // namespace

void DryWetCrossfade::setFadeStep(double sampleRate)
{
    step = 1.0f - std::exp(-1.0f / static_cast<float>(kFadeSeconds * sampleRate));
}

bool DryWetCrossfade::prepare(double sampleRate, int delay)
{
    setFadeStep(sampleRate);
    bool ok = true;
    delaySamples = delay;
    try
    {
        dryRing.setSize(2, delaySamples + kDryRingSpare);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
        dryRing.setSize(0, 0);
        delaySamples = 0;
    }
    dryRing.clear();
    dryWritePos = 0; // the chain and the dry delay start empty together
    return ok;
}

void DryWetCrossfade::reset(float mix)
{
    dryRing.clear();
    dryWritePos = 0; // the dry delay starts empty as well: the two stay in step
    wetMix = mix;
}

void DryWetCrossfade::delayDry(const float* left, const float* right, float* delayedL, float* delayedR, int n)
{
    const int ringLength = dryRing.getNumSamples();
    if (ringLength <= delaySamples)
    {
        // No delay line (before the first preparation, or when it could not be allocated): the
        // input passes undelayed, which is then also the latency reported.
        std::copy(left, left + n, delayedL);
        std::copy(right, right + n, delayedR);
        return;
    }
    float* ringL = dryRing.getWritePointer(0);
    float* ringR = dryRing.getWritePointer(1);
    for (int k = 0; k < n; ++k)
    {
        ringL[dryWritePos] = left[k];
        ringR[dryWritePos] = right[k];
        int readPos = dryWritePos - delaySamples;
        if (readPos < 0) readPos += ringLength;
        delayedL[k] = ringL[readPos];
        delayedR[k] = ringR[readPos];
        if (++dryWritePos == ringLength) dryWritePos = 0;
    }
}

void DryWetCrossfade::mix(float* left, float* right, const float* delayedL, const float* delayedR, int n,
                          float target)
{
    for (int k = 0; k < n; ++k)
    {
        if (wetMix != target)
        {
            wetMix += (target - wetMix) * step;
            if (std::abs(target - wetMix) < kFadeEnd) wetMix = target;
        }
        // At either end exactly one side, whatever the other holds.
        if (wetMix == 0.0f)
        {
            left[k] = delayedL[k];
            right[k] = delayedR[k];
        }
        else if (wetMix != 1.0f)
        {
            left[k] = delayedL[k] * (1.0f - wetMix) + wetMix * left[k];
            right[k] = delayedR[k] * (1.0f - wetMix) + wetMix * right[k];
        }
    }
}

void DryWetCrossfade::passDry(float* left, float* right, const float* delayedL, const float* delayedR, int n)
{
    std::copy(delayedL, delayedL + n, left);
    std::copy(delayedR, delayedR + n, right);
    wetMix = 1.0f;
}

} // namespace vdr

// The A/B crossfade and the dry delay line it mixes with.

#include "DryWetCrossfade.h"

#include <algorithm>
#include <new>

namespace vdr
{

namespace
{
constexpr int kDryRingSpare = 513; // samples beyond the delay: one sub-block and one
} // namespace

bool DryWetCrossfade::prepare(double sampleRate, int delay)
{
    wetMix.setRate(sampleRate);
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
    wetMix.jumpTo(mix);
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
        const float wet = wetMix.landTowards(target);
        // At either end exactly one side, whatever the other holds.
        if (wet == 0.0f)
        {
            left[k] = delayedL[k];
            right[k] = delayedR[k];
        }
        else if (wet != 1.0f)
        {
            left[k] = delayedL[k] * (1.0f - wet) + wet * left[k];
            right[k] = delayedR[k] * (1.0f - wet) + wet * right[k];
        }
    }
}

void DryWetCrossfade::passDry(float* left, float* right, const float* delayedL, const float* delayedR, int n)
{
    std::copy(delayedL, delayedL + n, left);
    std::copy(delayedR, delayedR + n, right);
    wetMix.jumpTo(1.0f);
}

} // namespace vdr

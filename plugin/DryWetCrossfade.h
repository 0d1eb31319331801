#pragma once
// The "A/B ORIGINAL" crossfade between the live chain's output and the dry input it is aligned
// with: the dry delay line (the input of exactly the latency ago, which also fills a chain that
// starts from a reset) and the mix, a Fade. One rule for every path that mixes: the mix moves
// towards its target and lands on it once within Fade::kEnd; at 0 the output is exactly the
// delayed dry signal, at 1 exactly the chain's. Audio thread only; prepare and the constructor
// while no audio runs.

#include "Fade.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace vdr
{

struct ProcessorProbe;

class DryWetCrossfade
{
  public:
    explicit DryWetCrossfade(double sampleRate) : wetMix(sampleRate) {}

    // Message thread while no audio runs: a cleared delay line of delaySamples at the rate; false
    // when memory ran out, and the input then passes undelayed (delay() is 0).
    bool prepare(double sampleRate, int delaySamples);
    // Clears the delay line and the fill, and puts the mix at mix without a fade.
    void reset(float mix);
    int delay() const { return delaySamples; }
    float mixLevel() const { return wetMix.value(); } // 1 the chain, 0 the dry signal

    // The delayed dry signal of n input samples (n at most one sub-block).
    void delayDry(const float* left, const float* right, float* delayedL, float* delayedR, int n);
    // The input of the last delay() samples, oldest first, in pieces of at most kMaxPiece:
    // feed(left, right, count), on scratch copies that feed may overwrite. A chain that starts from a reset
    // and is fed them holds the music in its look-ahead, its output in step with the delayed dry signal.
    static constexpr int kMaxPiece = 512;
    template <typename Feed> void replayDelayLine(Feed&& feed) const
    {
        const int ringLength = dryRing.getNumSamples();
        if (ringLength <= delaySamples) return;
        const float* ringL = dryRing.getReadPointer(0);
        const float* ringR = dryRing.getReadPointer(1);
        float pieceL[kMaxPiece];
        float pieceR[kMaxPiece];
        int readPos = dryWritePos - delaySamples;
        if (readPos < 0) readPos += ringLength;
        for (int done = 0; done < delaySamples;)
        {
            const int count = std::min(kMaxPiece, delaySamples - done);
            for (int k = 0; k < count; ++k)
            {
                pieceL[k] = ringL[readPos];
                pieceR[k] = ringR[readPos];
                if (++readPos == ringLength) readPos = 0;
            }
            feed(pieceL, pieceR, count);
            done += count;
        }
    }
    // Output of the chain (left, right, in place) mixed with the delayed dry signal while the mix
    // moves towards target (1 the chain, 0 the dry signal).
    void mix(float* left, float* right, const float* delayedL, const float* delayedR, int n, float target);
    // No chain runs: the output is the delayed dry signal, and the mix rests at 1 so that a chain
    // that starts is heard at once.
    void passDry(float* left, float* right, const float* delayedL, const float* delayedR, int n);
    // The chain holds nothing to fade from: the mix jumps to the dry signal.
    void cutToDry() { wetMix.jumpTo(0.0f); }
    // A first result: the mix jumps to target (1 the chain, 0 the dry signal), so that no fade
    // carries the unlimited input over the ceiling.
    void cutTo(float target) { wetMix.jumpTo(target); }

  private:
    friend struct ProcessorProbe;

    juce::AudioBuffer<float> dryRing;
    int dryWritePos = 0;
    int delaySamples = 0;
    Fade wetMix; // 1 the chain, 0 the latency-aligned dry signal
};

} // namespace vdr

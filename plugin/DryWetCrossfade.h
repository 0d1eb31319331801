#pragma once
// The "A/B ORIGINAL" crossfade between the live chain's output and the dry input it is aligned
// with: the dry delay line (the input of exactly the latency ago), the mix, the samples a chain
// that starts from a reset still needs to fill its look-ahead, and the fade step. One rule for
// every path that mixes: the mix moves towards its target with a 10-ms time constant and lands on
// it once within kFadeEnd; at 0 the output is exactly the delayed dry signal, at 1 exactly the
// chain's. Audio thread only; prepare and the constructor while no audio runs.

#include <juce_audio_basics/juce_audio_basics.h>

namespace vdr
{

struct ProcessorProbe;

class DryWetCrossfade
{
  public:
    static constexpr float kFadeEnd = 1e-4f; // the fade lands on its target within this

    explicit DryWetCrossfade(double sampleRate) { setFadeStep(sampleRate); }

    // Message thread while no audio runs: a cleared delay line of delaySamples at the rate; false
    // when memory ran out, and the input then passes undelayed (delay() is 0).
    bool prepare(double sampleRate, int delaySamples);
    // Clears the delay line and the fill, and puts the mix at mix without a fade.
    void reset(float mix);
    int delay() const { return delaySamples; }
    float fadeStep() const { return step; } // per sample, of the A/B and the preview fades

    // The delayed dry signal of n input samples (n at most one sub-block).
    void delayDry(const float* left, const float* right, float* delayedL, float* delayedR, int n);
    // The chain starts from a reset: its look-ahead is empty for the delay's length, over which
    // the output stays on the dry signal; it then crosses over by the fade.
    void startFill() { chainFillLeft = delaySamples; }
    // Output of the chain (left, right, in place) mixed with the delayed dry signal while the mix
    // moves towards target (1 the chain, 0 the dry signal).
    void mix(float* left, float* right, const float* delayedL, const float* delayedR, int n, float target);
    // No chain runs: the output is the delayed dry signal, and the mix rests at 1 so that a chain
    // that starts is heard at once (unless it fills first).
    void passDry(float* left, float* right, const float* delayedL, const float* delayedR, int n);
    // The chain holds nothing to fade from: the mix jumps to the dry signal.
    void cutToDry() { wetMix = 0.0f; }

  private:
    friend struct ProcessorProbe;
    void setFadeStep(double sampleRate);

    juce::AudioBuffer<float> dryRing;
    int dryWritePos = 0;
    int delaySamples = 0;
    float wetMix = 0.0f;   // 1 the chain, 0 the latency-aligned dry signal
    int chainFillLeft = 0; // samples the reset chain still needs to fill its look-ahead
    float step = 0.0f;
};

} // namespace vdr

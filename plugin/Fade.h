#pragma once
// A level that moves towards its target by a fixed share of the distance each sample, a 10-ms
// time constant at the sample rate: the "A/B ORIGINAL" crossfade's mix and the reference
// preview's level. Audio thread only; setRate while no audio runs.

#include <cmath>

namespace vdr
{

struct ProcessorProbe;

class Fade
{
  public:
    static constexpr double kSeconds = 0.01; // the time constant, s
    static constexpr double kEnd = 1e-4;     // a level this close to its target has arrived

    explicit Fade(double sampleRate) { setRate(sampleRate); }

    void setRate(double sampleRate)
    {
        perSample = 1.0f - std::exp(-1.0f / static_cast<float>(kSeconds * sampleRate));
    }
    float step() const { return perSample; } // the share of the distance moved per sample
    float value() const { return level; }
    void jumpTo(float target) { level = target; }

    // One sample towards target, landing on it once within kEnd: the crossfade ends exactly on
    // either side.
    float landTowards(float target)
    {
        if (level != target)
        {
            level += (target - level) * perSample;
            if (std::abs(target - level) < static_cast<float>(kEnd)) level = target;
        }
        return level;
    }
    // One sample towards target without landing: a fade-in ends where the steps leave it, a fade
    // out ends at settleOut.
    float glideTowards(float target)
    {
        level += (target - level) * perSample;
        return level;
    }
    // After a block that faded out: a level within kEnd of silence is silence.
    void settleOut()
    {
        if (level < kEnd) level = 0.0f;
    }

  private:
    friend struct ProcessorProbe;
    float level = 0.0f;
    float perSample = 0.0f;
};

} // namespace vdr

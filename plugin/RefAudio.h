#pragma once
// The decoded reference song the preview plays: interleaved 16-bit left/right frames at the
// project's rate, and the one home of that 16-bit format (the loader encodes, the preview
// decodes).

#include "SongMeasures.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vdr
{

// Full scale 1.0 of the playback copy is this stored value; there is no headroom above it.
constexpr float kReferenceFullScale = 32767.0f;

// A float sample as the copy stores it: beyond full scale it is clipped (-32768 never occurs),
// a NaN from a broken decoder is silence.
inline int16_t encodeReferenceSample(float v)
{
    if (v > 1.0f) return 32767;
    if (v < -1.0f) return -32767;
    if (v != v) return 0;
    return static_cast<int16_t>(std::lrintf(v * kReferenceFullScale));
}

// The factor that turns a stored value into the float sample played at gain (linear).
inline float referenceDecodeScale(float gain)
{
    return gain / kReferenceFullScale;
}

struct RefAudio
{
    std::vector<int16_t> samples;
    int64_t frames = 0;
    // Integrated loudness of the copy as played (at the project rate), LUFS; the song's measures'
    // when the copy alone is too quiet to measure.
    double lufs = kNoMeasurement;
    // The copy's peak as played at unity gain, looping, linear: its true peak by the finer
    // estimate, the samples themselves included. Full scale until the copy is measured.
    double peak = 1.0;
    double sampleRate = 0.0; // the project rate the copy was made at, Hz
    juce::File file;         // the song it was read from
};

} // namespace vdr

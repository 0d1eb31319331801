#pragma once
// The decoded reference song the preview plays: interleaved 16-bit left/right frames at the
// project's rate.

#include "SongMeasures.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace vdr
{

struct RefAudio
{
    std::vector<int16_t> samples;
    int64_t frames = 0;
    double lufs = kNoMeasurement; // integrated loudness of the song, LUFS
    double sampleRate = 0.0;      // the project rate the copy was made at, Hz
    juce::File file;              // the song it was read from
};

} // namespace vdr

#pragma once
// A constant offset (DC) in the input: the processor passes it with the rest of the song, so the
// master would carry it multiplied by the output gain (and its loudness and true peak count it).
// Each channel's mean is measured over the whole song and taken off whenever it is an offset the
// samples can hold at all; a channel whose mean is under that is left exactly as read.

#include "CommandCommon.h"
#include "SongText.h"

#include <array>

namespace vdr
{

namespace vdrmaster
{
// At or under this mean (half a 24-bit step, -144 dBFS) a channel holds no offset to take off: the
// song-file door's threshold, which counts the song's level without the offset.
constexpr double kDcOffsetThreshold = songfile::kDcOffsetThreshold;
// From this mean (-40 dBFS) on, the offset taken off is said; mixed music carries around 1e-5 to
// 1e-3 (a converter's offset), a chiptune's pulse waves of uneven duty some 0.01.
constexpr double kDcOffsetReported = 0.01;

struct DcOffset
{
    std::array<double, 2> mean{}; // per channel, full scale 1
    bool removed = false;         // whether a channel's offset was taken off the song
    bool reported = false;        // whether one was large enough to say so
    double peakAfter = 0.0;       // the song's sample peak once it is removed
};

// Under this sample peak (-100 dBFS) a song whose offset was removed holds no sound: it was a
// constant level.
constexpr double kSilentPeak = 1e-5;

// The mean of each channel's samples that are not digital silence, subtracted from them when it
// is above the threshold; silent samples stay silent.
DcOffset removeDcOffset(Song& song);
} // namespace vdrmaster

} // namespace vdr

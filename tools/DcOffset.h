#pragma once
// A constant offset (DC) in the input: a song that sits on one is not music the processor can
// master as the user expects (its loudness and true peak count the offset, and the master keeps
// it). The offset is measured over the whole song and taken off when it is clearly above the
// offset that real songs carry; a song under that is left exactly as read.

#include "CommandCommon.h"

#include <array>

namespace vdr
{

namespace vdrmaster
{
// Above this mean level (-20 dBFS) a channel's offset is removed. Mixed music sits around 1e-5 to
// 1e-3 (a converter's offset); a chiptune's pulse waves of uneven duty carry some 0.01 of their
// own, which is part of their sound and stays.
constexpr double kDcOffsetThreshold = 0.1;

struct DcOffset
{
    std::array<double, 2> mean{}; // per channel, full scale 1
    bool removed = false;         // whether a channel's offset was taken off the song
    double peakAfter = 0.0;       // the song's sample peak once it is removed
};

// Under this sample peak (-100 dBFS) a song whose offset was removed holds no sound: it was a
// constant level.
constexpr double kSilentPeak = 1e-5;

// The mean of each channel; when either is above the threshold, both are subtracted.
DcOffset removeDcOffset(Song& song);
} // namespace vdrmaster

} // namespace vdr

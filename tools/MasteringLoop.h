#pragma once
// The mastering loop of vdr-master: the song goes through a fresh processor as a host and a user
// would (recorded, analysed, played again and written), the written master is measured with
// libebur128 and an 8x reconstruction (FileMeter.h), and while its true peak passes the ceiling or
// its loudness misses the target the song is mastered again with the setting moved (the pass
// policy, PassPolicy.h). The processor is driven through MasteringSession.h. Ends with the figures
// and the exit status.

#include "CommandCommon.h"
#include "MasterOutput.h"
#include "PassPolicy.h" // the exit statuses of a master written but off its promises

#include <optional>

namespace vdr
{

namespace vdrmaster
{
struct Settings
{
    float target = -14.0f; // LUFS
    float ceiling = -1.0f; // dBTP, the parameter's default
    std::optional<float> match;
    juce::String reference;  // empty: no reference
    bool samplePeak = false; // the ceiling holds for sample peaks only
};

// Masters the song into output's temporary file and commits it; returns the exit status. A DC
// offset is taken off the song first.
int masterSong(const Settings& settings, Song& song, MasterOutput& output, Progress& progress);
} // namespace vdrmaster

} // namespace vdr

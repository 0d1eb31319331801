#pragma once
// The tests' view into the recording, whose state is private: each function hands out the member
// of its name, to read or, where a test sets up a situation, to write. Only tests include this;
// the recording's callers use its operations and accessors.

#include "SongRecording.h"

namespace vdr
{

struct SongRecordingProbe
{
    static auto& chunkFrames(SongRecording& r) { return r.chunkFrames; }
    static auto& maxChunks(SongRecording& r) { return r.maxChunks; }
    static auto& chunks(SongRecording& r) { return r.chunks; }
    static auto& allocatedChunks(SongRecording& r) { return r.allocatedChunks; }
    static auto& full(SongRecording& r) { return r.full; }
};

} // namespace vdr

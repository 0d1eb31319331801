#pragma once
// Reads a reference song: its measures (at the file's own rate) and a 16-bit stereo copy for the
// preview (resampled to the project rate) with the true peak and loudness of the copy as played. Runs on the
// loader thread; has no processor state of its own, so a test can run it on any thread.

#include "RefAudio.h"
#include "SongMeasures.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace vdr
{

struct ReferenceReadOutcome
{
    enum class Status
    {
        read,
        failed,
        aborted
    };
    Status status = Status::failed;
    enum class Failure
    {
        unreadable, // not an audio file read here, too short, or cut short
        tooQuiet,   // read, but silent or too quiet to measure
        onlyDc,     // read, but nothing in it moves: a constant offset, no sound
        noMemory
    };
    Failure failure = Failure::unreadable; // why, when failed
    juce::String reason;                   // unreadable: the song-file reader's line, or too short
    SongMeasures measures;                 // valid when read
    std::shared_ptr<RefAudio> audio;       // set when read; may hold no frames
};

// Stops at the next 8192-frame block once abort is set. Never throws: a file that cannot be
// read, is too short or too quiet to measure, or needs more memory than there is, fails.
ReferenceReadOutcome readReferenceSong(const juce::File& file, double projectRate,
                                       const std::atomic<bool>& abort);

// Only the playback copy, at another project rate, of a song read before: read with the copy
// when the file still holds a song, failed when it no longer does. Never throws.
ReferenceReadOutcome copyReferenceSong(const juce::File& file, double projectRate,
                                       const std::atomic<bool>& abort);

// Whether the file name has one of the extensions the loader reads; the path need not exist.
bool isReferenceAudioFile(const juce::String& path);

} // namespace vdr

#pragma once
// The one door for song files from outside: the command's input, its reference and the
// plug-in's reference all come in here. A file is checked before any decoder sees it: a regular
// file, its kind by its first bytes (not its name), every WAV or AIFF chunk against the file's size
// and metadata chunks against a bound, its sample size, an Ogg stream's pages. What passes is
// decoded by FFmpeg's libraries through a SongReader that checks what it decodes (one or two
// channels, a rate the product takes, one format to the end, no decode error or gap, finite
// samples within +12 dBFS, the length the file states); what does not, as one line that says
// what is wrong with the file and where, the same for every caller. Runs on any thread but the
// audio thread.

#include "SongDecoder.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vdr
{

namespace songfile
{
// A file that does not exist, cannot be opened or is not a regular file (a FIFO, a device, a
// folder, which would block or fail the reading): false, with the line that says which.
bool checkSongFile(const juce::File& file, juce::String& failure);

// The song's reader: its sampleRate, numChannels (1 or 2) and lengthInSamples are the song's. It
// reads forward only; a read that meets a fault returns false with the reader's failure(); the
// read of the last frame, or finish(), checks the rest of the stream. Null when the file is
// refused at once, with failure saying why (it starts with the file's full path). Never throws
// but for running out of memory.
std::unique_ptr<SongReader> openSongFile(const juce::File& file, juce::String& failure);
} // namespace songfile

} // namespace vdr

#pragma once
// The one door for song files from outside: the command's input, its reference and the
// plug-in's reference all come in here. A file is checked before any of the framework's readers
// sees it: a regular file, its kind by its first bytes (not its name), every WAV or AIFF chunk
// against the file's size, its sample size, and a compressed stream walked whole. What passes is
// handed back as a reader over exactly the song's frames (an MP3 without its encoder's gap, a
// chained Ogg stream with all its links); what does not, as one line that says what is wrong
// with the file and where, the same for every caller. Runs on any thread but the audio thread.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace vdr
{

namespace songfile
{
// A file that does not exist, cannot be opened or is not a regular file (a FIFO, a device, a
// folder, which would block or fail the reading): false, with the line that says which.
bool checkSongFile(const juce::File& file, juce::String& failure);

// The song's reader: its sampleRate, numChannels and lengthInSamples are the song's, reads past
// the end give silence. Null when the file is refused, with failure saying why (it starts with the
// file's full path). Never throws but for running out of memory.
std::unique_ptr<juce::AudioFormatReader> openSongFile(const juce::File& file, juce::String& failure);
} // namespace songfile

} // namespace vdr

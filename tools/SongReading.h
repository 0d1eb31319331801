#pragma once
// The song the command masters: an input file read whole and checked for what the processor
// could not master as the user expects, or the generated demo song.

#include "SongRecording.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace vdr
{

namespace vdrmaster
{
constexpr double kDemoSeconds = 20.0; // the generated song's length

struct Song
{
    juce::AudioBuffer<float> audio; // two channels
    double rate = 0.0;
    juce::String name; // the file's full path, as the command's lines name it
    // A song read from a file: the channels audio refers to, grown as the file was decoded.
    struct Free
    {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> channels[2];
};

// Before any work: refuses a file that does not exist, cannot be opened, or is not a regular file
// (a FIFO, a device, a folder, which would block or fail the reading), each with its own line.
bool checkSongFile(const juce::File& file, std::string& error);

// Reads the whole file; mono is read as dual mono. On failure error says why, in one line.
// onProgress is called now and then with the fraction read.
bool readSong(const juce::File& file, Song& song, juce::String& error,
              const std::function<void(double)>& onProgress);

Song demoSong();
} // namespace vdrmaster

} // namespace vdr

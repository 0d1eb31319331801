// The song-file door: the input's bytes written to a file, opened as every reader opens a song,
// decoded to its end and checked against what the door promises.

#include "FuzzSupport.h"
#include "SongFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "the song-file door broke its promise: %s\n", what);
    std::abort();
}

// Opens the file through the door and reads every frame it hands out; the one place that knows
// the door's interface.
void decodeToTheEnd(const juce::File& file)
{
    juce::String failure;
    const std::unique_ptr<vdr::songfile::SongReader> reader = vdr::songfile::openSongFile(file, failure);
    if (reader == nullptr)
    {
        if (!failure.startsWith(file.getFullPathName())) fail("a refusal that does not name the file");
        return;
    }
    if (!failure.isEmpty()) fail("a failure beside a reader");
    if (!(reader->sampleRate > 0.0) || reader->numChannels == 0 || reader->numChannels > 2 ||
        reader->lengthInSamples < 0)
        fail("a reader without a rate, with no or more than two channels, or without a length");
    constexpr int kBlock = 4096;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), kBlock);
    bool read = true;
    for (juce::int64 at = 0; read && at < reader->lengthInSamples; at += kBlock)
    {
        const int count = static_cast<int>(std::min<juce::int64>(kBlock, reader->lengthInSamples - at));
        read = reader->read(&buffer, 0, count, at, true, true);
        for (int channel = 0; read && channel < buffer.getNumChannels(); ++channel)
            for (int k = 0; k < count; ++k)
                if (!std::isfinite(buffer.getSample(channel, k)))
                    fail("a sample that is not a number handed out");
    }
    // Every frame read: the stream must also end where the song's length says.
    if (read) read = reader->finish();
    // A read that fails is a refusal like any other: with its line, naming the file.
    if (!read && !reader->failure().startsWith(file.getFullPathName()))
        fail("a failed read without a line that names the file");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    vdr::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One file per process: libFuzzer's forks and jobs run side by side.
    static const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                       .getChildFile("vdr-fuzz-song-" + juce::String(getpid()));
    if (!file.replaceWithData(data, size)) fail("cannot write the input's file");
    decodeToTheEnd(file);
    return 0;
}

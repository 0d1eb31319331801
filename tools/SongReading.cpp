#include "SongReading.h"

#include "GeneratedMusic.h"
#include "MasteringRules.h"
#include "SongFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr int kReadBlock = 65536;           // frames per read of the input
constexpr double kDemoRate = 48000.0;       // Hz
constexpr double kMaxSeconds = 30.0 * 60.0; // the recording holds at most 30 minutes
// Decodes the song's frames, refusing samples that are not numbers. Their level is checked once
// the DC offset is off (removeDcOffset), on what the processor will be given.
bool decode(const juce::String& name, juce::AudioFormatReader& reader, Song& song, juce::String& error,
            const std::function<void(double)>& onProgress)
{
    const juce::int64 frames = reader.lengthInSamples;
    song.rate = reader.sampleRate;
    song.audio.setSize(2, static_cast<int>(frames));
    const bool stereo = reader.numChannels == 2;
    for (juce::int64 start = 0; start < frames; start += kReadBlock)
    {
        if (onProgress) onProgress(static_cast<double>(start) / static_cast<double>(frames));
        const int n = static_cast<int>(std::min<juce::int64>(kReadBlock, frames - start));
        if (!reader.read(&song.audio, static_cast<int>(start), n, start, true, stereo))
        {
            error = "cannot read " + name;
            return false;
        }
        if (!stereo)
            song.audio.copyFrom(1, static_cast<int>(start), song.audio, 0, static_cast<int>(start), n);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = song.audio.getReadPointer(ch, static_cast<int>(start));
            for (int i = 0; i < n; ++i)
            {
                if (!std::isfinite(x[i]))
                {
                    error = name + " holds samples that are not numbers (infinite or NaN)";
                    return false;
                }
            }
        }
    }
    return true;
}
} // namespace

bool checkSongFile(const juce::File& file, std::string& error)
{
    juce::String failure;
    if (songfile::checkSongFile(file, failure)) return true;
    error = failure.toStdString();
    return false;
}

bool readSong(const juce::File& file, Song& song, juce::String& error,
              const std::function<void(double)>& onProgress)
{
    const juce::String name = file.getFullPathName();
    song.name = name;
    const std::unique_ptr<juce::AudioFormatReader> reader = songfile::openSongFile(file, error);
    if (reader == nullptr) return false;
    if (reader->numChannels > 2)
    {
        error = name + " has " + juce::String(reader->numChannels) +
                " channels; only mono and stereo files can be mastered (mix it down to stereo first)";
        return false;
    }
    const double rate = reader->sampleRate;
    const juce::int64 frames = reader->lengthInSamples;
    if (static_cast<double>(frames) > kMaxSeconds * rate)
    {
        error = name + " is longer than 30 minutes, the most the recording holds";
        return false;
    }
    if (!longEnoughToMaster(static_cast<uint64_t>(std::max<juce::int64>(0, frames)), rate))
    {
        error = name + " is " + juce::String(static_cast<double>(frames) / rate, 3) +
                " s long; mastering needs more than 3 s";
        return false;
    }
    return decode(name, *reader, song, error, onProgress);
}

Song demoSong()
{
    songgen::MusicStyle style = songgen::punchyStyle();
    const songgen::StereoSignal s = songgen::musicLike(kDemoSeconds, kDemoRate, style);
    Song song;
    song.rate = kDemoRate;
    song.name = "the demo song";
    song.audio.setSize(2, static_cast<int>(s.left.size()));
    song.audio.copyFrom(0, 0, s.left.data(), static_cast<int>(s.left.size()));
    song.audio.copyFrom(1, 0, s.right.data(), static_cast<int>(s.right.size()));
    return song;
}
} // namespace vdrmaster

} // namespace vdr

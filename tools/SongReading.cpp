#include "SongReading.h"

#include "GeneratedMusic.h"
#include "MasteringRules.h"
#include "SongFile.h"

#include <algorithm>
#include <memory>
#include <new>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr int kReadBlock = 65536;              // frames per read of the input
constexpr double kDemoRate = 48000.0;          // Hz
constexpr double kMaxSeconds = 30.0 * 60.0;    // the recording holds at most 30 minutes
constexpr juce::int64 kGrowthFrames = 1 << 20; // 4 MB a channel

// Decodes the song's frames; the door checks them as they are read (the read of the last frame
// checks that the stream ends there). The channels grow with what is decoded, never to the length
// a header states before the door has checked it, so a file that lies costs no more than it holds
// (a large block grows in place: the allocator remaps its pages).
bool decode(songfile::SongReader& reader, Song& song, juce::String& error,
            const std::function<void(double)>& onProgress)
{
    const juce::int64 frames = reader.lengthInSamples;
    song.rate = reader.sampleRate;
    const bool stereo = reader.numChannels == 2;
    juce::int64 capacity = 0;
    juce::AudioBuffer<float> block(2, kReadBlock);
    for (juce::int64 start = 0; start < frames; start += kReadBlock)
    {
        if (onProgress) onProgress(static_cast<double>(start) / static_cast<double>(frames));
        const int n = static_cast<int>(std::min<juce::int64>(kReadBlock, frames - start));
        if (!reader.read(&block, 0, n, start, true, stereo))
        {
            error = reader.failure();
            return false;
        }
        if (start + n > capacity)
        {
            capacity = std::min(frames, capacity + kGrowthFrames);
            for (auto& channel : song.channels)
            {
                void* grown = std::realloc(channel.get(), static_cast<std::size_t>(capacity) * sizeof(float));
                if (grown == nullptr) throw std::bad_alloc();
                channel.release();
                channel.reset(static_cast<float*>(grown));
            }
        }
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(block.getReadPointer(stereo ? ch : 0), n, song.channels[ch].get() + start);
    }
    float* const data[] = {song.channels[0].get(), song.channels[1].get()};
    song.audio.setDataToReferTo(data, 2, static_cast<int>(frames));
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
    const std::unique_ptr<songfile::SongReader> reader = songfile::openSongFile(file, error);
    if (reader == nullptr) return false;
    const double rate = reader->sampleRate;
    const juce::int64 frames = reader->lengthInSamples;
    if (static_cast<double>(frames) > kMaxSeconds * rate)
    {
        error = name + " is longer than 30 minutes, the most the recording holds";
        return false;
    }
    // Once decoded: only then has the door checked the length the file states.
    if (!decode(*reader, song, error, onProgress)) return false;
    if (!longEnoughToMaster(static_cast<uint64_t>(std::max<juce::int64>(0, frames)), rate))
    {
        error = name + " is " + juce::String(static_cast<double>(frames) / rate, 3) +
                " s long; mastering needs more than 3 s";
        return false;
    }
    return true;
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

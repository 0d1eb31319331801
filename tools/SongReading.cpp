#include "SongReading.h"

#include "GeneratedMusic.h"
#include "SongFileLayout.h"
#include "StreamIntegrity.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr int kReadBlock = 65536;     // frames per read of the input
constexpr double kDemoRate = 48000.0; // Hz
constexpr double kMinRate = 8000.0;   // Hz, outside this a header is not believed
constexpr double kMaxRate = 768000.0;
constexpr double kMaxSeconds = 30.0 * 60.0; // the recording holds at most 30 minutes
// The recording stores a quarter of full scale in 16 bits: it holds samples up to 4.0 (+12 dBFS).
constexpr float kRecordingPeak = 4.0f;

juce::String seconds(double s)
{
    return juce::String(s, 1) + " s";
}

// Which frames of the decoded stream are the song: [first, first + frames).
struct SongFrames
{
    juce::int64 first = 0, frames = 0;
};

// A compressed stream must decode whole: the framework's decoders pad or end it without a word
// where it breaks. The song's frames start at firstFrame of the decoded stream.
bool streamWhole(const juce::String& name, const juce::String& format, juce::int64 firstFrame,
                 juce::int64 frames, double rate, juce::String& error)
{
    const std::string path = name.toStdString();
    StreamIntegrity check;
    if (format == "FLAC file")
        check = flacIntegrity(path);
    else if (format == "Ogg-Vorbis file")
        check = oggIntegrity(path);
    else if (format == "MP3 file")
        check = mp3Integrity(path, mp3AudioStart(path), mp3TagFrameCount(path));
    if (!check.checked || (!check.damaged && !check.cut)) return true;
    const double stops = static_cast<double>(std::max<juce::int64>(0, check.goodFrames - firstFrame)) / rate;
    if (check.damaged)
        error = name + " is damaged at " + seconds(stops) + ": its stream breaks there and goes on after it";
    else if (stops < static_cast<double>(frames) / rate - 0.05)
        error = name + " is cut short: its header gives " + seconds(static_cast<double>(frames) / rate) +
                ", the file holds " + seconds(stops);
    else
        error = name + " is cut short: its stream stops at " + seconds(stops) + " without its end";
    return false;
}

// The frames the reader's header promises, checked against what the file holds; none when the
// file is refused (error says why).
std::optional<SongFrames> songFrames(const juce::File& file, juce::AudioFormatReader& reader,
                                     juce::String& error)
{
    const juce::String name = file.getFullPathName();
    const double rate = reader.sampleRate;
    juce::int64 frames = reader.lengthInSamples;
    const juce::int64 frameBytes = static_cast<juce::int64>(reader.numChannels) * (reader.bitsPerSample / 8);
    const juce::String format = reader.getFormatName();
    juce::int64 framesPresent = frames;
    if (format == "WAV file" && frameBytes > 0)
    {
        const WavLayout layout = wavLayout(name.toStdString());
        if (layout.found)
        {
            framesPresent = std::max<juce::int64>(0, file.getSize() - layout.dataStart) / frameBytes;
            // A streamed file is read to its end; any other header is believed only as far as
            // the file holds its frames.
            if (layout.streaming) frames = framesPresent;
        }
    }
    else if (format == "AIFF file" && frameBytes > 0)
    {
        framesPresent = std::min(frames, file.getSize() / frameBytes);
    }
    // JUCE's MP3 decoder keeps the encoder's delay and padding (and adds its own filter delay);
    // the encoder's tag says how much of the decoded stream is the song.
    juce::int64 firstFrame = 0;
    if (format == "MP3 file")
    {
        if (const std::optional<Mp3Gap> gap = mp3EncoderGap(name.toStdString()))
        {
            firstFrame = std::min<juce::int64>(frames, gap->delay + kMp3DecoderDelay);
            frames = std::min<juce::int64>(frames - firstFrame,
                                           std::max<juce::int64>(0, frames - gap->delay - gap->padding));
            framesPresent = frames;
        }
    }
    if (!streamWhole(name, format, firstFrame, frames, rate, error)) return std::nullopt;
    if (framesPresent < frames)
    {
        error = name + " is cut short: its header gives " + seconds(static_cast<double>(frames) / rate) +
                ", the file holds " + seconds(static_cast<double>(framesPresent) / rate);
        return std::nullopt;
    }
    if (static_cast<double>(frames) > kMaxSeconds * rate)
    {
        error = name + " is longer than 30 minutes, the most the recording holds";
        return std::nullopt;
    }
    if (frames <= static_cast<juce::int64>(kMinSeconds * rate))
    {
        error = name + " is " + juce::String(static_cast<double>(frames) / rate, 3) +
                " s long; mastering needs more than 3 s";
        return std::nullopt;
    }
    return SongFrames{firstFrame, frames};
}

// Decodes the song's frames, refusing samples that are not numbers or beyond what the
// recording holds.
bool decode(const juce::String& name, juce::AudioFormatReader& reader, SongFrames range, Song& song,
            juce::String& error, const std::function<void(double)>& onProgress)
{
    const juce::int64 frames = range.frames;
    song.rate = reader.sampleRate;
    song.audio.setSize(2, static_cast<int>(frames));
    const bool stereo = reader.numChannels == 2;
    float peak = 0.0f;
    for (juce::int64 start = 0; start < frames; start += kReadBlock)
    {
        if (onProgress) onProgress(static_cast<double>(start) / static_cast<double>(frames));
        const int n = static_cast<int>(std::min<juce::int64>(kReadBlock, frames - start));
        if (!reader.read(&song.audio, static_cast<int>(start), n, range.first + start, true, stereo))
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
                peak = std::max(peak, std::abs(x[i]));
            }
        }
    }
    if (peak > kRecordingPeak)
    {
        const double peakDb = 20.0 * std::log10(peak);
        const double holdsDb = 20.0 * std::log10(kRecordingPeak);
        error = name + " peaks at " + juce::String(peakDb, 1) + " dBFS, above the " +
                juce::String(holdsDb, 1) + " dBFS the recording holds; lower it by at least " +
                juce::String(peakDb - holdsDb + 0.05, 1) + " dB and master it again";
        return false;
    }
    return true;
}
} // namespace

bool checkSongFile(const juce::File& file, std::string& error)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    error = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file (a FIFO or a device)") +
            "; only a song saved as a file can be read";
    return false;
}

bool readSong(const juce::File& file, Song& song, juce::String& error,
              const std::function<void(double)>& onProgress)
{
    const juce::String name = file.getFullPathName();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        error = "cannot read " + name + " (not an audio file this command reads)";
        return false;
    }
    const double rate = reader->sampleRate;
    if (!(rate >= kMinRate && rate <= kMaxRate) || reader->numChannels < 1 || reader->lengthInSamples <= 0)
    {
        error = name + " has no usable audio";
        return false;
    }
    if (reader->numChannels > 2)
    {
        error = name + " has " + juce::String(reader->numChannels) +
                " channels; only mono and stereo files can be mastered (mix it down to stereo first)";
        return false;
    }
    const std::optional<SongFrames> range = songFrames(file, *reader, error);
    return range && decode(name, *reader, *range, song, error, onProgress);
}

Song demoSong()
{
    songgen::MusicStyle style = songgen::punchyStyle();
    const songgen::StereoSignal s = songgen::musicLike(kDemoSeconds, kDemoRate, style);
    Song song;
    song.rate = kDemoRate;
    song.audio.setSize(2, static_cast<int>(s.left.size()));
    song.audio.copyFrom(0, 0, s.left.data(), static_cast<int>(s.left.size()));
    song.audio.copyFrom(1, 0, s.right.data(), static_cast<int>(s.right.size()));
    return song;
}
} // namespace vdrmaster

} // namespace vdr

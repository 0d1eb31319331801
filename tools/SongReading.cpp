#include "SongReading.h"

#include "GeneratedMusic.h"
#include "SongFileLayout.h"
#include "StreamIntegrity.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr double kLowestMp3Rate = 32000.0;  // Hz: the MP3 decoder reads MPEG-1 layer III only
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

// What the framework's readers open but cannot decode: WAV and AIFF samples of other sizes than
// 8, 16, 24 and 32 bits (a 13-bit or a 64-bit file), and MP3 below 32 kHz (MPEG-2 and 2.5).
bool decodable(const juce::String& name, const juce::AudioFormatReader& reader, juce::String& error)
{
    const juce::String format = reader.getFormatName();
    const unsigned bits = reader.bitsPerSample;
    if ((format == "WAV file" || format == "AIFF file") && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32)
    {
        error = name + " has " + juce::String(bits) +
                "-bit samples; WAV and AIFF files are read with 8, 16, 24 or 32-bit samples only";
        return false;
    }
    if (format == "MP3 file" && reader.sampleRate < kLowestMp3Rate)
    {
        juce::String kHz(reader.sampleRate / 1000.0, 3);
        while (kHz.endsWithChar('0'))
            kHz = kHz.dropLastCharacters(1);
        if (kHz.endsWithChar('.')) kHz = kHz.dropLastCharacters(1);
        error = name + " is an MP3 at " + kHz +
                " kHz; MP3 files are read at 32, 44.1 and 48 kHz only (decode it to WAV first)";
        return false;
    }
    return true;
}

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
    if (frames <= static_cast<juce::int64>(kMinRecordingSeconds * rate))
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
    if (::stat(path.c_str(), &st) != 0)
    {
        error = errno == ENOENT || errno == ENOTDIR ? path + " does not exist"
                                                    : "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = path +
                (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file (a FIFO or a device)") +
                "; only a song saved as a file can be read";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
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
        error = name + " is not an audio file this command reads (WAV, AIFF, FLAC, Ogg or MP3)";
        return false;
    }
    if (!decodable(name, *reader, error)) return false;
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

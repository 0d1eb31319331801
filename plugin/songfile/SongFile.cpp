#include "SongFile.h"

#include "SongFileLayout.h"
#include "StreamIntegrity.h"
#include "VorbisChainReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdr
{

namespace songfile
{
namespace
{
constexpr double kMinRate = 8000.0; // Hz, outside this a header is not believed
constexpr double kMaxRate = 768000.0;
constexpr double kLowestMp3Rate = 32000.0; // Hz: the MP3 decoder reads MPEG-1 only
constexpr int kMp3FrameSamples = 1152;     // of an MPEG-1 layer III frame, the Xing header's too

juce::String seconds(double s)
{
    return juce::String(s, 1) + " s";
}

juce::String kiloHertz(double rate)
{
    juce::String kHz(rate / 1000.0, 3);
    while (kHz.endsWithChar('0'))
        kHz = kHz.dropLastCharacters(1);
    if (kHz.endsWithChar('.')) kHz = kHz.dropLastCharacters(1);
    return kHz;
}

// The frames [first, first + frames) of a decoder's stream, as a reader of their own.
class SongRangeReader : public juce::AudioFormatReader
{
  public:
    SongRangeReader(std::unique_ptr<juce::AudioFormatReader> decoder, juce::int64 first, juce::int64 frames)
        : juce::AudioFormatReader(nullptr, decoder->getFormatName()), source(std::move(decoder)),
          firstFrame(first)
    {
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        usesFloatingPointData = source->usesFloatingPointData;
        numChannels = source->numChannels;
        lengthInSamples = frames;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer,
                                          startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0) return true;
        return source->readSamples(destChannels, numDestChannels, startOffsetInDestBuffer,
                                   firstFrame + startSampleInFile, numSamples);
    }

  private:
    std::unique_ptr<juce::AudioFormatReader> source;
    juce::int64 firstFrame;
};

juce::String notAudio(const juce::String& name)
{
    return name + " is not an audio file this command reads (WAV, AIFF, FLAC, Ogg or MP3)";
}

juce::String sampleSizeRefused(const juce::String& name, int bits)
{
    return name + " has " + juce::String(bits) +
           "-bit samples; WAV and AIFF files are read with 8, 16, 24 or 32-bit samples only";
}

bool readableSampleSize(int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A compressed stream must decode whole: the framework's decoders pad or end it without a word
// where it breaks. The song's frames start at firstFrame of the decoded stream.
bool streamWhole(const juce::String& name, const StreamIntegrity& check, juce::int64 firstFrame,
                 juce::int64 frames, double rate, juce::String& failure)
{
    if (!check.checked || (!check.damaged && !check.cut)) return true;
    const double stops = static_cast<double>(std::max<juce::int64>(0, check.goodFrames - firstFrame)) / rate;
    if (check.damaged)
        failure =
            name + " is damaged at " + seconds(stops) + ": its stream breaks there and goes on after it";
    else if (stops < static_cast<double>(frames) / rate - 0.05)
        failure = name + " is cut short: its header gives " + seconds(static_cast<double>(frames) / rate) +
                  ", the file holds " + seconds(stops);
    else
        failure = name + " is cut short: its stream stops at " + seconds(stops) + " without its end";
    return false;
}

juce::String cutShort(const juce::String& name, juce::int64 frames, juce::int64 present, double rate)
{
    return name + " is cut short: its header gives " + seconds(static_cast<double>(frames) / rate) +
           ", the file holds " + seconds(static_cast<double>(present) / rate);
}

std::unique_ptr<juce::AudioFormatReader> formatReader(juce::AudioFormat& format, const juce::File& file,
                                                      juce::int64 start = 0)
{
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk()) return nullptr;
    std::unique_ptr<juce::InputStream> input = std::move(stream);
    if (start > 0) input = std::make_unique<juce::SubregionStream>(input.release(), start, -1, true);
    return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(input.release(), true));
}

// WAV and AIFF: every chunk inside the file, samples of a size the readers decode, and as many
// frames as the header gives.
std::unique_ptr<juce::AudioFormatReader> openPcm(const juce::File& file, SongKind kind, juce::String& failure)
{
    const juce::String name = file.getFullPathName();
    const juce::int64 size = file.getSize();
    const PcmLayout layout = pcmLayout(name.toStdString(), kind, size);
    if (!layout.overrunChunk.empty())
    {
        failure = name + " is damaged: its \"" + juce::String(layout.overrunChunk) + "\" chunk at byte " +
                  juce::String(layout.overrunAt) + " claims " +
                  juce::String(static_cast<juce::int64>(layout.overrunBytes)) +
                  " bytes, more than the file holds";
        return nullptr;
    }
    if (layout.bits != 0 && !readableSampleSize(layout.bits))
    {
        failure = sampleSizeRefused(name, layout.bits);
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (kind == SongKind::wav)
    {
        juce::WavAudioFormat wav;
        reader = formatReader(wav, file);
    }
    else
    {
        juce::AiffAudioFormat aiff;
        reader = formatReader(aiff, file);
    }
    if (reader == nullptr || !layout.found) return reader;
    if (!readableSampleSize(static_cast<int>(reader->bitsPerSample)))
    {
        failure = sampleSizeRefused(name, static_cast<int>(reader->bitsPerSample));
        return nullptr;
    }
    const juce::int64 frameBytes =
        static_cast<juce::int64>(reader->numChannels) * (reader->bitsPerSample / 8);
    if (frameBytes <= 0) return reader;
    // The frames the file holds after the samples' start, whatever chunks come before them.
    const juce::int64 present = std::max<juce::int64>(0, size - layout.dataStart) / frameBytes;
    // A streamed file is read to its end; any other header is believed only as far as the file
    // holds its frames.
    const juce::int64 frames = layout.streaming ? present : reader->lengthInSamples;
    if (present < frames && reader->sampleRate > 0.0)
    {
        failure = cutShort(name, frames, present, reader->sampleRate);
        return nullptr;
    }
    return std::make_unique<SongRangeReader>(std::move(reader), 0, frames);
}

std::unique_ptr<juce::AudioFormatReader> openFlac(const juce::File& file, juce::String& failure)
{
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader = formatReader(flac, file);
    if (reader == nullptr || reader->sampleRate <= 0.0) return reader;
    const juce::String name = file.getFullPathName();
    if (!streamWhole(name, flacIntegrity(name.toStdString()), 0, reader->lengthInSamples, reader->sampleRate,
                     failure))
        return nullptr;
    return reader;
}

std::unique_ptr<juce::AudioFormatReader> openOgg(const juce::File& file, juce::String& failure)
{
    const juce::String name = file.getFullPathName();
    auto reader = std::make_unique<VorbisChainReader>(name.toStdString());
    if (!reader->opened() || reader->lengthInSamples <= 0) return nullptr;
    for (int link = 1; link < reader->links(); ++link)
    {
        if (reader->linkRate(link) == reader->sampleRate &&
            reader->linkChannels(link) == static_cast<int>(reader->numChannels))
            continue;
        const auto describe = [&](int l)
        {
            const int channels = reader->linkChannels(l);
            return kiloHertz(reader->linkRate(l)) + " kHz " +
                   (channels == 1   ? juce::String("mono")
                    : channels == 2 ? juce::String("stereo")
                                    : juce::String(channels) + " channels");
        };
        failure = name + " is a chained Ogg stream whose links differ (" + describe(0) + ", then " +
                  describe(link) + " at link " + juce::String(link + 1) +
                  "); only links of one rate and channel count are read";
        return nullptr;
    }
    const StreamIntegrity check = oggIntegrity(name.toStdString());
    if (reader->sampleRate > 0.0 &&
        !streamWhole(name, check, 0, reader->lengthInSamples, reader->sampleRate, failure))
        return nullptr;
    // Links that share a serial number (one file joined to itself) look like one to libvorbisfile,
    // which would read the first alone.
    if (check.checked && check.links > reader->links())
    {
        failure = name + " is a chained Ogg stream of " + juce::String(check.links) +
                  " links of which libvorbisfile sees " + juce::String(reader->links()) +
                  ": links share a serial number; join them into one stream first";
        return nullptr;
    }
    return reader;
}

// The decoder keeps the encoder's delay and padding (and adds its own filter delay); the
// encoder's tag says how much of the decoded stream is the song. The stream's length is the
// frames the walk counted, never the decoder's estimate or a count the tag states.
std::unique_ptr<juce::AudioFormatReader> openMp3(const juce::File& file, juce::String& failure)
{
    const juce::String name = file.getFullPathName();
    const std::string path = name.toStdString();
    const Mp3Layout layout = mp3Layout(path);
    const StreamIntegrity check = mp3Integrity(path, layout.audioStart, layout.tagFrames);
    if (!check.checked) return nullptr; // no frame at all
    if (check.rate < kLowestMp3Rate)
    {
        failure = name + " is an MP3 at " + kiloHertz(check.rate) +
                  " kHz; MP3 files are read at 32, 44.1 and 48 kHz only (decode it to WAV first)";
        return nullptr;
    }
    juce::MP3AudioFormat mp3;
    std::unique_ptr<juce::AudioFormatReader> reader = formatReader(mp3, file, layout.audioStart);
    if (reader == nullptr) return nullptr;
    const double rate = static_cast<double>(check.rate);
    const juce::int64 decoded =
        std::max<juce::int64>(0, check.goodFrames - (layout.tagFrame ? kMp3FrameSamples : 0));
    juce::int64 firstFrame = 0, frames = decoded;
    if (layout.gap)
    {
        firstFrame = std::min<juce::int64>(decoded, layout.gap->delay + kMp3DecoderDelay);
        frames =
            std::min<juce::int64>(decoded - firstFrame, std::max<juce::int64>(0, decoded - layout.gap->delay -
                                                                                     layout.gap->padding));
    }
    // What the tag promises, for the line that says the file holds less.
    const juce::int64 stated =
        layout.tagFrames
            ? std::max<juce::int64>(0, static_cast<juce::int64>(*layout.tagFrames) * kMp3FrameSamples -
                                           (layout.gap ? layout.gap->delay + layout.gap->padding : 0))
            : frames;
    if (!streamWhole(name, check, firstFrame + (layout.tagFrame ? kMp3FrameSamples : 0), stated, rate,
                     failure))
        return nullptr;
    return std::make_unique<SongRangeReader>(std::move(reader), firstFrame, frames);
}
} // namespace

bool checkSongFile(const juce::File& file, juce::String& failure)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        failure = errno == ENOENT || errno == ENOTDIR ? path + " does not exist"
                                                      : "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        failure = path +
                  (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file (a FIFO or a device)") +
                  "; only a song saved as a file can be read";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        failure = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

std::unique_ptr<juce::AudioFormatReader> openSongFile(const juce::File& file, juce::String& failure)
{
    if (!checkSongFile(file, failure)) return nullptr;
    const juce::String name = file.getFullPathName();
    std::unique_ptr<juce::AudioFormatReader> reader;
    const SongKind kind = songKind(name.toStdString());
    switch (kind)
    {
    case SongKind::wav:
    case SongKind::aiff:
        reader = openPcm(file, kind, failure);
        break;
    case SongKind::flac:
        reader = openFlac(file, failure);
        break;
    case SongKind::ogg:
        reader = openOgg(file, failure);
        break;
    case SongKind::mp3:
        reader = openMp3(file, failure);
        break;
    case SongKind::unknown:
        break;
    }
    if (reader == nullptr)
    {
        if (failure.isEmpty()) failure = notAudio(name);
        return nullptr;
    }
    const double rate = reader->sampleRate;
    if (!(rate >= kMinRate && rate <= kMaxRate) || reader->numChannels < 1 || reader->lengthInSamples <= 0)
    {
        failure = name + " has no usable audio";
        return nullptr;
    }
    return reader;
}
} // namespace songfile

} // namespace vdr

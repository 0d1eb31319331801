/*
 * Turns a song file on disk into a SongReader, or into one line saying why it is refused.
 * checkSongFile first makes sure the path is a readable regular file, and songKind tells the kind
 * from the file's first bytes. A step for each kind then fills a DecodeRequest from what the
 * container walk finds: WAV and AIFF chunks, Ogg links and pages, or the MP3 encoder's tag. That
 * step refuses anything the walk already shows is damaged, and SongReader::open then opens the
 * file with the request. When nothing states a positive length, a second reader decodes the whole
 * stream once with finish(), and its frame count becomes the length.
 */
#include "SongFile.h"

#include "SongFileLayout.h"
#include "SongText.h"
#include "StreamIntegrity.h"

extern "C"
{
#include <libavcodec/codec_id.h>
}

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
// The PCM codec IDs taken inside WAV, AIFF and CAF: 8-bit signed and unsigned, 16, 24 and 32-bit
// signed integers of either byte order, and 32-bit floats of either byte order. The decoder
// refuses any codec not in a request's list.
const std::vector<int> kPcmCodecs = {AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_S16LE,
                                     AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
                                     AV_CODEC_ID_PCM_S32LE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32LE,
                                     AV_CODEC_ID_PCM_F32BE};

juce::String notAudio(const juce::String& name)
{
    // Also used when the decoder refuses a file without giving a line of its own (see
    // openSongFile).
    return name + " is not an audio file this command reads (WAV, AIFF, FLAC, Ogg, MP3, M4A or CAF)";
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

juce::String cutShort(const juce::String& name, juce::int64 frames, juce::int64 present, double rate)
{
    // Both counts are frames, each turned into a time at the decoder's rate by seconds(). For
    // example, 88,200 stated frames against 44,100 present at 44,100 Hz reads as 2 s in the header
    // against 1 s in the file.
    return name + " is cut short: its header gives " + seconds(static_cast<double>(frames) / rate) +
           ", the file holds " + seconds(static_cast<double>(present) / rate);
}

// WAV and AIFF: every chunk inside the file and none besides the samples bloated, samples of a
// size read here, as many frames as the header gives.
bool pcmRequest(const juce::File& file, SongKind kind, DecodeRequest& request, juce::String& failure)
{
    const juce::String name = file.getFullPathName();
    const juce::int64 size = file.getSize();
    const PcmLayout layout = pcmLayout(name.toStdString(), kind, size);
    // The checks run in a fixed order, so a file with several faults is refused for the first one
    // met: a chunk running past the end, then an oversized metadata chunk, then no sample chunk,
    // then the sample size and WAV format tag, then the channel count.
    if (!layout.overrunChunk.empty())
    {
        failure = name + " is damaged: its \"" + juce::String(layout.overrunChunk) + "\" chunk at byte " +
                  juce::String(layout.overrunAt) + " claims " +
                  juce::String(static_cast<juce::int64>(layout.overrunBytes)) +
                  " bytes, more than the file holds";
        return false;
    }
    if (!layout.bloatedChunk.empty())
    {
        // The bound is shown in MB by shifting its byte count right by 20, which drops any part of
        // a MB.
        failure = name + " has a \"" + juce::String(layout.bloatedChunk) + "\" chunk of " +
                  juce::String(static_cast<juce::int64>(layout.bloatedBytes)) + " bytes at byte " +
                  juce::String(layout.bloatedAt) + "; chunks besides the samples are read up to " +
                  juce::String(static_cast<juce::int64>(kMaxMetadataBytes >> 20)) + " MB";
        return false;
    }
    if (!layout.found)
    {
        failure =
            name + " holds no samples: it has no \"" + (kind == SongKind::wav ? "data" : "SSND") + "\" chunk";
        return false;
    }
    // A header that gives no sample size (0) passes here; it is refused below as having no usable
    // audio because its frame size comes to 0.
    if (layout.bits != 0 && !readableSampleSize(layout.bits))
    {
        failure = sampleSizeRefused(name, layout.bits);
        return false;
    }
    // Tag 1 is integer PCM and 3 is IEEE float. For an extensible header the layout has already
    // put its sub-format here, or 0 when that could not be read, which is refused as format
    // 0x0000.
    if (kind == SongKind::wav && layout.formatTag != 1 && layout.formatTag != 3)
    {
        failure = name + " holds samples coded as format 0x" +
                  juce::String::toHexString(layout.formatTag).toUpperCase().paddedLeft('0', 4) +
                  "; WAV files are read with integer or floating-point samples only";
        return false;
    }
    if (kind == SongKind::wav && layout.formatTag == 3 && layout.bits != 32)
    {
        failure = name + " says its samples are floating point of " + juce::String(layout.bits) +
                  " bits; WAV files are read with 32-bit floating-point samples only";
        return false;
    }
    if (layout.channels > 2)
    {
        failure = tooManyChannels(name, layout.channels);
        return false;
    }
    // Bytes per frame: 2 channels of 24-bit samples give 2 × 3 = 6. A zero channel or bit count
    // gives 0.
    const juce::int64 frameBytes = static_cast<juce::int64>(layout.channels) * (layout.bits / 8);
    if (frameBytes <= 0)
    {
        failure = name + " has no usable audio";
        return false;
    }
    // The frames the file holds after the samples' start, whatever chunks come before them. A
    // streamed file is read to its end; any other header is believed only as far as the file
    // holds its frames.
    const juce::int64 present = std::max<juce::int64>(0, size - layout.dataStart) / frameBytes;
    // For example, a file of 1,000,044 bytes whose samples start at byte 44, with 6-byte frames,
    // holds 166,666 whole frames. A streamed WAV takes that as its length, an AIFF with a COMM
    // chunk takes COMM's count, and anything else divides the data chunk's size by the frame size,
    // dropping any remainder.
    const juce::int64 frames = layout.streaming ? present
                               : kind == SongKind::aiff && layout.commFrames
                                   ? static_cast<juce::int64>(*layout.commFrames)
                                   : static_cast<juce::int64>(layout.dataBytes) / frameBytes;
    // A header claiming more frames than are present is refused as cut short only when the probe
    // yields a rate for the figures. Otherwise the request goes ahead with the header's count.
    if (present < frames)
    {
        // The rate, for the figures, from the decoder's view of the header.
        DecodeRequest probe;
        probe.demuxer = kind == SongKind::wav ? "wav" : "aiff";
        probe.codecs = kPcmCodecs;
        juce::String ignored;
        // The probe's own failure line is discarded. It is opened only to read the rate and is
        // released at the end of this block.
        const std::unique_ptr<SongReader> reader = SongReader::open(name, probe, ignored);
        if (reader != nullptr && reader->sampleRate > 0.0)
        {
            failure = cutShort(name, frames, present, reader->sampleRate);
            return false;
        }
    }
    request.demuxer = kind == SongKind::wav ? "wav" : "aiff";
    request.codecs = kPcmCodecs;
    request.statedFrames = frames;
    return true;
}

bool oggRequest(const juce::File& file, DecodeRequest& request, juce::String& failure)
{
    const juce::String name = file.getFullPathName();
    const StreamIntegrity check = oggIntegrity(name.toStdString());
    // Each link after the first is compared with the first on rate and channel count. The first
    // link that differs is named in the message, counting links from 1.
    for (std::size_t link = 1; link < check.linkFormats.size(); ++link)
    {
        const OggLinkFormat first = check.linkFormats[0], other = check.linkFormats[link];
        if (other.rate == first.rate && other.channels == first.channels) continue;
        failure = name + " is a chained Ogg stream whose links differ (" +
                  describeFormat(first.rate, first.channels) + ", then " +
                  describeFormat(other.rate, other.channels) + " at link " +
                  juce::String(static_cast<int>(link) + 1) +
                  "); only links of one rate and channel count are read";
        return false;
    }
    // The decoder does not take each link's first block off as it does the stream's first: a
    // chained stream would carry stray samples at every join.
    if (check.links > 1)
    {
        failure = name + " is a chained Ogg stream of " + juce::String(check.links) +
                  " links; only a stream of one link is read (join them into one stream first)";
        return false;
    }
    // A stream the walk checked and found damaged or cut is refused with the time of its last good
    // frame. This needs a positive rate from the first link: 441,000 good frames at 44,100 Hz is
    // reported at 10 s.
    if (check.checked && (check.damaged || check.cut) && !check.linkFormats.empty() &&
        check.linkFormats[0].rate > 0)
    {
        const double stops = static_cast<double>(check.goodFrames) / check.linkFormats[0].rate;
        failure =
            check.damaged
                ? name + " is damaged at " + seconds(stops) + ": its stream breaks there and goes on after it"
                : name + " is cut short: its stream stops at " + seconds(stops) + " without its end";
        return false;
    }
    // Worked length: 480,312 good frames less a pre-skip of 312 states 480,000. When the walk did
    // not check the pages or found no good frames, nothing is stated, and openSongFile counts the
    // length by decoding.
    request.demuxer = "ogg";
    request.codecs = {AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC};
    // The length the last page's granule states, less what an Opus decoder takes off the start.
    if (check.checked && check.goodFrames > 0 && !check.linkFormats.empty())
        request.statedFrames = check.goodFrames - check.linkFormats[0].preSkip;
    return true;
}

// The decoder takes the encoder's delay and padding off as the encoder's tag gives them; the
// length the tag states is its frames less both.
void mp3Request(const juce::File& file, DecodeRequest& request)
{
    // The walk gives where the first frame starts (past ID3v2 tags and zero bytes) and whatever
    // the first frame's Xing or Info tag holds.
    const Mp3Layout layout = mp3Layout(file.getFullPathName().toStdString());
    request.demuxer = "mp3";
    request.codecs = {AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_MP1};
    // A raw stream: reading starts at skipBytes, and any bytes the demuxer skips between packets
    // are reported as damage.
    request.contiguousPackets = true;
    request.skipBytes = layout.audioStart;
    // Without a tag count, the demuxer's length is not taken as stated, so openSongFile counts the
    // frames by decoding.
    request.containerLength = false;
    // With bytes after the frames that the tag does not count, the demuxer leaves the padding on.
    request.trimsPadding = true;
    request.paddingSlack = kMp3DecoderDelay;
    // Worked: a tag count of 1,000 frames of 1,152 samples, a delay of 576 and padding of 1,000
    // give 1,152,000 − 1,576 = 1,150,424. A tag without a gap takes kMp3DecoderDelay alone off. A
    // negative result becomes 0, which openSongFile treats as no stated length.
    if (layout.tagFrames && layout.frameSamples > 0)
        request.statedFrames = std::max<int64_t>(
            0, static_cast<int64_t>(*layout.tagFrames) * layout.frameSamples -
                   (layout.gap ? layout.gap->delay + layout.gap->padding : kMp3DecoderDelay));
}
} // namespace

bool checkSongFile(const juce::File& file, juce::String& failure)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat st
    {
    };
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0)
    {
        // A missing file and a path through something that is not a folder both read as "does not
        // exist"; any other stat error gives the system's own text.
        failure = errno == ENOENT || errno == ENOTDIR ? path + " does not exist"
                                                      : "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        // Folders get their own wording; every other kind that is not a regular file is described
        // as a FIFO or a device.
        failure = path +
                  (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file (a FIFO or a device)") +
                  "; only a song saved as a file can be read";
        return false;
    }
    // Opening and closing at once shows the file can be opened for reading with this process's
    // rights before any decoder tries. O_CLOEXEC keeps the descriptor out of any child process
    // started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        failure = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

std::unique_ptr<SongReader> openSongFile(const juce::File& file, juce::String& failure)
{
    if (!checkSongFile(file, failure)) return nullptr;
    const juce::String name = file.getFullPathName();
    // The kind comes from the file's first bytes, not from its extension.
    const SongKind kind = songKind(name.toStdString());
    DecodeRequest request;
    switch (kind)
    {
    case SongKind::wav:
    case SongKind::aiff:
        if (!pcmRequest(file, kind, request, failure)) return nullptr;
        break;
    case SongKind::flac:
        request.demuxer = "flac";
        request.codecs = {AV_CODEC_ID_FLAC};
        request.contiguousPackets = true;
        // mp3Layout serves here only for where the audio starts: past any ID3v2 tags and any run
        // of zero bytes after them.
        request.skipBytes = mp3Layout(name.toStdString()).audioStart; // past ID3v2 tags in front
        break;
    case SongKind::ogg:
        if (!oggRequest(file, request, failure)) return nullptr;
        break;
    case SongKind::mp3:
        mp3Request(file, request);
        break;
    case SongKind::mp4:
        request.demuxer = "mov";
        request.codecs = {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC};
        // M4A has no walk of its own. Its stated length may end inside the last frame decoded.
        request.trimsPadding = true;
        break;
    case SongKind::caf:
        request.demuxer = "caf";
        request.codecs = kPcmCodecs;
        // CAF may hold any of the PCM codecs, ALAC or AAC.
        request.codecs.insert(request.codecs.end(), {AV_CODEC_ID_ALAC, AV_CODEC_ID_AAC});
        // The demuxer's length counts whole packets, not the frames its packet table says are valid.
        request.containerLength = false;
        break;
    case SongKind::unknown:
        failure = notAudio(name);
        return nullptr;
    }
    std::unique_ptr<SongReader> reader = SongReader::open(name, request, failure);
    if (reader == nullptr)
    {
        // open may refuse without writing a line; the not-an-audio-file line is given instead.
        if (failure.isEmpty()) failure = notAudio(name);
        return nullptr;
    }
    // A positive stated length is taken as the song's. Zero or none leads to the counting pass
    // below.
    if (reader->hasStatedLength() && reader->statedLength() > 0)
    {
        reader->lengthInSamples = reader->statedLength();
    }
    else
    {
        // Nothing states the length (or a header states none though the stream has frames): one
        // pass counts it.
        const std::unique_ptr<SongReader> counter = SongReader::open(name, request, failure);
        // The counter is a separate reader, so the reader returned is still at frame 0. finish()
        // without a stop flag decodes to the end and checks it, and any fault it meets becomes the
        // failure.
        if (counter == nullptr || !counter->finish())
        {
            if (counter != nullptr) failure = counter->failure();
            if (failure.isEmpty()) failure = notAudio(name);
            return nullptr;
        }
        reader->lengthInSamples = counter->framesDecoded();
        // Recording the count as stated lets the returned reader check its own end against it.
        reader->setStatedLength(counter->framesDecoded());
    }
    // A length of zero frames, whether stated or counted, is refused.
    if (reader->lengthInSamples <= 0)
    {
        failure = name + " has no usable audio";
        return nullptr;
    }
    return reader;
}
} // namespace songfile

} // namespace vdr

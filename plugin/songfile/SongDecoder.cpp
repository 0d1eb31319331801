/*
 * SongReader decodes a song file through the libraries that decoderLibraries loads at run time and
 * hands it to juce as 32-bit float samples, read forward only. open picks the file's first audio
 * stream, checks its codec, channel count and rate, opens the decoder and decodes one frame so the
 * format is known before any read. readSamples pulls frames through decodeFrame, which feeds
 * packets from readPacket and passes each decoded frame to takeFrame; takeFrame converts it into
 * the pending buffers that readSamples copies from. A broken packet or frame is only noted in
 * firstErrorAt and firstError: it becomes a refusal if a good frame follows it, or in finish,
 * which drains the rest and checks the length and the level. Every refusal lands in fault, and
 * only the first one is kept.
 */
#include "SongDecoder.h"

#include "SongText.h"

#include "DecoderLibraries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace vdr
{

namespace songfile
{
namespace
{

// A library call that failed for want of memory fails as any allocation does.
int orNoMemory(int code)
{
    // Turns a library's out-of-memory code into std::bad_alloc so that it travels like any failed
    // allocation; every other code comes back unchanged for the caller to test against zero.
    if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
    return code;
}
} // namespace

SongReader::SongReader(const juce::String& name, const DecoderLibraries& libraries)
    : juce::AudioFormatReader(nullptr, "song file"), lib(libraries), fileName(name)
{
    // The converter always produces planar floats, so the int* channels that juce passes to
    // readSamples really receive floats.
    usesFloatingPointData = true;
    bitsPerSample = 32;
}

SongReader::~SongReader()
{
    // Also runs when open gives up partway, since the unique_ptr owns the reader from its first
    // line, and releases whatever had been set up by then.
    lib.swr_free(&converter);
    lib.av_frame_free(&frame);
    lib.av_packet_free(&packet);
    lib.avcodec_free_context(&codec);
    lib.avformat_close_input(&format);
}

std::unique_ptr<SongReader> SongReader::open(const juce::String& name, const DecodeRequest& request,
                                             juce::String& failure)
{
    // Libraries that cannot be loaded give null with failure set; a load that fails for want of
    // memory throws instead.
    const DecoderLibraries* const api = decoderLibraries(failure);
    if (api == nullptr) return nullptr;
    const DecoderLibraries& lib = *api;
    std::unique_ptr<SongReader> reader(new SongReader(name, lib));
    // request.demuxer names the container format; when no such format is known, opened becomes -1
    // and the file is never opened.
    const AVInputFormat* input = lib.av_find_input_format(request.demuxer);
    AVDictionary* options = nullptr;
    if (request.skipBytes > 0) lib.av_dict_set_int(&options, "skip_initial_bytes", request.skipBytes, 0);
    const int opened =
        input == nullptr
            ? -1
            : orNoMemory(lib.avformat_open_input(&reader->format, name.toRawUTF8(), input, &options));
    lib.av_dict_free(&options);
    if (opened < 0) return nullptr;
    // The first audio stream; the demuxer's own parameters are all the decoder needs.
    int index = -1;
    for (unsigned i = 0; i < reader->format->nb_streams && index < 0; ++i)
        if (reader->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            index = static_cast<int>(i);
    if (index < 0) return nullptr;
    // Packets of the other streams are discarded by the demuxer; readPacket still skips any that
    // arrive.
    for (unsigned i = 0; i < reader->format->nb_streams; ++i)
        if (static_cast<int>(i) != index) reader->format->streams[i]->discard = AVDISCARD_ALL;
    AVStream* stream = reader->format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    // request.codecs lists the codec ids that this kind of file may hold; anything else is refused
    // with its codec's name.
    if (std::find(request.codecs.begin(), request.codecs.end(), static_cast<int>(par->codec_id)) ==
        request.codecs.end())
    {
        failure = name + " holds audio coded as " + lib.avcodec_get_name(par->codec_id) +
                  ", which is not read in a file of its kind";
        return nullptr;
    }
    // Refused before any frame is decoded: a file of many channels never reaches a decoder.
    if (par->ch_layout.nb_channels > 2)
    {
        failure = tooManyChannels(name, par->ch_layout.nb_channels);
        return nullptr;
    }
    // A rate of 0 means the container states none; the rate is then checked on the first decoded
    // frame in takeFrame.
    if (par->sample_rate != 0 && !supportedRate(par->sample_rate))
    {
        failure = rateRefused(name, par->sample_rate);
        return nullptr;
    }
    const AVCodec* decoder = lib.avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) return nullptr;
    reader->codec = lib.avcodec_alloc_context3(decoder);
    reader->packet = lib.av_packet_alloc();
    reader->frame = lib.av_frame_alloc();
    // A null context, packet or frame can only come from a failed allocation, so it is reported as
    // one.
    if (reader->codec == nullptr || reader->packet == nullptr || reader->frame == nullptr)
        throw std::bad_alloc();
    if (orNoMemory(lib.avcodec_parameters_to_context(reader->codec, par)) < 0) return nullptr;
    reader->codec->pkt_timebase = stream->time_base;
    // With these flags the decoder reports damage that it would otherwise hide, so a damaged frame
    // reaches decodeFrame or takeFrame as an error; one thread keeps decoding on the caller's
    // thread.
    reader->codec->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    reader->codec->thread_count = 1;
    if (orNoMemory(lib.avcodec_open2(reader->codec, decoder, nullptr)) < 0) return nullptr;
    reader->streamIndex = index;
    // With contiguous set, readPacket checks that each packet starts at the byte where the one
    // before it ended.
    reader->contiguous = request.contiguousPackets;

    // The first frame says what the stream is.
    if (!reader->decodeFrame())
    {
        // The first frame sets numChannels and sampleRate; if takeFrame refuses it, its line
        // becomes the caller's failure.
        failure = reader->fault;
        return nullptr;
    }
    // A length given by the request comes first. Otherwise the container's duration is converted
    // into samples: 480312 units at a time base of 1/48000 and 48000 Hz give 480312, and an Opus
    // pre-skip of 312 leaves 480000.
    if (request.statedFrames)
        reader->stated = *request.statedFrames;
    else if (request.containerLength && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    {
        // An Opus stream's length counts the decoder's pre-skip, which it takes off.
        const int64_t skipped = par->codec_id == AV_CODEC_ID_OPUS ? par->initial_padding : 0;
        reader->stated =
            lib.av_rescale_q(stream->duration, stream->time_base, AVRational{1, par->sample_rate}) - skipped;
    }
    reader->trimsPadding = request.trimsPadding;
    reader->paddingSlack = request.paddingSlack;
    return reader;
}

juce::String SongReader::timeAt(int64_t frameIndex) const
{
    return seconds(at(frameIndex));
}

juce::String SongReader::errorText(int code) const
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    lib.av_strerror(code, text, sizeof(text));
    return juce::String(text).toLowerCase();
}

// Keeps only the earliest line, so the message names the first problem found; returning false lets
// callers write return refuse(...).
bool SongReader::refuse(const juce::String& line)
{
    if (fault.isEmpty()) fault = line;
    return false;
}

SongReader::Taken SongReader::refused(const juce::String& line)
{
    refuse(line);
    return Taken::refused;
}

// Sends one packet of the chosen stream to the decoder. When reading fails or ends, a null packet
// puts the decoder into draining, so decodeFrame then receives only the frames it still holds.
bool SongReader::readPacket()
{
    for (;;)
    {
        const int got = orNoMemory(lib.av_read_frame(format, packet));
        if (got < 0)
        {
            // Bytes after the last frame that are no frame (zeros, a tag of a kind the demuxer
            // does not know) end the stream; the length checks whether it was whole.
            if (got != AVERROR_EOF && !firstErrorAt) endedOnJunk = true;
            lib.avcodec_send_packet(codec, nullptr);
            draining = true;
            return true;
        }
        if (packet->stream_index != streamIndex)
        {
            lib.av_packet_unref(packet);
            continue;
        }
        if (contiguous && packet->pos >= 0)
        {
            // For example, a packet at byte 1000 of size 400 expects the next at 1400; one at 1500
            // marks foreign bytes at the current sample count.
            if (nextPacketByte >= 0 && packet->pos != nextPacketByte && !firstErrorAt)
            {
                firstErrorAt = decoded;
                firstError = "bytes that are no part of the stream";
            }
            nextPacketByte = packet->pos + packet->size;
        }
        const int sent = orNoMemory(lib.avcodec_send_packet(codec, packet));
        lib.av_packet_unref(packet);
        // A send error is noted rather than refused at once: a good frame after it refuses the
        // file in takeFrame, and otherwise finish decides.
        if (sent < 0 && sent != AVERROR(EAGAIN) && !firstErrorAt)
        {
            firstErrorAt = decoded;
            firstError = errorText(sent);
        }
        return true;
    }
}

// Loops until one frame is taken, the stream ends or a refusal is made. EAGAIN asks for another
// packet, unless the decoder is draining, in which case the stream is over.
bool SongReader::decodeFrame()
{
    if (!fault.isEmpty() || ended) return false;
    for (;;)
    {
        const int got = orNoMemory(lib.avcodec_receive_frame(codec, frame));
        if (got == 0)
        {
            const Taken taken = takeFrame();
            if (taken == Taken::skipped) continue;
            return taken == Taken::frame;
        }
        if (got == AVERROR_EOF)
        {
            ended = true;
            return false;
        }
        if (got != AVERROR(EAGAIN))
        {
            if (!firstErrorAt)
            {
                firstErrorAt = decoded;
                firstError = errorText(got);
            }
            continue;
        }
        if (draining)
        {
            ended = true;
            return false;
        }
        readPacket();
    }
}

// The first frame fixes the channel count and the rate, and every later frame must match both.
SongReader::Taken SongReader::takeFrame()
{
    const int channels = frame->ch_layout.nb_channels;
    const int rate = frame->sample_rate;
    const int n = frame->nb_samples;
    if (numChannels == 0)
    {
        if (channels > 2) return refused(tooManyChannels(fileName, channels));
        if (channels < 1) return refused(fileName + " has no usable audio");
        if (!supportedRate(rate)) return refused(rateRefused(fileName, rate));
        numChannels = static_cast<unsigned>(channels);
        sampleRate = rate;
    }
    else if (channels != static_cast<int>(numChannels) || rate != static_cast<int>(sampleRate))
    {
        return refused(fileName + " changes from " +
                       describeFormat(sampleRate, static_cast<int>(numChannels)) + " to " +
                       describeFormat(rate, channels) + " at " + timeAt(decoded) +
                       "; only songs of one rate and channel count are read");
    }
    // A corrupt frame is dropped without advancing decoded, so the first error's time is the
    // sample count of the good audio before it.
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0)
    {
        if (!firstErrorAt)
        {
            firstErrorAt = decoded;
            firstError = "a frame that decodes wrong";
        }
        lib.av_frame_unref(frame);
        return Taken::skipped;
    }
    // A frame that decodes after one that did not: the stream breaks there and goes on.
    if (firstErrorAt)
        return refused(fileName + " is damaged at " + timeAt(*firstErrorAt) +
                       ": its stream breaks there and goes on after it (" + firstError + ")");
    // The converter is rebuilt only when the sample format changes; its input and output share one
    // layout and one rate, so it only turns samples into planar floats.
    if (converter == nullptr || frame->format != convertedFormat)
    {
        lib.swr_free(&converter);
        if (lib.swr_alloc_set_opts2(&converter, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, rate,
                                    &frame->ch_layout, static_cast<AVSampleFormat>(frame->format), rate, 0,
                                    nullptr) < 0 ||
            orNoMemory(lib.swr_init(converter)) < 0)
            return refused(fileName + " has no usable audio");
        convertedFormat = frame->format;
    }
    // Once readSamples has used every pending sample, the buffers start over instead of growing;
    // otherwise the new frame is appended after the samples not yet read.
    if (pendingStart > 0 && pendingStart == pending[0].size())
    {
        for (auto& p : pending)
            p.clear();
        pendingStart = 0;
    }
    const std::size_t from = pending[0].size();
    uint8_t* out[2] = {};
    for (int ch = 0; ch < channels; ++ch)
    {
        pending[ch].resize(from + static_cast<std::size_t>(n));
        out[ch] = reinterpret_cast<uint8_t*>(pending[ch].data() + from);
    }
    const int converted =
        lib.swr_convert(converter, out, n, const_cast<const uint8_t**>(frame->extended_data), n);
    lib.av_frame_unref(frame);
    // Because input and output rates are equal, the converter must return all n samples.
    if (converted != n) return refused(fileName + " has no usable audio");
    // Each sample must be finite, and each one goes into its channel's level record, which
    // checkLevel reads at the end.
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = pending[ch].data() + from;
        for (int i = 0; i < n; ++i)
        {
            if (!std::isfinite(x[i]))
                return refused(fileName +
                               " holds samples that are not numbers (infinite or NaN), the first at " +
                               timeAt(decoded + i));
            levels[ch].add(x[i]);
        }
    }
    decoded += n;
    lastFrameSamples = n;
    return Taken::frame;
}

// Samples before startSampleInFile are decoded and skipped. For example, with position 0, a start
// of 1000, 512 samples wanted and 4096 pending, 1000 are skipped and the next 512 are copied to
// the destination's offset.
bool SongReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                             juce::int64 startSampleInFile, int numSamples)
{
    if (!fault.isEmpty()) return false;
    clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer,
                                      startSampleInFile, numSamples, lengthInSamples);
    if (numSamples <= 0) return true;
    // Decoding runs forward only, so a request for samples already passed cannot be served.
    if (startSampleInFile < position) return refuse(fileName + " was read out of order");
    const int64_t end = startSampleInFile + numSamples;
    while (position < end)
    {
        const std::size_t available = pending[0].size() - pendingStart;
        if (available == 0)
        {
            if (decodeFrame()) continue;
            if (!fault.isEmpty()) return false;
            // When the decoder has nothing left, finish's checks decide the result.
            return finish();
        }
        const int64_t want = position < startSampleInFile ? startSampleInFile - position : end - position;
        const auto k = static_cast<std::size_t>(std::min<int64_t>(want, static_cast<int64_t>(available)));
        if (position >= startSampleInFile)
        {
            const int64_t to = startOffsetInDestBuffer + (position - startSampleInFile);
            for (int ch = 0; ch < std::min(numDestChannels, static_cast<int>(numChannels)); ++ch)
                if (destChannels[ch] != nullptr)
                    std::memcpy(reinterpret_cast<float*>(destChannels[ch]) + to,
                                pending[ch].data() + pendingStart, k * sizeof(float));
        }
        pendingStart += k;
        position += static_cast<int64_t>(k);
    }
    // Reading up to the last sample runs finish, so a complete read always ends with the length,
    // damage and level checks.
    if (position == lengthInSamples) return finish();
    return true;
}

// Decodes the rest of the stream without copying it, moving position along; when stop is set it
// returns true at once and skips the checks.
bool SongReader::finish(const std::atomic<bool>* stop)
{
    while (fault.isEmpty() && decodeFrame())
    {
        if (stop != nullptr && stop->load()) return true;
        position += static_cast<int64_t>(pending[0].size() - pendingStart);
        pendingStart = pending[0].size();
    }
    if (!fault.isEmpty()) return false;
    // An encoder fills its last frame; a container that states the song's length to the frame
    // (an m4a's edit list) leaves the filling to the reader to take off.
    const bool lastFramePadding =
        trimsPadding && stated && decoded > *stated && decoded - *stated < lastFrameSamples;
    // With trimsPadding, a surplus smaller than the last frame is the encoder's filling: 441000
    // stated, 441600 decoded, with a last frame of 1152, is accepted.
    if (stated && decoded != *stated && !lastFramePadding)
    {
        const juce::String figures =
            "its header gives " + timeAt(*stated) + ", the file holds " + timeAt(decoded);
        if (decoded < *stated) return refuse(fileName + " is cut short: " + figures);
        return refuse(fileName + " holds more than its header gives: " + figures);
    }
    // A packet that does not decode after the song's stated end is no part of it (zeros or a tag
    // after the last frame); before it, or without a stated end, the stream is cut there.
    if (firstErrorAt && !(stated && *firstErrorAt >= *stated))
        return refuse(fileName + " is cut short: its stream stops at " + timeAt(*firstErrorAt) +
                      " without its end (" + firstError + ")");
    // Without a stated length there is no telling whether a stream that ended on junk was whole.
    if (endedOnJunk && !stated)
        return refuse(fileName + " is cut short: its stream stops at " + timeAt(decoded) +
                      " without its end");
    return checkLevel();
}

// Zeros add nothing to sum, and sounding counts only non-zero samples, so sum divided by sounding
// is the mean over the non-silent samples.
void SongReader::Level::add(float x)
{
    sum += x;
    if (x == 0.0f) return;
    ++sounding;
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
}

bool SongReader::checkLevel()
{
    // The level counts the song without a DC offset of more than half a 24-bit step, over the
    // samples that are not digital silence, as the command takes it off before the processor
    // (which then holds the song within +12 dBFS); a reference is measured as it is.
    double peak = 0.0, mean[2] = {0.0, 0.0};
    bool offset = false;
    for (unsigned ch = 0; ch < numChannels; ++ch)
    {
        const Level& l = levels[ch];
        if (l.highest < l.lowest) continue; // digital silence
        const double m = l.sum / static_cast<double>(std::max<int64_t>(1, l.sounding));
        const bool off = std::abs(m) > kDcOffsetThreshold;
        // A mean within the threshold counts as no offset and is not subtracted; for example, a
        // mean of 0.01 with a highest sample of 0.995 gives a level of 0.985.
        mean[ch] = off ? m : 0.0;
        offset = offset || off;
        const auto level = [&](float x)
        { return std::abs(static_cast<double>(static_cast<float>(x - mean[ch]))); };
        peak = std::max({peak, level(l.lowest), level(l.highest)});
    }
    if (peak <= kLevelBound) return true;
    if (!offset) return refuse(levelRefused(fileName, peak));
    // A mono file prints its one mean for both sides.
    return refuse(fileName + ": once its DC offset (" + juce::String(mean[0], 4) + " left, " +
                  juce::String(numChannels == 2 ? mean[1] : mean[0], 4) + " right) is removed, the song" +
                  levelRefused("", peak));
    return true;
}
} // namespace songfile

} // namespace vdr

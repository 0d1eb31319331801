/*
 * Tells whether a FLAC, Ogg or MP3 stream is whole, cut off at its end, or damaged with readable
 * audio after the damage. It also reports how many frames play cleanly before the trouble. FLAC is
 * decoded by libFLAC, whose callbacks count samples into a FlacWalk. Ogg is split into pages by
 * libogg's sync layer, and the audio itself is never decoded. MP3 frame headers are walked by hand
 * with mpegFrame, and the result is weighed against any trailer and against the Xing frame count
 * the caller passes in. checked stays false when the file cannot be opened, the decoder cannot
 * start, or no MP3 frame is found.
 */
#include "StreamIntegrity.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr std::size_t kReadBytes = 1 << 16;

struct FlacWalk
{
    // samples counts the per-channel samples of the frames decoded so far; total is STREAMINFO's
    // count, with 0 meaning unknown.
    uint64_t samples = 0, total = 0;
    bool error = false;
    uint64_t errorAt = 0;
};

FLAC__StreamDecoderWriteStatus onFlacFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const[], void* data)
{
    // Only the block size matters here; the decoded samples are dropped.
    static_cast<FlacWalk*>(data)->samples += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onFlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacWalk*>(data)->total = metadata->data.stream_info.total_samples;
}

void onFlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    auto* walk = static_cast<FlacWalk*>(data);
    // Only the first error is kept, so errorAt marks where trouble began even when more errors
    // follow.
    if (walk->error) return;
    walk->error = true;
    walk->errorAt = walk->samples;
}

struct FlacDecoderDeleter
{
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// An MPEG audio frame header's length in bytes and samples; 0 when the bytes are not one.
struct MpegFrame
{
    int bytes = 0, samples = 0, rate = 0;
};

MpegFrame mpegFrame(const unsigned char* h)
{
    static constexpr int kBitrates[2][3][15] = {
        // MPEG-1: layers I, II, III, kbit/s
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG-2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return {};
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // Reserved values give no frame: version 1, layer bits 00 (layer 4 here), bit-rate indexes 0
    // and 15, and rate index 3.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return {};
    const bool mpeg1 = version == 3;
    // MPEG-2 halves the table's rate and 2.5 quarters it, so rate index 0 gives 22050 and 11025
    // Hz.
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = 1000 * kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrateIndex];
    MpegFrame f;
    f.rate = rate;
    if (layer == 1)
    {
        f.bytes = (12 * bitrate / rate + padding) * 4;
        f.samples = 384;
    }
    else
    {
        const int perFrame = layer == 3 && !mpeg1 ? 576 : 1152;
        // For MPEG-1 layer III at 128 kbit/s and 44100 Hz with no padding: 144 · 128000 / 44100 =
        // 417 bytes after integer division.
        f.bytes = perFrame / 8 * bitrate / rate + padding;
        f.samples = perFrame;
    }
    return f;
}

// What may follow the last frame without the stream being cut.
bool isTrailer(const std::vector<unsigned char>& tail)
{
    const auto starts = [&](const char* text)
    { return tail.size() >= std::strlen(text) && std::memcmp(tail.data(), text, std::strlen(text)) == 0; };
    // An ID3v1, APE or Lyrics tag may end the file, and so may zero bytes; an empty tail passes
    // too, since all_of is true on an empty range.
    if (starts("TAG") || starts("APETAGEX") || starts("LYRICS")) return true;
    return std::all_of(tail.begin(), tail.end(), [](unsigned char b) { return b == 0; });
}
} // namespace

StreamIntegrity flacIntegrity(const std::string& path)
{
    StreamIntegrity result;
    const std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (!decoder) return result;
    FlacWalk walk;
    if (FLAC__stream_decoder_init_file(decoder.get(), path.c_str(), onFlacFrame, onFlacMetadata, onFlacError,
                                       &walk) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return result;
    // A false result means decoding stopped before the end of the stream, which counts as a cut
    // below.
    const bool ended = FLAC__stream_decoder_process_until_end_of_stream(decoder.get()) != 0;
    FLAC__stream_decoder_finish(decoder.get());
    result.checked = true;
    const uint64_t stop = walk.error ? walk.errorAt : walk.samples;
    result.goodFrames = static_cast<int64_t>(stop);
    // A total of 0 is a stream whose length was not known when it was written.
    const bool fewer = walk.total != 0 && walk.samples < walk.total;
    // Frames decoded after the first error mean the stream went on past the bad spot, so it is
    // damaged and not merely cut.
    result.damaged = walk.error && walk.samples > walk.errorAt;
    // An error with nothing after it, fewer samples than STREAMINFO states, or an early stop all
    // read as a stream that ends too soon.
    result.cut = !result.damaged && (walk.error || fewer || !ended);
    return result;
}

StreamIntegrity oggIntegrity(const std::string& path)
{
    StreamIntegrity result;
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_page page;
    int64_t lastGranule = 0;
    bool ended = false, broken = false, dataAfterBreak = false;
    for (;;)
    {
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(kReadBytes));
        in.read(buffer, static_cast<std::streamsize>(kReadBytes));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        // pageseek returns a positive number for a whole page, a negative number for bytes
        // skipped, and 0 when it needs more data, which sends control back to read the next block.
        for (long r; (r = ogg_sync_pageseek(&sync, &page)) != 0;)
        {
            if (r < 0)
            {
                broken = true; // bytes skipped: a broken page or no page at all
                continue;
            }
            // After a break, any later page only counts as evidence that the stream goes on; its
            // granule and end flag are ignored, so goodFrames stays at the last page before the
            // break.
            if (broken)
            {
                dataAfterBreak = true;
                continue;
            }
            // Only positive positions count, so a page that ends no packet does not reset the
            // count.
            if (ogg_page_granulepos(&page) > 0) lastGranule = ogg_page_granulepos(&page);
            if (ogg_page_eos(&page) != 0) ended = true;
        }
    }
    // Bytes left over at the end are a page cut off.
    const bool leftOver = sync.fill > sync.returned;
    ogg_sync_clear(&sync);
    result.checked = true;
    result.goodFrames = lastGranule;
    result.damaged = broken && dataAfterBreak;
    result.cut = !result.damaged && (broken || leftOver || !ended);
    return result;
}

StreamIntegrity mp3Integrity(const std::string& path, int64_t audioStart, std::optional<uint32_t> tagFrames)
{
    StreamIntegrity result;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return result;
    const int64_t size = static_cast<int64_t>(in.tellg());
    // The whole stream after the tag is read at once, and an audioStart past the end gives an
    // empty buffer.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<int64_t>(0, size - audioStart)));
    in.seekg(static_cast<std::streamoff>(audioStart));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return result;
    std::size_t at = 0;
    int64_t samples = 0, frames = 0;
    int rate = 0;
    while (at + 4 <= bytes.size())
    {
        const MpegFrame f = mpegFrame(bytes.data() + at);
        // The walk ends at the first bytes that are not a header, or at a header whose rate
        // differs from the first frame's, which is taken as the end of the stream.
        if (f.bytes == 0 || (rate != 0 && f.rate != rate)) break;
        if (at + static_cast<std::size_t>(f.bytes) > bytes.size())
        {
            result.checked = true;
            result.cut = true; // the last frame is partial
            result.goodFrames = samples;
            return result;
        }
        rate = f.rate;
        samples += f.samples;
        ++frames;
        at += static_cast<std::size_t>(f.bytes);
    }
    // A file with no header at its audio start is left unchecked, so the decoder's own error
    // reports it.
    if (rate == 0) return result; // no frame at all: left to the decoder
    result.checked = true;
    result.goodFrames = samples;
    const std::vector<unsigned char> tail(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    if (!isTrailer(tail))
    {
        // Anything else after a frame: damage when more frames follow.
        const auto chainedFrameAt = [&](std::size_t i)
        {
            const MpegFrame f = mpegFrame(bytes.data() + i);
            const std::size_t next = i + static_cast<std::size_t>(f.bytes);
            return f.rate == rate && next + 4 <= bytes.size() && mpegFrame(bytes.data() + next).rate == rate;
        };
        bool framesFollow = false;
        for (std::size_t i = at + 1; i + 4 <= bytes.size() && !framesFollow; ++i)
            framesFollow = chainedFrameAt(i);
        // Else it is taken for a tag of a kind not known here, unless the frames count says more.
        result.damaged = framesFollow;
    }
    // The encoder's header counts the frames after its own: fewer here is a file cut at a frame's end.
    if (tagFrames && frames < static_cast<int64_t>(*tagFrames) + 1) result.cut = !result.damaged;
    return result;
}
} // namespace vdrmaster

} // namespace vdr

#include "StreamIntegrity.h"

#include "SongFileLayout.h"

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

namespace songfile
{
namespace
{
constexpr std::size_t kReadBytes = 1 << 16;

struct FlacWalk
{
    uint64_t samples = 0, total = 0;
    bool error = false;
    uint64_t errorAt = 0;
};

FLAC__StreamDecoderWriteStatus onFlacFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const[], void* data)
{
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
    if (walk->error) return;
    walk->error = true;
    walk->errorAt = walk->samples;
}

struct FlacDecoderDeleter
{
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// What may follow the last frame without the stream being cut.
bool isTrailer(const std::vector<unsigned char>& tail)
{
    const auto starts = [&](const char* text)
    { return tail.size() >= std::strlen(text) && std::memcmp(tail.data(), text, std::strlen(text)) == 0; };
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
    const bool ended = FLAC__stream_decoder_process_until_end_of_stream(decoder.get()) != 0;
    FLAC__stream_decoder_finish(decoder.get());
    result.checked = true;
    const uint64_t stop = walk.error ? walk.errorAt : walk.samples;
    result.goodFrames = static_cast<int64_t>(stop);
    // A total of 0 is a stream whose length was not known when it was written.
    const bool fewer = walk.total != 0 && walk.samples < walk.total;
    result.damaged = walk.error && walk.samples > walk.errorAt;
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
    // A chained stream's links each count their granules from 0: a link's first page adds the
    // links before it.
    int64_t lastGranule = 0, linksBefore = 0;
    bool ended = false, broken = false, dataAfterBreak = false;
    for (;;)
    {
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(kReadBytes));
        in.read(buffer, static_cast<std::streamsize>(kReadBytes));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        for (long r; (r = ogg_sync_pageseek(&sync, &page)) != 0;)
        {
            if (r < 0)
            {
                broken = true; // bytes skipped: a broken page or no page at all
                continue;
            }
            if (broken)
            {
                dataAfterBreak = true;
                continue;
            }
            if (ogg_page_bos(&page) != 0 && ended)
            {
                linksBefore += lastGranule;
                lastGranule = 0;
                ++result.links;
                ended = false;
            }
            if (ogg_page_granulepos(&page) > 0) lastGranule = ogg_page_granulepos(&page);
            if (ogg_page_eos(&page) != 0) ended = true;
        }
    }
    // Bytes left over at the end are a page cut off.
    const bool leftOver = sync.fill > sync.returned;
    ogg_sync_clear(&sync);
    result.checked = true;
    result.goodFrames = linksBefore + lastGranule;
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
        if (f.bytes == 0 || (rate != 0 && f.rate != rate)) break;
        if (at + static_cast<std::size_t>(f.bytes) > bytes.size())
        {
            result.checked = true;
            result.rate = rate != 0 ? rate : f.rate;
            result.cut = true; // the last frame is partial
            result.goodFrames = samples;
            return result;
        }
        rate = f.rate;
        samples += f.samples;
        ++frames;
        at += static_cast<std::size_t>(f.bytes);
    }
    if (rate == 0) return result; // no frame at all
    result.checked = true;
    result.rate = rate;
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
} // namespace songfile

} // namespace vdr

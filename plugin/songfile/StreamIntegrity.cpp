#include "StreamIntegrity.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace vdr
{

namespace songfile
{
namespace
{
constexpr std::size_t kReadBytes = 1 << 16;

uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A link's rate and channel count from its first packet (a Vorbis or Opus identification
// header); 0 and 0 for another codec.
OggLinkFormat linkFormat(const ogg_page& page)
{
    OggLinkFormat f;
    const unsigned char* body = page.body;
    const long bytes = page.body_len;
    if (bytes >= 16 && std::memcmp(body, "\x01vorbis", 7) == 0)
    {
        f.channels = body[11];
        f.rate = static_cast<int>(littleEndian32(body + 12));
    }
    else if (bytes >= 12 && std::memcmp(body, "OpusHead", 8) == 0)
    {
        f.channels = body[9];
        f.rate = 48000; // Opus decodes at 48 kHz whatever rate it was made from
        f.preSkip = body[10] | body[11] << 8;
    }
    return f;
}
} // namespace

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
    std::map<int, long> lastPage; // of each stream, by its serial number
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
            // A page missing: its stream's page numbers skip one.
            const int serial = ogg_page_serialno(&page);
            const long number = ogg_page_pageno(&page);
            const auto last = lastPage.find(serial);
            if (ogg_page_bos(&page) == 0 && last != lastPage.end() && number != last->second + 1)
            {
                broken = true;
                dataAfterBreak = true;
                continue;
            }
            lastPage[serial] = number;
            if (ogg_page_bos(&page) != 0 && (ended || result.linkFormats.empty()))
                result.linkFormats.push_back(linkFormat(page));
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

} // namespace songfile

} // namespace vdr

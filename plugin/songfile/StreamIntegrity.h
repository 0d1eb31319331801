#pragma once
// Whether an Ogg stream's pages are whole, walked before the decoder sees them: a demuxer resyncs
// past a broken page and ends at the last good one without a word; this walk says where it stops,
// and what each link of a chained stream is.

#include <cstdint>
#include <string>
#include <vector>

namespace vdr
{

namespace songfile
{
struct OggLinkFormat
{
    int rate = 0, channels = 0;
    int preSkip = 0; // Opus: the samples its decoder takes off the start, which the granules count
};

struct StreamIntegrity
{
    bool checked = false;   // the file could be walked (else nothing is known)
    bool damaged = false;   // a broken stretch with more of the stream after it
    bool cut = false;       // the stream ends before its end: a partial frame or page, or no last page
    int64_t goodFrames = 0; // samples per channel decoded before the first fault (or all of them)
    int links = 1;          // of a chained Ogg stream: a first page after a last one starts a link
    std::vector<OggLinkFormat> linkFormats; // each link's, in order
};

// Walks the Ogg pages (each one's checksum, each stream's page numbers in turn); the stream must
// end with its last page. goodFrames counts every link's granules.
StreamIntegrity oggIntegrity(const std::string& path);

} // namespace songfile

} // namespace vdr

/*
 * Reads a few fields straight from a song file's bytes, with no decoder: the WAV walk steps from
 * chunk header to chunk header until the data chunk, and the MP3 functions look past any ID3v2 tag
 * at the first frame's Xing or Info header for the encoder's gap and frame count. Each call opens
 * the file anew and keeps no state, and every failure comes back as a default value: an unfound
 * layout, 0, or no value. The two MP3 queries share firstMp3Frame and xingTagAt, so they find the
 * same header in the same way.
 */
#include "SongFileLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <vector>

namespace vdr
{

namespace vdrmaster
{
namespace
{
uint32_t littleEndian32(const unsigned char* p)
{
    // The lowest byte comes first: the bytes 0x10 0x00 0x00 0x00 give 16.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t littleEndian64(const unsigned char* p)
{
    // The lower 32-bit word comes first, as the ds64 chunk stores its sizes.
    return static_cast<uint64_t>(littleEndian32(p)) | static_cast<uint64_t>(littleEndian32(p + 4)) << 32;
}

// Used for the Xing header's flags and frame count, which are stored most significant byte first.
uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

constexpr std::size_t kMp3FrameBytes = 4096; // more than the largest MP3 frame, where the encoder's tag is
constexpr std::size_t kId3HeaderBytes = 10;
constexpr std::size_t kXingTocBytes = 100;
// Within the encoder's tag: a 9-byte encoder name, the tag revision, the low-pass, 8 bytes of
// replay gain, the encoding flags and the bit rate; then 12 bits of delay and 12 of padding.
constexpr std::size_t kGapOffsetInTag = 9 + 1 + 1 + 8 + 1 + 1;
} // namespace

WavLayout wavLayout(const std::string& path)
{
    WavLayout layout;
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    // Offset 8 holds the form type; the first four bytes are checked just after, since both RIFF
    // and RF64 are accepted.
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return layout;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return layout;
    uint64_t rf64DataBytes = 0;
    unsigned char chunk[8];
    // Every chunk starts with a four-byte id and a four-byte little-endian size; the loop ends
    // without a layout when the file runs out before a data chunk.
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk))
    {
        const uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "ds64", 4) == 0)
        {
            unsigned char sizes[16]; // RIFF size, data size
            // The chunk must hold at least the two 64-bit sizes, and a short read leaves found
            // false.
            if (size < sizeof sizes || !in.read(reinterpret_cast<char*>(sizes), sizeof sizes)) return layout;
            rf64DataBytes = littleEndian64(sizes + 8);
            // The rest of ds64 is skipped, plus the pad byte that follows any chunk of odd size.
            in.seekg(static_cast<std::streamoff>(size - sizeof sizes + (size & 1)), std::ios::cur);
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0)
        {
            layout.found = true;
            // The stream is now just past the data chunk's header, so this offset is the first
            // sample.
            layout.dataStart = static_cast<int64_t>(in.tellg());
            // RF64 keeps the real data size in ds64; with no ds64 ahead of data it stays 0.
            layout.dataBytes = rf64 ? rf64DataBytes : size;
            layout.streaming = !rf64 && size == 0xFFFFFFFFu;
            return layout;
        }
        // An odd size is followed by one pad byte: a 13-byte chunk takes 14 bytes before the next
        // header.
        in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
    return layout;
}

int64_t mp3AudioStart(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[kId3HeaderBytes];
    // A file without an ID3v2 tag has its audio start at byte 0, and so does one too short to read
    // ten bytes.
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "ID3", 3) != 0) return 0;
    // A sync-safe size: seven bits a byte, not counting the header; a footer adds ten bytes.
    const int64_t size = static_cast<int64_t>(head[6] & 0x7F) << 21 |
                         static_cast<int64_t>(head[7] & 0x7F) << 14 |
                         static_cast<int64_t>(head[8] & 0x7F) << 7 | static_cast<int64_t>(head[9] & 0x7F);
    // Size bytes 0, 0, 2, 1 give 2·128 + 1 = 257, so audio starts at 10 + 257 = 267, or 277 when
    // flag bit 0x10 says a footer follows.
    return static_cast<int64_t>(kId3HeaderBytes) + size + ((head[5] & 0x10) != 0 ? kId3HeaderBytes : 0);
}

namespace
{
// The first frame's bytes, from where the audio starts.
std::vector<unsigned char> firstMp3Frame(const std::string& path)
{
    // It reads at most kMp3FrameBytes, and the vector is shrunk to what was read, so a short or
    // unreadable file yields fewer bytes or none.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(mp3AudioStart(path)));
    std::vector<unsigned char> bytes(kMp3FrameBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

// Where a Xing or Info header starts in a layer III frame, or 0 when it has none.
std::size_t xingTagAt(const std::vector<unsigned char>& bytes)
{
    // A result of 0 can mean "none" because a real header never starts before byte 4.
    if (bytes.size() < 4) return 0;
    const unsigned char* frame = bytes.data();
    if (frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0 || ((frame[1] >> 1) & 3) != 1) return 0; // layer III
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const bool crc = (frame[1] & 1) == 0;
    // The header sits after the four-byte frame header, an optional two-byte CRC and the side
    // information, whose length depends on the MPEG version and on whether the frame is mono.
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t tag = 4 + (crc ? 2 : 0) + sideInfo;
    // The id and the four flag bytes after it must both be inside what was read.
    if (tag + 8 > bytes.size()) return 0;
    if (std::memcmp(bytes.data() + tag, "Xing", 4) != 0 && std::memcmp(bytes.data() + tag, "Info", 4) != 0)
        return 0;
    return tag;
}
} // namespace

std::optional<Mp3Gap> mp3EncoderGap(const std::string& path)
{
    const std::vector<unsigned char> bytes = firstMp3Frame(path);
    std::size_t tag = xingTagAt(bytes);
    if (tag == 0) return std::nullopt;
    const uint32_t flags = bigEndian32(bytes.data() + tag + 4);
    // The optional fields follow the flags in this order, each present only when its bit is set,
    // so the offset of the encoder's tag depends on all four bits.
    tag += 8;
    if ((flags & 1) != 0) tag += 4;             // frame count
    if ((flags & 2) != 0) tag += 4;             // byte count
    if ((flags & 4) != 0) tag += kXingTocBytes; // seek table
    if ((flags & 8) != 0) tag += 4;             // quality
    // The bytes from gap to gap + 2 must lie inside the frame that was read.
    if (tag + kGapOffsetInTag + 3 > bytes.size()) return std::nullopt;
    const unsigned char* encoder = bytes.data() + tag;
    if (std::memcmp(encoder, "LAME", 4) != 0 && std::memcmp(encoder, "Lavc", 4) != 0 &&
        std::memcmp(encoder, "Lavf", 4) != 0)
        return std::nullopt;
    const unsigned char* gap = encoder + kGapOffsetInTag;
    Mp3Gap g;
    // The three bytes hold two 12-bit numbers: 0x24 0x01 0x20 gives a delay of 0x240 = 576 and a
    // padding of 0x120 = 288.
    g.delay = gap[0] << 4 | gap[1] >> 4;
    g.padding = (gap[1] & 0x0F) << 8 | gap[2];
    return g;
}

std::optional<uint32_t> mp3TagFrameCount(const std::string& path)
{
    const std::vector<unsigned char> bytes = firstMp3Frame(path);
    const std::size_t tag = xingTagAt(bytes);
    // The frame count is the first optional field, directly after the flags, so it sits at tag + 8
    // and exists only when flag bit 1 is set.
    if (tag == 0 || tag + 12 > bytes.size() || (bigEndian32(bytes.data() + tag + 4) & 1) == 0)
        return std::nullopt;
    return bigEndian32(bytes.data() + tag + 8);
}
} // namespace vdrmaster

} // namespace vdr

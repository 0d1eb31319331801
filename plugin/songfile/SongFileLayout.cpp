/*
 * Reads a song file's raw bytes before any decoder opens it. songKind tells the kind from the
 * first bytes; pcmLayout walks every WAV, RF64 or AIFF chunk against the file's size; mp3Layout
 * finds where MP3 frames begin and reads the first frame's Xing or Info tag. Each of these opens
 * its own std::ifstream and reads through bytesAt, which returns only the bytes it got when the
 * file ends, and its callers check that count before reading a field. A chunk walk stops at the
 * first chunk that overruns the file and records only the first oversized one.
 */
#include "SongFileLayout.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace vdr
{

namespace songfile
{
namespace
{
// Fields are built byte by byte, so the result does not depend on the host's byte order. RIFF
// fields are little-endian; AIFF fields and the MPEG tag's fields are big-endian.
uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t littleEndian64(const unsigned char* p)
{
    return static_cast<uint64_t>(littleEndian32(p)) | static_cast<uint64_t>(littleEndian32(p + 4)) << 32;
}

uint16_t littleEndian16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t bigEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

uint16_t bigEndian16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

constexpr std::size_t kMp3FrameBytes = 4096; // more than the largest MP3 frame, where the encoder's tag is
constexpr std::size_t kId3HeaderBytes = 10;
constexpr std::size_t kXingTocBytes = 100;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr int64_t kWavFirstChunk = 12;          // after "RIFF", its size and "WAVE"
constexpr int64_t kAiffFirstChunk = 12;         // after "FORM", its size and "AIFF"
constexpr std::size_t kSsndFields = 8;          // SSND's offset and block size ahead of the samples
constexpr std::size_t kKindBytes = 12;          // the first bytes that tell the kind
constexpr std::size_t kZeroScanBytes = 1 << 16; // zero bytes skipped ahead of a first frame, at most
// Within the encoder's tag: a 9-byte encoder name, the tag revision, the low-pass, 8 bytes of
// replay gain, the encoding flags and the bit rate; then 12 bits of delay and 12 of padding.
constexpr std::size_t kGapOffsetInTag = 9 + 1 + 1 + 8 + 1 + 1;

// clear() resets the eof and fail flags a previous short read left; without it, seekg and the read
// would do nothing. The vector is cut to gcount, so a read at or past the end gives fewer bytes,
// possibly none.
std::vector<unsigned char> bytesAt(std::ifstream& in, int64_t at, std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

// Whether two frames of one rate follow each other from at.
bool framesChainAt(std::ifstream& in, int64_t at)
{
    // A single matching header is not taken as a frame: a second header must sit exactly one frame
    // length later with the same rate. For example, an MPEG-1 layer III frame at 128 kbit/s and
    // 44,100 Hz is 417 bytes, so the second header is looked for at at + 417.
    const std::vector<unsigned char> first = bytesAt(in, at, 4);
    if (first.size() < 4) return false;
    const MpegFrame f = mpegFrame(first.data());
    if (f.bytes == 0) return false;
    const std::vector<unsigned char> next = bytesAt(in, at + f.bytes, 4);
    return next.size() == 4 && mpegFrame(next.data()).rate == f.rate;
}

// Past zero bytes from at: where the next non-zero byte is (the end when there is none near).
int64_t pastZeros(std::ifstream& in, int64_t at)
{
    // Scans at most kZeroScanBytes. If all of them are zero, or the file ends first, the result is
    // just past the bytes read.
    const std::vector<unsigned char> bytes = bytesAt(in, at, kZeroScanBytes);
    const auto nonZero = std::find_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; });
    return at + (nonZero - bytes.begin());
}

// Past every ID3v2 tag from the start; each one's size is sync-safe (seven bits a byte, not
// counting its header) and a footer adds ten bytes.
int64_t pastId3Tags(std::ifstream& in)
{
    int64_t at = 0;
    for (;;)
    {
        const std::vector<unsigned char> head = bytesAt(in, at, kId3HeaderBytes);
        if (head.size() < kId3HeaderBytes || std::memcmp(head.data(), "ID3", 3) != 0) return at;
        // Worked: size bytes 00 00 02 01 give 2 × 128 + 1 = 257, so a tag without a footer ends 10
        // + 257 = 267 bytes further on.
        const int64_t size = static_cast<int64_t>(head[6] & 0x7F) << 21 |
                             static_cast<int64_t>(head[7] & 0x7F) << 14 |
                             static_cast<int64_t>(head[8] & 0x7F) << 7 | static_cast<int64_t>(head[9] & 0x7F);
        // Bit 0x10 of byte 5 marks a footer. The loop goes on through back-to-back tags and stops
        // at the first position that does not start with ID3 or has fewer than ten bytes left.
        at += static_cast<int64_t>(kId3HeaderBytes) + size + ((head[5] & 0x10) != 0 ? kId3HeaderBytes : 0);
    }
}

std::string chunkName(const unsigned char* id)
{
    // Bytes that cannot be printed become '?', so a damaged chunk ID still fits in a one-line
    // message.
    std::string name(reinterpret_cast<const char*>(id), 4);
    for (char& c : name)
        if (c < 0x20 || c > 0x7E) c = '?';
    return name;
}

// The 128-byte ID3v1 tag some players append to any file, where a chunk would be.
bool isId3v1Trailer(const std::vector<unsigned char>& chunk, int64_t at, int64_t fileSize)
{
    constexpr int64_t kId3v1Bytes = 128;
    // Only a header starting exactly 128 bytes before the end and reading TAG counts.
    return fileSize - at == kId3v1Bytes && std::memcmp(chunk.data(), "TAG", 3) == 0;
}

PcmLayout wavChunks(std::ifstream& in, bool rf64, int64_t fileSize)
{
    PcmLayout layout;
    // Set by a ds64 chunk. The data chunk's size is settled when that chunk is reached, so only a
    // ds64 seen before it counts.
    uint64_t rf64DataBytes = 0;
    // A chunk header must fit whole inside the file; a trailing partial header ends the walk.
    for (int64_t at = kWavFirstChunk; at + static_cast<int64_t>(kChunkHeaderBytes) <= fileSize;)
    {
        const std::vector<unsigned char> chunk = bytesAt(in, at, kChunkHeaderBytes);
        if (chunk.size() < kChunkHeaderBytes) break;
        const uint32_t size = littleEndian32(chunk.data() + 4);
        const int64_t body = at + static_cast<int64_t>(kChunkHeaderBytes);
        const bool isData = std::memcmp(chunk.data(), "data", 4) == 0;
        // Only the first data chunk counts; a later one is walked like any other chunk.
        if (isData && !layout.found)
        {
            layout.found = true;
            layout.dataStart = body;
            // In RF64, a data size of 0xFFFFFFFF means the size ds64 gave. In plain RIFF, 0 or
            // 0xFFFFFFFF marks a stream written without its final size, whose samples run to the
            // file's end.
            layout.dataBytes = rf64 && size == 0xFFFFFFFFu ? rf64DataBytes : size;
            layout.streaming = !rf64 && (size == 0xFFFFFFFFu || size == 0);
            // The samples run to the end of a streamed file; a cut is the caller's to measure.
            if (layout.streaming || static_cast<uint64_t>(fileSize - body) < layout.dataBytes) return layout;
            // Chunks are padded to an even length: a 1,001-byte data chunk whose body starts at 44
            // puts the next chunk at 44 + 1,001 + 1 = 1,046.
            at = body + static_cast<int64_t>(layout.dataBytes + (layout.dataBytes & 1));
            continue;
        }
        // Any other chunk that claims more than is left is recorded as an overrun. The exception
        // is an ID3v1 trailer, which just ends the walk.
        if (static_cast<uint64_t>(fileSize - body) < size)
        {
            if (isId3v1Trailer(chunk, at, fileSize)) break;
            layout.overrunChunk = chunkName(chunk.data());
            layout.overrunAt = at;
            layout.overrunBytes = size;
            return layout;
        }
        // Only the first oversized chunk is recorded and the walk goes on, so a later overrun is
        // still found; the caller checks overruns first.
        if (size > kMaxMetadataBytes && layout.bloatedChunk.empty())
        {
            layout.bloatedChunk = chunkName(chunk.data());
            layout.bloatedAt = at;
            layout.bloatedBytes = size;
        }
        if (std::memcmp(chunk.data(), "ds64", 4) == 0)
        {
            // The ds64 body holds the RIFF size and then the data size, each 64 bits, so the data
            // size is at byte 8.
            const std::vector<unsigned char> sizes = bytesAt(in, body, 16); // RIFF size, data size
            if (sizes.size() == 16) rf64DataBytes = littleEndian64(sizes.data() + 8);
        }
        else if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && size >= 16 && layout.formatTag == 0)
        {
            // Format, channels, rate, byte rate, alignment, bits; an extensible format's
            // sub-format starts with the format it stands for.
            const std::vector<unsigned char> format = bytesAt(in, body, 26);
            // The formatTag == 0 condition keeps the first fmt chunk. Channels are at byte 2 and
            // bits at byte 14.
            if (format.size() >= 16)
            {
                layout.formatTag = littleEndian16(format.data());
                layout.channels = littleEndian16(format.data() + 2);
                layout.bits = littleEndian16(format.data() + 14);
                // For the extensible tag 0xFFFE, the sub-format's first two bytes (at byte 24)
                // replace the tag. A chunk too short to hold them leaves 0, which the caller
                // refuses.
                if (layout.formatTag == 0xFFFE)
                    layout.formatTag =
                        format.size() == 26 && size >= 40 ? littleEndian16(format.data() + 24) : 0;
            }
        }
        at = body + static_cast<int64_t>(size) + (size & 1);
    }
    return layout;
}

PcmLayout aiffChunks(std::ifstream& in, int64_t fileSize)
{
    PcmLayout layout;
    for (int64_t at = kAiffFirstChunk; at + static_cast<int64_t>(kChunkHeaderBytes) <= fileSize;)
    {
        const std::vector<unsigned char> chunk = bytesAt(in, at, kChunkHeaderBytes);
        if (chunk.size() < kChunkHeaderBytes) break;
        const uint32_t size = bigEndian32(chunk.data() + 4);
        const int64_t body = at + static_cast<int64_t>(kChunkHeaderBytes);
        // Only the first SSND of at least 8 bytes counts. Its offset field moves the samples'
        // start: with the body at 54, offset 0 puts the samples at 62 and offset 16 puts them at
        // 78.
        if (std::memcmp(chunk.data(), "SSND", 4) == 0 && !layout.found && size >= kSsndFields)
        {
            const std::vector<unsigned char> fields = bytesAt(in, body, kSsndFields);
            layout.found = true;
            layout.dataStart = body + static_cast<int64_t>(kSsndFields) +
                               (fields.size() == kSsndFields ? bigEndian32(fields.data()) : 0);
            layout.dataBytes = size - kSsndFields;
            // The samples' own chunk running past the end is a cut, measured by the caller.
            if (static_cast<uint64_t>(fileSize - body) < size) return layout;
            at = body + static_cast<int64_t>(size) + (size & 1);
            continue;
        }
        if (static_cast<uint64_t>(fileSize - body) < size)
        {
            if (isId3v1Trailer(chunk, at, fileSize)) break;
            layout.overrunChunk = chunkName(chunk.data());
            layout.overrunAt = at;
            layout.overrunBytes = size;
            return layout;
        }
        if (size > kMaxMetadataBytes && layout.bloatedChunk.empty())
        {
            layout.bloatedChunk = chunkName(chunk.data());
            layout.bloatedAt = at;
            layout.bloatedBytes = size;
        }
        // Only the first COMM of at least 8 bytes is read. Channels, frame count and sample size
        // need its first 8 bytes; the compression type needs all 22.
        if (std::memcmp(chunk.data(), "COMM", 4) == 0 && size >= 8 && !layout.commFrames)
        {
            // Channels, frames, the sample size, the rate (10 bytes), an AIFF-C compression type.
            const std::vector<unsigned char> common = bytesAt(in, body, 22);
            if (common.size() >= 8)
            {
                layout.channels = bigEndian16(common.data());
                layout.commFrames = bigEndian32(common.data() + 2);
                layout.bits = bigEndian16(common.data() + 6);
            }
            if (common.size() == 22 && size >= 22)
                layout.compression.assign(reinterpret_cast<const char*>(common.data()) + 18, 4);
        }
        at = body + static_cast<int64_t>(size) + (size & 1);
    }
    return layout;
}

// Where a Xing or Info header starts in a layer III frame, or 0 when it has none.
std::size_t xingTagAt(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 4) return 0;
    const unsigned char* frame = bytes.data();
    // The sync takes the first eleven bits set, and layer bits 01 mean layer III.
    if (frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0 || ((frame[1] >> 1) & 3) != 1) return 0; // layer III
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const bool crc = (frame[1] & 1) == 0;
    // Side information is 32 bytes for MPEG-1 stereo, 17 for MPEG-1 mono or MPEG-2/2.5 stereo, and
    // 9 for MPEG-2/2.5 mono, and the tag follows it. MPEG-1 stereo without CRC puts the tag at 4 +
    // 32 = 36. Since the tag is never at 0, 0 can mean none.
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t tag = 4 + (crc ? 2 : 0) + sideInfo;
    // Eight bytes are required so the caller can read the flags after the four-byte ID.
    if (tag + 8 > bytes.size()) return 0;
    if (std::memcmp(bytes.data() + tag, "Xing", 4) != 0 && std::memcmp(bytes.data() + tag, "Info", 4) != 0)
        return 0;
    return tag;
}

std::optional<Mp3Gap> encoderGap(const std::vector<unsigned char>& bytes, std::size_t tag)
{
    // Each optional field the flags mark is skipped to reach the encoder block. With frame and
    // byte counts set and no seek table or quality, the block starts 8 + 4 + 4 = 16 bytes past the
    // tag.
    const uint32_t flags = bigEndian32(bytes.data() + tag + 4);
    tag += 8;
    if ((flags & 1) != 0) tag += 4;             // frame count
    if ((flags & 2) != 0) tag += 4;             // byte count
    if ((flags & 4) != 0) tag += kXingTocBytes; // seek table
    if ((flags & 8) != 0) tag += 4;             // quality
    // The three delay and padding bytes must lie within the bytes read.
    if (tag + kGapOffsetInTag + 3 > bytes.size()) return std::nullopt;
    const unsigned char* encoder = bytes.data() + tag;
    // Only a block whose name starts with LAME, Lavc or Lavf is read; any other gives no gap.
    if (std::memcmp(encoder, "LAME", 4) != 0 && std::memcmp(encoder, "Lavc", 4) != 0 &&
        std::memcmp(encoder, "Lavf", 4) != 0)
        return std::nullopt;
    const unsigned char* gap = encoder + kGapOffsetInTag;
    Mp3Gap g;
    // Worked: bytes 24 0A 1C give a delay of 0x240 = 576 and padding of 0xA1C = 2,588.
    g.delay = gap[0] << 4 | gap[1] >> 4;
    g.padding = (gap[1] & 0x0F) << 8 | gap[2];
    return g;
}
} // namespace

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
    // A refused header returns a value-initialised MpegFrame; framesChainAt takes a zero byte
    // count as no frame.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return {};
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    // Version code 1, layer bits 00, bitrate indices 0 and 15 and rate index 3 are all refused.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return {};
    const bool mpeg1 = version == 3;
    // MPEG-2 halves the MPEG-1 rate and 2.5 quarters it: rate index 0 gives 44,100, 22,050 or
    // 11,025 Hz.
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
        // Layer III outside MPEG-1 has 576 samples a frame; all others here have 1,152. MPEG-1
        // layer III at 128 kbit/s and 44,100 Hz gives 144 × 128,000 / 44,100 = 417 bytes by
        // integer division, or 418 with padding.
        const int perFrame = layer == 3 && !mpeg1 ? 576 : 1152;
        f.bytes = perFrame / 8 * bitrate / rate + padding;
        f.samples = perFrame;
    }
    return f;
}

SongKind songKind(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> head = bytesAt(in, 0, kKindBytes);
    const auto at = [&](std::size_t offset, const char* text)
    {
        const std::size_t n = std::strlen(text);
        return head.size() >= offset + n && std::memcmp(head.data() + offset, text, n) == 0;
    };
    if ((at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE")) return SongKind::wav;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return SongKind::aiff;
    if (at(0, "fLaC")) return SongKind::flac;
    if (at(0, "OggS")) return SongKind::ogg;
    // MP4 is recognised by "ftyp" at byte 4, after the first box's size.
    if (at(4, "ftyp")) return SongKind::mp4;
    if (at(0, "caff")) return SongKind::caf;
    // An ID3v2 tag may sit in front of FLAC or MP3. The four bytes after all the tags decide, and
    // anything but fLaC is taken as MP3.
    if (at(0, "ID3"))
    {
        const std::vector<unsigned char> behind = bytesAt(in, pastId3Tags(in), 4);
        return behind.size() == 4 && std::memcmp(behind.data(), "fLaC", 4) == 0 ? SongKind::flac
                                                                                : SongKind::mp3;
    }
    // With no magic, the file counts as MP3 only when two chained frame headers follow any leading
    // zeros. A file that cannot be read gives no bytes and comes out unknown.
    return framesChainAt(in, pastZeros(in, 0)) ? SongKind::mp3 : SongKind::unknown;
}

PcmLayout pcmLayout(const std::string& path, SongKind kind, int64_t fileSize)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> head = bytesAt(in, 0, 4);
    if (kind == SongKind::wav)
        return wavChunks(in, head.size() == 4 && std::memcmp(head.data(), "RF64", 4) == 0, fileSize);
    if (kind == SongKind::aiff) return aiffChunks(in, fileSize);
    // Other kinds have no chunks to walk and get an empty layout.
    return {};
}

Mp3Layout mp3Layout(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Mp3Layout layout;
    // Zero bytes after the tags are skipped, so a first frame preceded by zeros is still found.
    layout.audioStart = pastZeros(in, pastId3Tags(in));
    const std::vector<unsigned char> bytes = bytesAt(in, layout.audioStart, kMp3FrameBytes);
    const std::size_t tag = xingTagAt(bytes);
    // Without a Xing or Info tag in the first frame, only audioStart is filled.
    if (tag == 0) return layout;
    layout.tagFrame = true;
    // The samples per frame come from the frame carrying the tag.
    layout.frameSamples = mpegFrame(bytes.data()).samples;
    // The frame count is present only when flag bit 0 is set, and it follows the flags directly,
    // at tag + 8.
    if (tag + 12 <= bytes.size() && (bigEndian32(bytes.data() + tag + 4) & 1) != 0)
        layout.tagFrames = bigEndian32(bytes.data() + tag + 8);
    layout.gap = encoderGap(bytes, tag);
    return layout;
}
} // namespace songfile

} // namespace vdr

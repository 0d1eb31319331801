#pragma once
// What a song file's own bytes say before any decoder sees them: its kind (by its first bytes,
// whatever its name), the chunks of a WAV or AIFF file checked against the file's size, where
// their samples begin, and where an MP3's first frame is and how many samples its encoder added
// before and after the song.

#include <cstdint>
#include <optional>
#include <string>

namespace vdr
{

namespace songfile
{
enum class SongKind
{
    unknown,
    wav,
    aiff,
    flac,
    ogg,
    mp3,
    mp4, // m4a: an ISO media file ("ftyp")
    caf
};

// The kind the file's first bytes announce: RIFF/RF64 WAVE, FORM AIFF/AIFC, fLaC (also behind
// ID3v2 tags), OggS, ftyp (m4a), caff, an ID3v2 tag, or two MPEG audio frames in a row at the start
// (after zero bytes).
SongKind songKind(const std::string& path);

struct PcmLayout
{
    bool found = false;      // a data (WAV) or SSND (AIFF) chunk
    bool streaming = false;  // WAV data size 0xFFFFFFFF: written while its length was not known
    int64_t dataStart = 0;   // byte offset of the first sample
    uint64_t dataBytes = 0;  // as the header gives it
    int bits = 0;            // bits per sample as the format chunk gives them (0 without one)
    int channels = 0;        // as the format chunk gives them
    int formatTag = 0;       // WAV: 1 integer, 3 float (an extensible format's sub-format)
    std::string compression; // AIFF-C: the COMM chunk's compression type ("NONE", "sowt", "fl32", ...)
    std::optional<uint32_t> commFrames; // AIFF: the frames the COMM chunk gives
    // A chunk whose size runs past the file's end (the data chunk's is a cut, not this): its
    // name, where its header starts and the bytes it claims.
    std::string overrunChunk;
    int64_t overrunAt = 0;
    uint64_t overrunBytes = 0;
    // A chunk besides the samples larger than a song file's metadata is (kMaxMetadataBytes): the
    // demuxer would read it into memory.
    std::string bloatedChunk;
    int64_t bloatedAt = 0;
    uint64_t bloatedBytes = 0;
};

constexpr uint64_t kMaxMetadataBytes = 16u << 20;

// Walks every chunk of a WAV (RIFF, RF64) or AIFF file without reading more than its headers.
PcmLayout pcmLayout(const std::string& path, SongKind kind, int64_t fileSize);

// The samples an MP3 decoder's output holds ahead of the song, besides the encoder's delay: the
// synthesis filter bank's delay of 528 samples plus one.
constexpr int kMp3DecoderDelay = 529;

struct Mp3Gap
{
    int delay = 0;   // samples the encoder put before the song
    int padding = 0; // samples it put after it, to fill the last frame
};

struct Mp3Layout
{
    // The first frame: after every ID3v2 tag at the start (by each tag's own size, a v2.4 footer
    // included) and the zero bytes some writers leave between a tag and the audio.
    int64_t audioStart = 0;
    bool tagFrame = false;             // the first frame is a Xing or Info header, no audio
    int frameSamples = 0;              // of the tag frame (1152, or 576 for MPEG-2 and 2.5)
    std::optional<uint32_t> tagFrames; // the frames it counts after its own
    std::optional<Mp3Gap> gap;         // from the encoder's tag (LAME, FFmpeg) in it
};

Mp3Layout mp3Layout(const std::string& path);

// An MPEG audio frame header's length in bytes and samples and its rate; all 0 when the four
// bytes at h are not one.
struct MpegFrame
{
    int bytes = 0, samples = 0, rate = 0;
};
MpegFrame mpegFrame(const unsigned char* h);
} // namespace songfile

} // namespace vdr

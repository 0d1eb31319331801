#pragma once
// What a song file's own headers say beyond what the framework's readers report: where a WAV's
// samples begin and how many bytes its header gives them, and how many samples an MP3 encoder
// added before and after the song.

#include <cstdint>
#include <optional>
#include <string>

namespace vdr
{

namespace vdrmaster
{
struct WavLayout
{
    bool found = false;     // a RIFF or RF64 file with a data chunk
    bool streaming = false; // data size 0xFFFFFFFF: written while its length was not known
    int64_t dataStart = 0;  // byte offset of the first sample
    uint64_t dataBytes = 0; // as the header gives it
};

WavLayout wavLayout(const std::string& path);

// The samples an MP3 decoder's output holds ahead of the song, besides the encoder's delay: the
// synthesis filter bank's delay of 528 samples plus one.
constexpr int kMp3DecoderDelay = 529;

struct Mp3Gap
{
    int delay = 0;   // samples the encoder put before the song
    int padding = 0; // samples it put after it, to fill the last frame
};

// Where an MP3's first frame is looked for: after an ID3v2 tag at the start (by the tag's own size,
// however large its pictures), else 0.
int64_t mp3AudioStart(const std::string& path);

// From the encoder's tag in the first frame (the LAME extension of a Xing or Info header, which
// FFmpeg's encoders write too); none when the file has no such tag.
std::optional<Mp3Gap> mp3EncoderGap(const std::string& path);

// The frames a Xing or Info header counts after its own frame; none without one.
std::optional<uint32_t> mp3TagFrameCount(const std::string& path);
} // namespace vdrmaster

} // namespace vdr

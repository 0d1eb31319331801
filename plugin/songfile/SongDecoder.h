#pragma once
// A song file decoded by FFmpeg's libraries (libavformat, libavcodec, libswresample), one forward
// pass a few frames at a time, checked as it decodes: the format of every decoded frame against
// the first (a change of rate or channel count is refused saying where), decode errors and bytes
// skipped between a raw stream's packets (refused with the time), numbers that are not finite, the
// level bound, and at the end the frames decoded against the length the container states.

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace vdr::songfile
{
struct DecoderLibraries;
}

namespace vdr
{

namespace songfile
{
// What the container walk knows before the decoder opens the file.
struct DecodeRequest
{
    const char* demuxer = nullptr;       // FFmpeg's name of the container ("wav", "mp3", "ogg", ...)
    std::vector<int> codecs;             // the codec IDs read inside it; any other is refused
    std::optional<int64_t> statedFrames; // the song's length as the walk reads it
    bool containerLength = true;         // without statedFrames: the demuxer's length is stated
    bool contiguousPackets = false;      // a raw stream: bytes skipped between packets are damage
    int64_t skipBytes = 0;               // where the stream starts (past tags the walk skipped)
    bool trimsPadding = false;           // the stated length may end inside the last frame decoded
    int paddingSlack = 0;                // ... or this many frames before it
};

// The song's reader: its sampleRate, numChannels and lengthInSamples are the song's. It reads
// forward only (a read before the last frame read fails); reads past the end give silence. A
// read that meets a fault returns false and failure() says what, in one line naming the file.
class SongReader : public juce::AudioFormatReader
{
  public:
    ~SongReader() override;

    // Null when the file is refused at once (no audio stream of a kind read here, more than two
    // channels, a rate the product does not take), with failure saying why.
    static std::unique_ptr<SongReader> open(const juce::String& name, const DecodeRequest& request,
                                            juce::String& failure);

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

    // Decodes what is left after the frames read so far, checking it as every read does: the
    // stream must end where the song's length says. False, with failure(), when it does not.
    // Once stop is set (checked between frames) it gives up at once and returns true.
    bool finish(const std::atomic<bool>* stop = nullptr);

    const juce::String& failure() const { return fault; }
    // The song's length as the file states it; without one, finish() counts it.
    bool hasStatedLength() const { return stated.has_value(); }
    int64_t statedLength() const { return stated.value_or(0); }
    void setStatedLength(int64_t frames) { stated = frames; }
    int64_t framesDecoded() const { return decoded; }

  private:
    SongReader(const juce::String& name, const DecoderLibraries& libraries);
    juce::String errorText(int code) const;
    bool decodeFrame(); // appends one decoded frame to the pending samples; false at the end or a fault
    // The frame just received: appended, passed over (it decoded wrong), or refused.
    enum class Taken
    {
        frame,
        skipped,
        refused
    };
    Taken takeFrame();
    Taken refused(const juce::String& line);
    bool refuse(const juce::String& line);
    bool readPacket();
    double at(int64_t frame) const { return static_cast<double>(frame) / sampleRate; }
    juce::String timeAt(int64_t frame) const;

    const DecoderLibraries& lib;
    juce::String fileName;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* converter = nullptr;
    int streamIndex = -1;
    int convertedFormat = -1;
    bool contiguous = false;
    bool draining = false, ended = false;
    bool endedOnJunk = false;            // the demuxer found no more frames in the bytes left
    int64_t nextPacketByte = -1;         // where the next packet of a raw stream must start
    std::optional<int64_t> stated;       // frames
    std::optional<int64_t> firstErrorAt; // a frame that did not decode, at this frame of the song
    juce::String firstError;
    int64_t decoded = 0;           // frames decoded and kept so far
    int64_t position = 0;          // the next frame a read gives
    std::vector<float> pending[2]; // decoded frames from position on
    std::size_t pendingStart = 0;
    // Each channel's sum and extremes, for the level the song has without its DC offset.
    struct Level
    {
        double sum = 0.0;
        int64_t sounding = 0; // samples that are not 0
        float lowest = std::numeric_limits<float>::infinity(),
              highest = -std::numeric_limits<float>::infinity();
        void add(float x);
    };
    Level levels[2];
    bool checkLevel();
    bool trimsPadding = false;
    int paddingSlack = 0;
    int64_t lastFrameSamples = 0;
    juce::String fault;
};
} // namespace songfile

} // namespace vdr

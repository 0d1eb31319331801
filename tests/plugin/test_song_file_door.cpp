// The song-file door decodes WAV, AIFF and FLAC to exactly the samples that were written, as the
// framework's readers did: an integer sample s of b bits is the float s / 2^(b - 1), a float sample
// itself. Known integers are written through the framework's writers (left-justified 32-bit
// integers in; its 32-bit WAV samples are floats, written here as they are), read back through
// the door and compared bit for bit.

#include "SongFile.h"
#include "SongFileMakers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace vdr
{

namespace
{
constexpr double kRate = 44100.0;
constexpr int kFrames = 44100 + 777;

struct PcmCase
{
    const char* name;
    const char* kind; // "wav", "aiff", "flac"
    int bits;
};

std::ostream& operator<<(std::ostream& out, const PcmCase& c)
{
    return out << c.name;
}

class DoorDecodesWhatWasWritten : public ::testing::TestWithParam<PcmCase>
{
};

TEST_P(DoorDecodesWhatWasWritten, SampleForSample)
{
    const PcmCase& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.bits) * 7u + static_cast<unsigned>(c.kind[0]));
    const int64_t lowest = -(int64_t{1} << (c.bits - 1)), highest = (int64_t{1} << (c.bits - 1)) - 1;
    std::uniform_int_distribution<int64_t> value(lowest, highest);
    std::vector<int> channels[2];
    for (auto& channel : channels)
    {
        for (int i = 0; i < kFrames; ++i)
            channel.push_back(static_cast<int>(static_cast<uint32_t>(value(random)) << (32 - c.bits)));
        channel[10] = static_cast<int>(static_cast<uint32_t>(lowest) << (32 - c.bits)); // both extremes
        channel[11] = static_cast<int>(static_cast<uint32_t>(highest) << (32 - c.bits));
    }

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::AudioFormat* format = std::strcmp(c.kind, "wav") == 0    ? static_cast<juce::AudioFormat*>(&wav)
                                : std::strcmp(c.kind, "aiff") == 0 ? static_cast<juce::AudioFormat*>(&aiff)
                                                                   : static_cast<juce::AudioFormat*>(&flac);
    juce::TemporaryFile file(juce::String(".") + c.kind);
    {
        auto stream = std::make_unique<juce::FileOutputStream>(file.getFile());
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format->createWriterFor(stream.get(), kRate, 2, static_cast<unsigned>(c.bits), {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        const int* samples[] = {channels[0].data(), channels[1].data(), nullptr};
        ASSERT_TRUE(writer->write(samples, kFrames));
    }

    juce::String failure;
    const std::unique_ptr<songfile::SongReader> reader = songfile::openSongFile(file.getFile(), failure);
    ASSERT_NE(reader, nullptr) << failure;
    ASSERT_EQ(reader->lengthInSamples, kFrames);
    ASSERT_EQ(reader->numChannels, 2u);
    juce::AudioBuffer<float> decoded(2, kFrames);
    ASSERT_TRUE(reader->read(&decoded, 0, kFrames, 0, true, true)) << reader->failure();
    const float step = std::ldexp(1.0f, -31);
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
        {
            // The framework's conversion of a left-justified integer.
            const float expected = static_cast<float>(channels[ch][static_cast<std::size_t>(i)]) * step;
            const float got = decoded.getSample(ch, i);
            differing += std::memcmp(&expected, &got, sizeof(float)) != 0 ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DoorDecodesWhatWasWritten,
                         ::testing::Values(PcmCase{"Wav8", "wav", 8}, PcmCase{"Wav16", "wav", 16},
                                           PcmCase{"Wav24", "wav", 24}, PcmCase{"Aiff16", "aiff", 16},
                                           PcmCase{"Aiff24", "aiff", 24}, PcmCase{"Flac16", "flac", 16},
                                           PcmCase{"Flac24", "flac", 24}),
                         [](const ::testing::TestParamInfo<PcmCase>& info)
                         { return std::string(info.param.name); });

// Float samples come through as written, whatever their values (within the level bound).
TEST(DoorDecodesWhatWasWritten, FloatWavSampleForSample)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-3.9f, 3.9f);
    juce::AudioBuffer<float> audio(2, kFrames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
            audio.setSample(ch, i, value(random));
    juce::TemporaryFile file(".wav");
    songfiles::save(file.getFile(), songfiles::floatWav(audio, kRate));
    juce::String failure;
    const std::unique_ptr<songfile::SongReader> reader = songfile::openSongFile(file.getFile(), failure);
    ASSERT_NE(reader, nullptr) << failure;
    juce::AudioBuffer<float> decoded(2, kFrames);
    ASSERT_TRUE(reader->read(&decoded, 0, kFrames, 0, true, true)) << reader->failure();
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(std::memcmp(decoded.getReadPointer(ch), audio.getReadPointer(ch), sizeof(float) * kFrames),
                  0);
}
} // namespace

} // namespace vdr

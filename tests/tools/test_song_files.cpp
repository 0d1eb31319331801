// Song files from outside through the command as a real process: each hostile one is refused
// with one line, as the input and as the reference in the same words, and nothing crashes; the
// files a user would expect to work (MP3 files behind several tags or zero bytes or at low rates,
// VBR files without their Xing header, names that say nothing of the kind, WAV and AIFF files
// with their chunks in an unusual order or an appended tag, m4a, caf, Opus and FLAC in Ogg) are
// mastered at their full length.

#include "CommandFixtures.h"
#include "SongFileMakers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vdr
{

using namespace commandtest;

namespace
{
juce::String path(const TempDir& dir, const char* name)
{
    return dir.file(name).getFullPathName();
}

constexpr const char* kMemoryLimit = "ulimit -v 1500000"; // kB

class HostileSongFileTest : public ::testing::TestWithParam<songfiles::HostileSongFile>
{
};

TEST_P(HostileSongFileTest, IsRefusedInTheSameWordsAsInputAndAsReference)
{
    const songfiles::HostileSongFile& c = GetParam();
    TempDir dir;
    const juce::MemoryBlock bytes = c.make();
    ASSERT_GT(bytes.getSize(), 0u) << "the file could not be made (lame missing?)";
    songfiles::save(dir.file(c.fileName), bytes);
    writeWav(dir.file("input.wav"), generated(5.0, testsig::punchyStyle()), kRate);
    const juce::String line = dir.folder().getFullPathName() + "/" + c.message;

    // Under a memory limit well below what a chunk may claim: a reader that believes the claim
    // fails its allocation (the framework's WAV reader then reads into a null pointer).
    const CommandRun input = runCommand({path(dir, c.fileName), "-o", path(dir, "master.wav")}, kMemoryLimit);
    EXPECT_EQ(input.signal, 0) << "died by " << ::strsignal(input.signal) << ": " << input.output;
    EXPECT_EQ(input.exitCode, 1) << input.output;
    EXPECT_TRUE(input.output.contains("vdr-master: " + line)) << input.output;

    const CommandRun reference = runCommand(
        {path(dir, "input.wav"), "-o", path(dir, "master.wav"), "--reference", path(dir, c.fileName)},
        kMemoryLimit);
    EXPECT_EQ(reference.signal, 0) << "died by " << ::strsignal(reference.signal) << ": " << reference.output;
    EXPECT_EQ(reference.exitCode, 1) << reference.output;
    EXPECT_TRUE(reference.output.contains("vdr-master: the reference " + line)) << reference.output;
    EXPECT_FALSE(dir.file("master.wav").exists());
}

INSTANTIATE_TEST_SUITE_P(Files, HostileSongFileTest, ::testing::ValuesIn(songfiles::hostileSongFiles()),
                         [](const ::testing::TestParamInfo<songfiles::HostileSongFile>& info)
                         { return std::string(info.param.name); });

// A file that is a song, under a name, and the frames its master must have: exactly, or (for
// an MP3 without an encoder's tag, mastered as decoded) at least that many and less than
// slack more.
struct ReadableSongFile
{
    const char* name;
    const char* fileName;
    std::function<juce::MemoryBlock()> make;
    int frames;
    int slack = 0;
};

std::ostream& operator<<(std::ostream& out, const ReadableSongFile& f)
{
    return out << f.name;
}

class ReadableSongFileTest : public ::testing::TestWithParam<ReadableSongFile>
{
};

TEST_P(ReadableSongFileTest, IsMasteredAtItsFullLength)
{
    const ReadableSongFile& c = GetParam();
    TempDir dir;
    const juce::MemoryBlock bytes = c.make();
    ASSERT_GT(bytes.getSize(), 0u) << "the file could not be made (lame missing?)";
    songfiles::save(dir.file(c.fileName), bytes);
    const CommandRun run = runCommand({"-o", path(dir, "master.wav"), "--", path(dir, c.fileName)});
    ASSERT_EQ(run.signal, 0) << "died by " << ::strsignal(run.signal) << ": " << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const int written = readWav(dir.file("master.wav")).audio.getNumSamples();
    EXPECT_GE(written, c.frames);
    EXPECT_LE(written, c.frames + c.slack);
}

using namespace songfiles;
const int kFrames = static_cast<int>(songfiles::kSeconds * songfiles::kRate);
// lame's delay (576) and the decoder's (529), and up to a frame of padding.
constexpr int kUntrimmedSlack = 576 + 529 + 1152;

INSTANTIATE_TEST_SUITE_P(
    Files, ReadableSongFileTest,
    ::testing::Values(
        ReadableSongFile{"Mp3BehindTwoId3Tags", "song.mp3",
                         [] { return joined(joined(id3Tag(3, false), id3Tag(3, false)), lameMp3("-b 320")); },
                         kFrames},
        ReadableSongFile{"Mp3BehindAnId3v24TagWithAFooter", "song.mp3",
                         [] { return joined(id3Tag(4, true), lameMp3("-b 320")); }, kFrames},
        ReadableSongFile{"Mp3WithZerosAfterItsTag", "song.mp3",
                         [] { return joined(joined(id3Tag(3, false), zeros(2048)), lameMp3("-b 320")); },
                         kFrames},
        // Without its Xing header, the small silent first frame makes the decoder's estimate too
        // long: the decoder fails past the real end.
        ReadableSongFile{"VbrMp3WithoutXingStartingWithTwoSecondsOfSilence", "song.mp3",
                         []
                         {
                             juce::AudioBuffer<float> audio(2,
                                                            kFrames + 2 * static_cast<int>(songfiles::kRate));
                             audio.clear();
                             const juce::AudioBuffer<float> song = music(kSeconds, songfiles::kRate);
                             for (int ch = 0; ch < 2; ++ch)
                                 audio.copyFrom(ch, 2 * static_cast<int>(songfiles::kRate), song, ch, 0,
                                                kFrames);
                             return mp3(audio, songfiles::kRate, "-V 2 -t");
                         },
                         kFrames + 2 * static_cast<int>(songfiles::kRate), kUntrimmedSlack},
        // Without the Xing header the decoder's estimate is the stream's size over the first
        // frame's.
        ReadableSongFile{"VbrMp3WithoutItsXingHeader", "song.mp3", [] { return lameMp3("-V 2 -t"); }, kFrames,
                         kUntrimmedSlack},
        // MPEG-2 and 2.5 layer III, at rates under 32 kHz.
        ReadableSongFile{"Mp3At16kHz", "song.mp3",
                         [] { return mp3(music(kSeconds, 16000.0), 16000.0, "-b 64"); },
                         static_cast<int>(kSeconds * 16000.0)},
        ReadableSongFile{"Mp3At8kHz", "song.mp3",
                         [] { return mp3(music(kSeconds, 8000.0), 8000.0, "-b 32"); },
                         static_cast<int>(kSeconds * 8000.0)},
        ReadableSongFile{
            "AifcNamedAifc", "song.aifc",
            [] { return aifcOf(encoded("aiff", music(kSeconds, songfiles::kRate), songfiles::kRate)); },
            kFrames},
        ReadableSongFile{"WavWithAnId3v1TagAppended", "song.wav",
                         []
                         {
                             juce::MemoryBlock tag(128, true);
                             std::memcpy(tag.getData(), "TAG", 3);
                             return joined(
                                 encoded("wav", music(kSeconds, songfiles::kRate), songfiles::kRate), tag);
                         },
                         kFrames},
        // Written as it streamed: the RIFF and data sizes left at 0.
        ReadableSongFile{"StreamedWavWithSizesOfZero", "song.wav",
                         []
                         {
                             juce::MemoryBlock w =
                                 encoded("wav", music(kSeconds, songfiles::kRate), songfiles::kRate);
                             putLittleEndian32(w, 4, 0);
                             putLittleEndian32(w, find(w, "data") + 4, 0);
                             return w;
                         },
                         kFrames},
        // A second format chunk after the samples is not the samples' format.
        ReadableSongFile{"WavWithASecondFormatChunkAfterItsSamples", "song.wav",
                         []
                         {
                             const juce::MemoryBlock w =
                                 encoded("wav", music(kSeconds, songfiles::kRate), songfiles::kRate);
                             const std::size_t fmt = find(w, "fmt ");
                             juce::MemoryBlock second(static_cast<const char*>(w.getData()) + fmt, 24);
                             putLittleEndian32(second, 12, 8000);
                             return joined(w, second);
                         },
                         kFrames},
        ReadableSongFile{"AiffWithItsCommonChunkAfterItsSamples", "song.aiff",
                         []
                         {
                             const juce::MemoryBlock a =
                                 encoded("aiff", music(kSeconds, songfiles::kRate), songfiles::kRate);
                             const std::size_t comm = find(a, "COMM");
                             const std::size_t commEnd = comm + 8 + 18;
                             juce::MemoryBlock out(a.getData(), comm);
                             out.append(static_cast<const char*>(a.getData()) + commEnd,
                                        a.getSize() - commEnd);
                             out.append(static_cast<const char*>(a.getData()) + comm, 26);
                             return out;
                         },
                         kFrames},
        ReadableSongFile{"FlacBehindAnId3v2Tag", "song.flac",
                         [] {
                             return joined(
                                 id3Tag(3, false),
                                 encoded("flac", music(kSeconds, songfiles::kRate), songfiles::kRate));
                         },
                         kFrames},
        // The zeros are read past, not held.
        ReadableSongFile{"Mp3FollowedBy64MegabytesOfZeros", "song.mp3",
                         [] { return joined(lameMp3("-b 320"), zeros(64u << 20)); }, kFrames},
        ReadableSongFile{"WavNamedDash", "-",
                         [] { return encoded("wav", music(kSeconds, songfiles::kRate), songfiles::kRate); },
                         kFrames},
        ReadableSongFile{"WavNamedTwoDashes", "--",
                         [] { return encoded("wav", music(kSeconds, songfiles::kRate), songfiles::kRate); },
                         kFrames},
        ReadableSongFile{"WavWithoutAnExtension", "song",
                         [] { return encoded("wav", music(kSeconds, songfiles::kRate), songfiles::kRate); },
                         kFrames}),
    [](const ::testing::TestParamInfo<ReadableSongFile>& info) { return std::string(info.param.name); });

class OtherKindTest : public ::testing::TestWithParam<OtherKind>
{
};

// Each is mastered at its full length as the input, and read as the reference.
TEST_P(OtherKindTest, IsReadAsTheInputAndAsTheReference)
{
    const OtherKind& kind = GetParam();
    TempDir dir;
    const juce::MemoryBlock bytes = otherKind(kind);
    ASSERT_GT(bytes.getSize(), 0u) << "the file could not be made (ffmpeg missing?)";
    songfiles::save(dir.file(kind.fileName), bytes);
    const CommandRun input =
        runCommand({path(dir, kind.fileName), "-o", path(dir, "master.wav")}, kMemoryLimit);
    ASSERT_EQ(input.exitCode, 0) << input.output;
    EXPECT_EQ(readWav(dir.file("master.wav")).audio.getNumSamples(), kFrames);

    writeWav(dir.file("input.wav"), generated(5.0, testsig::punchyStyle()), commandtest::kRate);
    const CommandRun reference = runCommand(
        {path(dir, "input.wav"), "-o", path(dir, "matched.wav"), "--reference", path(dir, kind.fileName)},
        kMemoryLimit);
    EXPECT_EQ(reference.exitCode, 0) << reference.output;
    EXPECT_TRUE(dir.file("matched.wav").existsAsFile()) << reference.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherKindTest, ::testing::ValuesIn(songfiles::otherKinds()),
                         [](const ::testing::TestParamInfo<OtherKind>& info)
                         { return std::string(info.param.name); });
} // namespace

} // namespace vdr

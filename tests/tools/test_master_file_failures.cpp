// The command's failures: each one exits non-zero with one clear line, writes no file, keeps
// whatever was at the output before, and leaves no temporary file behind. And the inputs a user
// would expect to work: a streamed WAV, a file name after "--".

#include "CommandFixtures.h"
#include "Parameters.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vdr
{

using namespace commandtest;

namespace
{
constexpr const char* kOldOutput = "the old master";
constexpr std::uintmax_t kComparedBytes = 1 << 24; // larger files are compared by size

// Offset of a WAV file's field: the RIFF size and the data chunk's size.
constexpr std::streamoff kRiffSizeOffset = 4;

std::streamoff dataSizeOffset(const juce::File& file)
{
    juce::FileInputStream in(file);
    in.setPosition(12);
    while (!in.isExhausted())
    {
        char id[4];
        in.read(id, 4);
        const auto size = static_cast<juce::uint32>(in.readInt());
        if (std::memcmp(id, "data", 4) == 0) return static_cast<std::streamoff>(in.getPosition() - 4);
        in.setPosition(in.getPosition() + size + (size & 1));
    }
    return -1;
}

void patchUint32(const juce::File& file, std::streamoff offset, juce::uint32 value)
{
    ASSERT_GE(offset, 0);
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(out.setPosition(offset));
    ASSERT_TRUE(out.writeInt(static_cast<int>(value)));
}

juce::String path(const TempDir& dir, const char* name)
{
    return dir.file(name).getFullPathName();
}

void writeSong(const TempDir& dir, double seconds)
{
    writeWav(dir.file("song.wav"), generated(seconds, testsig::punchyStyle()), kRate);
}

struct FailureCase
{
    const char* name;
    // Writes the inputs and whatever stands at the output, and gives the command's arguments.
    std::function<juce::StringArray(const TempDir&)> setUp;
    const char* message;         // part of the one line that says why
    const char* limit = nullptr; // a shell's limit for the command ("ulimit -f 200")
};

// The input song and an old output file next to it.
juce::StringArray songOverAnOldOutput(const TempDir& dir, double seconds)
{
    writeSong(dir, seconds);
    dir.file("master.wav").replaceWithText(kOldOutput);
    return {path(dir, "song.wav"), "-o", path(dir, "master.wav")};
}

class MasterFileFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(MasterFileFailure, SaysWhyAndLeavesTheFolderAsItWas)
{
    const FailureCase& c = GetParam();
    TempDir dir;
    const juce::StringArray arguments = c.setUp(dir);
    if (::testing::Test::HasFatalFailure()) return;
    const juce::StringArray before = dir.names();
    std::map<juce::String, juce::String> contents;
    for (const juce::String& name : before)
    {
        // The small files by their text (the old output among them), the large ones by size.
        const std::string file = path(dir, name.toRawUTF8()).toStdString();
        if (!std::filesystem::is_regular_file(file)) continue;
        const auto bytes = std::filesystem::file_size(file);
        contents[name] =
            bytes < kComparedBytes ? dir.file(name.toRawUTF8()).loadFileAsString() : juce::String(bytes);
    }

    const CommandRun run = runCommand(arguments, c.limit);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.contains(c.message)) << run.output;
    EXPECT_TRUE(run.output.startsWith("vdr-master: ")) << run.output;
    // Nothing new, nothing gone, nothing changed.
    EXPECT_EQ(dir.names().joinIntoString(" "), before.joinIntoString(" "));
    for (const auto& [name, text] : contents)
    {
        const std::string file = path(dir, name.toRawUTF8()).toStdString();
        const auto bytes = std::filesystem::file_size(file);
        EXPECT_EQ(bytes < kComparedBytes ? dir.file(name.toRawUTF8()).loadFileAsString()
                                         : juce::String(bytes),
                  text)
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MasterFileFailure,
    ::testing::Values(
        FailureCase{"OutputIsAFolder",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        dir.file("master.wav").createDirectory();
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "is a folder; it is left as it is"},
        FailureCase{"OutputIsAFifo",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        ::mkfifo(path(dir, "master.wav").toRawUTF8(), 0644);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "is not a regular file; it is left as it is"},
        FailureCase{"InputIsAFifo",
                    [](const TempDir& dir)
                    {
                        ::mkfifo(path(dir, "song.wav").toRawUTF8(), 0644);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "song.wav is not a regular file (a FIFO or a device)"},
        FailureCase{"ReferenceIsAFifo",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        ::mkfifo(path(dir, "ref.wav").toRawUTF8(), 0644);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav"),
                                                 "--reference", path(dir, "ref.wav")};
                    },
                    "ref.wav is not a regular file (a FIFO or a device)"},
        FailureCase{"InputIsAFolder",
                    [](const TempDir& dir)
                    {
                        dir.file("song.wav").createDirectory();
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "song.wav is a folder"},
        FailureCase{
            "OutputFolderMissing",
            [](const TempDir& dir)
            {
                writeSong(dir, 5.0);
                return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "missing/master.wav")};
            },
            "missing does not exist"},
        // A trailing slash names a folder, never a file of that name.
        FailureCase{"OutputFolderWithASlashMissing",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "newdir") + "/"};
                    },
                    "newdir does not exist"},
        FailureCase{"OutputFolderWithASlashIsAFile",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "song.wav") + "/"};
                    },
                    "song.wav is not a folder"},
        FailureCase{"OutputNameLongerThanTheFolderTakes",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        const std::string name = std::string(252, 'm') + ".wav";
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, name.c_str())};
                    },
                    ".wav is longer than the 255 bytes"},
        FailureCase{"OutputIsTheInputThroughALink",
                    [](const TempDir& dir)
                    {
                        writeSong(dir, 5.0);
                        dir.file("song.wav").createSymbolicLink(dir.file("master.wav"), false);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "the output would overwrite"},
        // At most 200 blocks (100 or 200 kB, by the shell) may be written; the master of 8 s
        // needs 2.3 MB.
        FailureCase{"WriteFailsAtTheFileSizeLimit",
                    [](const TempDir& dir) { return songOverAnOldOutput(dir, 8.0); }, "File too large",
                    "ulimit -f 200"},
        // 30 minutes at 768 kHz in a sparse file of 8-bit mono (1.4 GB that take no disk): the
        // decoded song would need 11 GB, four times what the command may map.
        FailureCase{"NotEnoughMemoryForTheSong",
                    [](const TempDir& dir)
                    {
                        constexpr juce::uint32 kRate768k = 768000, kFrames = 30u * 60u * kRate768k;
                        juce::MemoryOutputStream header;
                        header.write("RIFF", 4);
                        header.writeInt(static_cast<int>(36 + kFrames));
                        header.write("WAVEfmt ", 8);
                        header.writeInt(16);
                        header.writeShort(1); // PCM
                        header.writeShort(1); // mono
                        header.writeInt(static_cast<int>(kRate768k));
                        header.writeInt(static_cast<int>(kRate768k));
                        header.writeShort(1);
                        header.writeShort(8);
                        header.write("data", 4);
                        header.writeInt(static_cast<int>(kFrames));
                        EXPECT_TRUE(
                            dir.file("song.wav").replaceWithData(header.getData(), header.getDataSize()));
                        std::filesystem::resize_file(path(dir, "song.wav").toStdString(),
                                                     header.getDataSize() + kFrames);
                        dir.file("master.wav").replaceWithText(kOldOutput);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "not enough memory; the output was left as it was", "ulimit -v 4000000"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

juce::StringArray songFrom(const TempDir& dir, const juce::AudioBuffer<float>& audio, int bits)
{
    writeWav(dir.file("song.wav"), audio, kRate, bits);
    dir.file("master.wav").replaceWithText(kOldOutput);
    return {path(dir, "song.wav"), "-o", path(dir, "master.wav")};
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MasterFileFailure,
    ::testing::Values(
        FailureCase{"HeaderClaimsMoreThanTheFileHolds",
                    [](const TempDir& dir)
                    {
                        const juce::StringArray arguments = songOverAnOldOutput(dir, 20.0);
                        const auto bytes = std::filesystem::file_size(path(dir, "song.wav").toStdString());
                        std::filesystem::resize_file(path(dir, "song.wav").toStdString(), bytes / 2);
                        return arguments;
                    },
                    "is cut short: its header gives 20.0 s, the file holds 10.0 s"},
        // The worker needs strictly more than 3 s.
        FailureCase{"ExactlyThreeSeconds", [](const TempDir& dir) { return songOverAnOldOutput(dir, 3.0); },
                    "is 3.000 s long; mastering needs more than 3 s"},
        // 5 s long, of which 3 s sound: the recording keeps the sound only. At 51.2 kHz the
        // sound ends with a whole 512-frame block, so exactly 3 s are recorded.
        FailureCase{"ThreeSecondsOfSound",
                    [](const TempDir& dir)
                    {
                        constexpr double kBlockAlignedRate = 51200.0; // Hz
                        juce::AudioBuffer<float> audio(2, static_cast<int>(5.0 * kBlockAlignedRate));
                        audio.clear();
                        const juce::AudioBuffer<float> sound =
                            toBuffer(testsig::musicLike(3.0, kBlockAlignedRate, testsig::punchyStyle()));
                        for (int ch = 0; ch < 2; ++ch)
                            audio.copyFrom(ch, 0, sound, ch, 0, sound.getNumSamples());
                        writeWav(dir.file("song.wav"), audio, kBlockAlignedRate);
                        dir.file("master.wav").replaceWithText(kOldOutput);
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "the song has 3.000 s of sound; mastering needs more than 3 s"},
        FailureCase{"SixChannels",
                    [](const TempDir& dir)
                    {
                        juce::AudioBuffer<float> audio(6, static_cast<int>(5.0 * kRate));
                        const juce::AudioBuffer<float> stereo =
                            toBuffer(generated(5.0, testsig::punchyStyle()));
                        for (int ch = 0; ch < 6; ++ch)
                            audio.copyFrom(ch, 0, stereo, ch % 2, 0, audio.getNumSamples());
                        return songFrom(dir, audio, 24);
                    },
                    "has 6 channels; only mono and stereo files can be mastered"},
        // Float samples up to 5.0, above the 4.0 (+12.04 dBFS) the recording holds.
        FailureCase{
            "BeyondWhatTheRecordingHolds",
            [](const TempDir& dir)
            {
                juce::AudioBuffer<float> audio = toBuffer(generated(5.0, testsig::punchyStyle()));
                audio.applyGain(5.0f / audio.getMagnitude(0, audio.getNumSamples()));
                return songFrom(dir, audio, 32);
            },
            "peaks at 14.0 dBFS, above the 12.0 dBFS the recording holds; lower it by at least 2.0 dB"},
        FailureCase{"NotANumberInTheSamples",
                    [](const TempDir& dir)
                    {
                        juce::AudioBuffer<float> audio = toBuffer(generated(5.0, testsig::punchyStyle()));
                        audio.setSample(1, 1000, std::nanf(""));
                        return songFrom(dir, audio, 32);
                    },
                    "holds samples that are not numbers"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A 20-s song in a compressed format (by its extension: flac, ogg, mp3), then harmed: cut in
// half, or 4 kB in its middle overwritten.
enum class Harm
{
    none,
    cutInHalf,
    damagedInTheMiddle
};

juce::StringArray compressedSong(const TempDir& dir, const char* name, Harm harm)
{
    const juce::File file = dir.file(name);
    const juce::AudioBuffer<float> audio = toBuffer(generated(20.0, testsig::punchyStyle()));
    if (file.hasFileExtension("mp3"))
    {
        writeWav(dir.file("source.wav"), audio, kRate, 16);
        const juce::String encode =
            "lame --quiet -b 192 '" + path(dir, "source.wav") + "' '" + file.getFullPathName() + "'";
        EXPECT_EQ(std::system(encode.toRawUTF8()), 0) << "lame missing (scripts/setup installs it)";
        dir.file("source.wav").deleteFile();
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::AudioFormat* format = formats.findFormatForFileExtension(file.getFileExtension());
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format->createWriterFor(stream.get(), kRate, 2, 16, {}, format->getQualityOptions().size() / 2));
        EXPECT_NE(writer, nullptr);
        if (writer == nullptr) return {};
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    const std::string at = file.getFullPathName().toStdString();
    const auto bytes = std::filesystem::file_size(at);
    if (harm == Harm::cutInHalf)
    {
        std::filesystem::resize_file(at, bytes / 2);
    }
    else if (harm == Harm::damagedInTheMiddle)
    {
        juce::FileOutputStream out(file);
        out.setPosition(static_cast<juce::int64>(bytes / 2));
        for (int i = 0; i < 4096; ++i)
            out.writeByte(0x55);
    }
    dir.file("master.wav").replaceWithText(kOldOutput);
    return {file.getFullPathName(), "-o", path(dir, "master.wav")};
}

FailureCase harmedCase(const char* caseName, const char* fileName, Harm harm)
{
    return FailureCase{caseName,
                       [fileName, harm](const TempDir& dir) { return compressedSong(dir, fileName, harm); },
                       harm == Harm::cutInHalf ? "is cut short" : "is damaged at"};
}

// The framework's decoders pad a broken stream with silence or end it early without a word.
INSTANTIATE_TEST_SUITE_P(Streams, MasterFileFailure,
                         ::testing::Values(harmedCase("FlacCutInHalf", "song.flac", Harm::cutInHalf),
                                           harmedCase("FlacDamaged", "song.flac", Harm::damagedInTheMiddle),
                                           harmedCase("OggCutInHalf", "song.ogg", Harm::cutInHalf),
                                           harmedCase("OggDamaged", "song.ogg", Harm::damagedInTheMiddle),
                                           harmedCase("Mp3CutInHalf", "song.mp3", Harm::cutInHalf),
                                           harmedCase("Mp3Damaged", "song.mp3", Harm::damagedInTheMiddle)),
                         [](const ::testing::TestParamInfo<FailureCase>& info)
                         { return std::string(info.param.name); });

// The same files whole are mastered at their full length.
TEST(MasterFileCommand, WholeCompressedSongsAreMastered)
{
    for (const char* name : {"song.flac", "song.ogg", "song.mp3"})
    {
        TempDir dir;
        const juce::StringArray arguments = compressedSong(dir, name, Harm::none);
        const CommandRun run = runCommand(arguments);
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output;
        EXPECT_EQ(readWav(dir.file("master.wav")).audio.getNumSamples(), static_cast<int>(20.0 * kRate))
            << name;
    }
}

// A 16-bit WAV whose header says its samples have another size.
juce::StringArray wavWithBits(const TempDir& dir, int bits)
{
    juce::StringArray arguments = songOverAnOldOutput(dir, 5.0);
    juce::MemoryBlock bytes;
    dir.file("song.wav").loadFileAsData(bytes);
    const auto* data = static_cast<const char*>(bytes.getData());
    int fmt = 12;
    while (fmt + 4 < 256 && std::memcmp(data + fmt, "fmt ", 4) != 0)
        ++fmt;
    EXPECT_LT(fmt + 4, 256);
    juce::FileOutputStream out(dir.file("song.wav"));
    out.setPosition(fmt + 22); // after the chunk's id and size, format, channels, rates, alignment
    out.writeShort(static_cast<short>(bits));
    return arguments;
}

// What the user gave is not a song this command can read, each for its own reason.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MasterFileFailure,
    ::testing::Values(
        FailureCase{"InputMissing",
                    [](const TempDir& dir) {
                        return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
                    },
                    "song.wav does not exist"},
        FailureCase{"ReferenceMissing",
                    [](const TempDir& dir)
                    {
                        juce::StringArray arguments = songOverAnOldOutput(dir, 5.0);
                        arguments.addArray({"--reference", path(dir, "ref.wav")});
                        return arguments;
                    },
                    "ref.wav does not exist"},
        FailureCase{
            "InputOfAnUnknownKind",
            [](const TempDir& dir)
            {
                dir.file("song.wav").replaceWithText("not a song, though its name ends in .wav\n");
                return juce::StringArray{path(dir, "song.wav"), "-o", path(dir, "master.wav")};
            },
            "song.wav is not an audio file this command reads (WAV, AIFF, FLAC, Ogg, MP3, M4A or CAF)"},
        FailureCase{"ThirteenBitWav", [](const TempDir& dir) { return wavWithBits(dir, 13); },
                    "has 13-bit samples; WAV and AIFF files are read with 8, 16, 24 or 32-bit samples only"},
        FailureCase{"SilentReference",
                    [](const TempDir& dir)
                    {
                        juce::StringArray arguments = songOverAnOldOutput(dir, 5.0);
                        juce::AudioBuffer<float> silence(2, static_cast<int>(10.0 * kRate));
                        silence.clear();
                        writeWav(dir.file("ref.wav"), silence, kRate);
                        arguments.addArray({"--reference", path(dir, "ref.wav")});
                        return arguments;
                    },
                    "ref.wav is silent or too quiet to measure"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Run as another user (root can become one): an unreadable input, and an output in a sticky
// folder that belongs to a third user, are refused before any work.
CommandRun runAsNobody(const juce::StringArray& arguments)
{
    juce::StringArray command{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              VDR_MASTER_COMMAND};
    command.addArray(arguments);
    return testrun::runProgram(command, kCommandTimeoutMs);
}

TEST(MasterFileCommand, AsAnotherUserWhatCannotBeDoneIsRefusedBeforeAnyWork)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the command as another user";
    TempDir dir;
    ::chmod(dir.folder().getFullPathName().toRawUTF8(), 0755);
    writeSong(dir, 5.0);
    ::chmod(path(dir, "song.wav").toRawUTF8(), 0644);
    ASSERT_TRUE(dir.file("song.wav").copyFileTo(dir.file("private.wav")));
    ::chmod(path(dir, "private.wav").toRawUTF8(), 0600);
    // A folder like /tmp: everyone may write, only a file's owner may replace it.
    const juce::File shared = dir.file("shared");
    ASSERT_TRUE(shared.createDirectory());
    ::chmod(shared.getFullPathName().toRawUTF8(), 01777);
    const juce::File theirs = shared.getChildFile("master.wav");
    theirs.replaceWithText(kOldOutput);
    ASSERT_EQ(::chown(theirs.getFullPathName().toRawUTF8(), 12345, 12345), 0);
    const juce::String mine = shared.getChildFile("mine.wav").getFullPathName();

    const CommandRun unreadable = runAsNobody({path(dir, "private.wav"), "-o", mine});
    EXPECT_EQ(unreadable.exitCode, 1) << unreadable.output;
    EXPECT_TRUE(unreadable.output.contains("cannot read " + path(dir, "private.wav") + ": Permission denied"))
        << unreadable.output;

    const CommandRun sticky = runAsNobody({path(dir, "song.wav"), "-o", theirs.getFullPathName()});
    EXPECT_EQ(sticky.exitCode, 1) << sticky.output;
    EXPECT_TRUE(sticky.output.startsWith("vdr-master: " + theirs.getFullPathName() +
                                         " belongs to another user, and its folder lets only a file's owner "
                                         "replace it"))
        << sticky.output;
    EXPECT_EQ(theirs.loadFileAsString(), kOldOutput);
    EXPECT_EQ(shared.getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);

    // The same user may write a master of its own there.
    const CommandRun own = runAsNobody({path(dir, "song.wav"), "-o", mine});
    EXPECT_EQ(own.exitCode, 0) << own.output;
}

// A number option with a value that must be refused before anything is read or written.
FailureCase numberCase(const char* name, const char* option, const char* value, const char* message)
{
    return FailureCase{name,
                       [option, value](const TempDir& dir)
                       {
                           juce::StringArray arguments = songOverAnOldOutput(dir, 5.0);
                           arguments.addArray({"--reference", path(dir, "song.wav"), option, value});
                           return arguments;
                       },
                       message};
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, MasterFileFailure,
    ::testing::Values(numberCase("MatchIsAPoint", "--match", ".", "--match needs an amount from 0 to 100 %"),
                      numberCase("MatchIsAMinus", "--match", "-", "--match needs an amount from 0 to 100 %"),
                      numberCase("MatchIsARange", "--match", "5-0",
                                 "--match needs an amount from 0 to 100 %"),
                      numberCase("MatchIsEmpty", "--match", "", "--match needs an amount from 0 to 100 %"),
                      numberCase("TargetWithAnExponent", "--target", "-1e1", "--target needs a loudness"),
                      numberCase("TargetWithATail", "--target", "-9x", "--target needs a loudness"),
                      numberCase("TargetNotANumber", "--target", "nan", "--target needs a loudness"),
                      numberCase("TargetInHex", "--target", "-0x9", "--target needs a loudness"),
                      // Nearer to a step outside the range than to the end.
                      numberCase("CeilingAboveItsTopStep", "--ceiling", "-0.04",
                                 "--ceiling needs a level from -3 to -0.1 dBTP"),
                      numberCase("CeilingBelowItsBottomStep", "--ceiling", "-3.06",
                                 "--ceiling needs a level from -3 to -0.1 dBTP")),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A full disk, where the machine lets the test mount a small file system: the write fails with
// the system's reason and the old output on that disk stays.
TEST(MasterFileCommand, AFullDiskKeepsTheOldOutput)
{
    TempDir dir;
    writeSong(dir, 8.0);
    const juce::File disk = dir.file("disk");
    ASSERT_TRUE(disk.createDirectory());
    if (::mount("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no small file system to fill: " << std::strerror(errno);
    struct Unmount
    {
        const juce::File& at;
        ~Unmount() { ::umount(at.getFullPathName().toRawUTF8()); }
    } unmount{disk};

    const juce::File old = disk.getChildFile("master.wav");
    old.replaceWithText(kOldOutput);
    const CommandRun run = runCommand({path(dir, "song.wav"), "-o", old.getFullPathName()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.contains("No space left on device")) << run.output;
    EXPECT_EQ(old.loadFileAsString(), kOldOutput);
    EXPECT_EQ(disk.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

// No input and an output in a folder where no file can be made: refused before the demo song is
// even generated.
TEST(MasterFileCommand, AnUnwritableFolderIsRefusedBeforeAnyWork)
{
    const CommandRun run = runCommand({"-o", "/proc/vdr-master-test.wav"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.startsWith("vdr-master: cannot write in /proc: ")) << run.output;
    EXPECT_FALSE(run.output.contains("demo song")) << run.output;
}

Written masterOf(const TempDir& dir, const juce::StringArray& arguments)
{
    const CommandRun run = runCommand(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return readWav(dir.file("master.wav"));
}

// An output ending in a slash is a folder that exists: the master goes into it under the name it
// would have beside the input.
TEST(MasterFileCommand, AnOutputFolderGetsTheMasterInside)
{
    TempDir dir;
    writeSong(dir, 5.0);
    ASSERT_TRUE(dir.file("out").createDirectory());
    const CommandRun run = runCommand({path(dir, "song.wav"), "-o", path(dir, "out") + "/"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readWav(dir.file("out/song-master.wav")).audio.getNumSamples(), static_cast<int>(5.0 * kRate));
    EXPECT_EQ(dir.names().joinIntoString(" "), "out song.wav");
}

// Any name the file system takes is written, up to its 255 bytes, in plain letters and in
// two-byte characters; the temporary file's longer name is cut to fit.
TEST(MasterFileCommand, OutputNamesUpToTheLongestAreWritten)
{
    TempDir dir;
    writeSong(dir, 4.0);
    for (const int bytes : {243, 244, 250, 255})
        for (const bool twoByteCharacters : {false, true})
        {
            std::string name;
            while (static_cast<int>(name.size()) + 4 + (twoByteCharacters ? 2 : 1) <= bytes)
                name += twoByteCharacters ? "\xC3\xA9" : "m";
            while (static_cast<int>(name.size()) + 4 < bytes)
                name += "m";
            name += ".wav";
            ASSERT_EQ(static_cast<int>(name.size()), bytes);
            const juce::File output = dir.folder().getChildFile(juce::String::fromUTF8(name.c_str()));
            const CommandRun run = runCommand({path(dir, "song.wav"), "-o", output.getFullPathName()});
            EXPECT_EQ(run.exitCode, 0) << bytes << " bytes: " << run.output;
            EXPECT_EQ(readWav(output).audio.getNumSamples(), static_cast<int>(4.0 * kRate))
                << bytes << " bytes";
            EXPECT_EQ(dir.names().size(), 2) << dir.names().joinIntoString(" ");
            output.deleteFile();
        }
}

// Under a limit on the address space the command may map, a 5-minute song runs out of memory in
// one place or another as the limit grows (on the machine these were chosen on: reading the song
// up to 210 MB, the recording at 220, the analysis from 230 to 260, the writing at 280), and each
// time the command says "not enough memory" at once, never another reason; it keeps the old
// output and leaves no temporary file. A machine that needs less may master at some of them.
TEST(MasterFileCommand, RunningOutOfMemoryIsSaidWhereverItHappens)
{
    TempDir dir;
    writeWav(dir.file("song.wav"), generated(300.0, testsig::punchyStyle()), kRate);
    int failed = 0;
    for (const int megabytes : {100, 180, 220, 240, 260, 280})
    {
        dir.file("master.wav").replaceWithText(kOldOutput);
        const juce::String limit = "ulimit -v " + juce::String(megabytes * 1024);
        const CommandRun run =
            runCommand({path(dir, "song.wav"), "-o", path(dir, "master.wav")}, limit.toRawUTF8());
        EXPECT_EQ(dir.names().joinIntoString(" "), "master.wav song.wav") << megabytes << " MB";
        if (run.exitCode == 0) continue;
        ++failed;
        EXPECT_EQ(run.exitCode, 1) << megabytes << " MB: " << run.output;
        EXPECT_TRUE(run.output.contains("vdr-master: not enough memory"))
            << megabytes << " MB: " << run.output;
        EXPECT_EQ(dir.file("master.wav").loadFileAsString(), kOldOutput) << megabytes << " MB";
    }
    EXPECT_GE(failed, 3);
}

// A WAV written while its length was not known yet says 0xFFFFFFFF for its sizes; it is read to
// its end.
TEST(MasterFileCommand, AStreamedWavIsReadToItsEnd)
{
    TempDir dir;
    writeSong(dir, 20.0);
    patchUint32(dir.file("song.wav"), kRiffSizeOffset, 0xFFFFFFFFu);
    patchUint32(dir.file("song.wav"), dataSizeOffset(dir.file("song.wav")), 0xFFFFFFFFu);
    const Written master = masterOf(dir, {path(dir, "song.wav"), "-o", path(dir, "master.wav")});
    ASSERT_EQ(master.rate, kRate);
    EXPECT_EQ(master.audio.getNumSamples(), static_cast<int>(20.0 * kRate));
    EXPECT_NEAR(measure(master).integrated, -14.0, 0.1);
}

// The help and the README give each number option's range as its parameter has it.
TEST(MasterFileCommand, TheHelpAndTheReadmeGiveTheParametersRanges)
{
    const CommandRun help = runCommand({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.output;
    const juce::String readme = juce::File(VDR_SOURCE_DIR "/README.md").loadFileAsString().replace("\n", " ");
    const auto plain = [](double v)
    {
        std::ostringstream text;
        text << v;
        return text.str();
    };
    for (const char* id : {vdrparam::target, vdrparam::ceiling, vdrparam::match})
    {
        const vdrparam::Spec& p = vdrparam::spec(id);
        const juce::String range = plain(p.start) + " to " + plain(p.end) + p.suffix;
        const juce::String option = juce::String("--") + id;
        EXPECT_TRUE(help.output.contains("  " + option + " ")) << option;
        EXPECT_TRUE(help.output.fromFirstOccurrenceOf("  " + option + " ", false, false)
                        .upToFirstOccurrenceOf("\n", false, false)
                        .contains(range + " (default " + plain(p.defaultValue)))
            << option << " should take " << range << " in:\n"
            << help.output;
        EXPECT_TRUE(
            readme.fromFirstOccurrenceOf("`" + option + "` ", false, false).substring(0, 30).contains(range))
            << "the README should give " << option << " " << range;
    }
}

// After "--" a name that looks like an option is a file; the old output is replaced whole, with
// its permissions, and no temporary file stays.
TEST(MasterFileCommand, AfterTheOptionsEndANameIsAFile)
{
    TempDir dir;
    writeWav(dir.file("--song.wav"), generated(5.0, testsig::punchyStyle()), kRate);
    dir.file("master.wav").replaceWithText(kOldOutput);
    ::chmod(path(dir, "master.wav").toRawUTF8(), 0640);
    const Written master = masterOf(dir, {"-o", path(dir, "master.wav"), "--", path(dir, "--song.wav")});
    ASSERT_EQ(master.rate, kRate);
    EXPECT_EQ(master.audio.getNumSamples(), static_cast<int>(5.0 * kRate));
    EXPECT_EQ(dir.names().joinIntoString(" "), "--song.wav master.wav");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path(dir, "master.wav").toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A signal during the run removes the temporary file, keeps the old output and exits 128 + the
// signal's number; a hang-up ignored when the command starts stays ignored. The input's open waits
// for good (a preloaded open that blocks on it): the command has made its temporary file and waits
// on the input when the signals come, whatever the machine's speed.
struct SignalCase
{
    const char* name;
    std::vector<int> sent; // in this order; Linux delivers pending ones lowest number first
    bool hangUpIgnored;
    int exitCode;               // negative: the process ends by that signal
    const char* says = nullptr; // in its line, when given
};

class MasterFileSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(MasterFileSignal, LeavesTheOldOutput)
{
    constexpr auto kHangGuard = std::chrono::seconds(60);
    const SignalCase& c = GetParam();
    TempDir dir;
    writeSong(dir, 5.0);
    dir.file("master.wav").replaceWithText(kOldOutput);
    testenv::ScopedEnvironment environment;
    environment.set("LD_PRELOAD", VDR_BLOCK_OPEN_LIBRARY);
    environment.set("VDR_TEST_BLOCK_OPEN", path(dir, "song.wav").toRawUTF8());
    // The shell ignores the hang-up when asked to, makes no core file and then becomes the command.
    const std::string shell = "/bin/sh";
    const std::string script =
        std::string("ulimit -c 0; ") + (c.hangUpIgnored ? "trap '' HUP; " : "") + "exec \"$0\" \"$@\"";
    const std::string command = VDR_MASTER_COMMAND;
    const std::string input = path(dir, "song.wav").toStdString();
    const std::string output = path(dir, "master.wav").toStdString();
    std::vector<char*> argv{const_cast<char*>(shell.c_str()),  const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), const_cast<char*>(command.c_str()),
                            const_cast<char*>(input.c_str()),  const_cast<char*>("-o"),
                            const_cast<char*>(output.c_str()), nullptr};
    // The command starts with the signals' default actions, whatever the test runner ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // Its standard error goes to a file outside the folder the test watches.
    TempDir errors;
    const std::string errorPath = path(errors, "stderr").toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    environment.restore();
    ASSERT_EQ(spawned, 0);

    const auto start = std::chrono::steady_clock::now();
    while (dir.names().size() < 3 && std::chrono::steady_clock::now() - start < kHangGuard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(dir.names().size(), 3) << "no temporary file beside the output";
    for (const int signal : c.sent)
        ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.exitCode > 0)
    {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    }
    else
    {
        // A fault signal keeps its own action once the file is gone.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), -c.exitCode);
    }
    // Every ending says so in one line, a fault by its name.
    const juce::String said = errors.file("stderr").loadFileAsString();
    EXPECT_TRUE(said.endsWith("; the output was left as it was\n")) << said;
    if (c.says != nullptr)
    {
        EXPECT_TRUE(said.contains(c.says)) << said;
    }
    EXPECT_EQ(dir.names().joinIntoString(" "), "master.wav song.wav");
    EXPECT_EQ(dir.file("master.wav").loadFileAsString(), kOldOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterFileSignal,
    ::testing::Values(SignalCase{"Interrupt", {SIGINT}, false, 128 + SIGINT},
                      SignalCase{"Terminate", {SIGTERM}, false, 128 + SIGTERM},
                      SignalCase{"HangUp", {SIGHUP}, false, 128 + SIGHUP},
                      SignalCase{"HangUpIgnoredThenTerminate", {SIGHUP, SIGTERM}, true, 128 + SIGTERM},
                      SignalCase{"Quit", {SIGQUIT}, false, 128 + SIGQUIT},
                      SignalCase{"User1", {SIGUSR1}, false, 128 + SIGUSR1},
                      SignalCase{"User2", {SIGUSR2}, false, 128 + SIGUSR2},
                      SignalCase{"Alarm", {SIGALRM}, false, 128 + SIGALRM},
                      SignalCase{"VirtualAlarm", {SIGVTALRM}, false, 128 + SIGVTALRM},
                      SignalCase{"CpuLimit", {SIGXCPU}, false, 128 + SIGXCPU},
                      SignalCase{"Profiling", {SIGPROF}, false, 128 + SIGPROF},
                      SignalCase{"Io", {SIGIO}, false, 128 + SIGIO},
                      SignalCase{"Power", {SIGPWR}, false, 128 + SIGPWR},
                      SignalCase{"RealTime", {SIGRTMIN + 1}, false, 128 + SIGRTMIN + 1},
                      SignalCase{"FaultSentByKill",
                                 {SIGSEGV},
                                 false,
                                 -SIGSEGV,
                                 "ended by a fault: invalid memory access (SIGSEGV)"},
                      SignalCase{"BusFault", {SIGBUS}, false, -SIGBUS, "(SIGBUS)"}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A standard output that takes nothing (a full disk): the figures are lost, and the command says
// so and does not end as if all went well; the master is in place.
TEST(MasterFileCommand, FiguresLostOnAFullStandardOutputAreSaid)
{
    TempDir dir;
    const CommandRun run = runCommand(songOverAnOldOutput(dir, 5.0), "exec >/dev/full");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(
        run.output.contains("vdr-master: the figures could not be written to standard output: No space "
                            "left on device; the master was written to " +
                            path(dir, "master.wav")))
        << run.output;
    EXPECT_NE(dir.file("master.wav").loadFileAsString(), kOldOutput);
}

// An input whose name is not UTF-8 (a Latin-1 byte) gets the default output beside it under its
// own name, byte for byte.
TEST(MasterFileCommand, ALatinOneNameGetsItsOwnMasterName)
{
    TempDir dir;
    writeSong(dir, 5.0);
    const std::filesystem::path folder = dir.folder().getFullPathName().toStdString();
    std::filesystem::rename(folder / "song.wav", folder / "caf\xe9.wav");
    const std::string setUp = "cd '" + folder.string() + "' && set -- \"$(printf 'caf\\351.wav')\" --quiet";
    const CommandRun run = runCommand({}, setUp.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "caf\xe9-master.wav")) << run.output;
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

// Standard output a pipe whose reader is gone: the command's first line after the master has
// replaced the output ends it by the closed pipe, and it says the master was written.
TEST(MasterFileCommand, AClosedStandardOutputSaysTheMasterWasWritten)
{
    TempDir dir;
    writeSong(dir, 5.0);
    dir.file("master.wav").replaceWithText(kOldOutput);
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    ::close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::string command = VDR_MASTER_COMMAND;
    const std::string input = path(dir, "song.wav").toStdString();
    const std::string output = path(dir, "master.wav").toStdString();
    std::vector<char*> argv{const_cast<char*>(command.c_str()), const_cast<char*>(input.c_str()),
                            const_cast<char*>("-o"), const_cast<char*>(output.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, command.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_EQ(spawned, 0);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE) << text;
    EXPECT_NE(text.find("its standard output was closed; the master was written to " + output),
              std::string::npos)
        << text;
    EXPECT_EQ(readWav(dir.file("master.wav")).audio.getNumSamples(), static_cast<int>(5.0 * kRate));
}

// Everything the command prints when its output is a terminal.
juce::String onATerminal(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(VDR_MASTER_COMMAND)};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0)
    {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break; // the command has ended and closed the terminal
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return juce::String(text);
}

// One progress line on a terminal, rewritten in place through the phases; none with --quiet and
// none on a pipe.
TEST(MasterFileCommand, ShowsProgressOnATerminalOnly)
{
    TempDir dir;
    writeSong(dir, 8.0);
    const std::string input = path(dir, "song.wav").toStdString();
    const std::string output = path(dir, "master.wav").toStdString();

    const juce::String shown = onATerminal({input, "-o", output});
    for (const char* phase : {"\rReading", "\rRecording", "\rAnalysing", "\rWriting"})
        EXPECT_TRUE(shown.contains(phase)) << phase << " in " << shown;
    EXPECT_TRUE(shown.contains("Wrote ")) << shown;

    // The terminal ends each line with "\r\n": the phases' names tell the progress line apart.
    const juce::String quiet = onATerminal({input, "-o", output, "--quiet"});
    EXPECT_FALSE(quiet.contains("Analysing")) << quiet;
    EXPECT_TRUE(quiet.contains("Wrote ")) << quiet;

    const CommandRun piped = runCommand({path(dir, "song.wav"), "-o", path(dir, "master.wav")});
    EXPECT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_FALSE(piped.output.contains("\r")) << piped.output;
    EXPECT_FALSE(piped.output.contains("Analysing")) << piped.output;
}
// An MP3 is mastered without the encoder's delay and padding: its master lines up with the
// master of the WAV it was encoded from and is as long. Cover art makes an ID3v2 tag in front of
// the first frame; one of 100 kB is skipped by its size.
class MasterFileMp3 : public ::testing::TestWithParam<int>
{
};

TEST_P(MasterFileMp3, IsMasteredWithoutTheEncodersGap)
{
    const int coverBytes = GetParam();
    TempDir dir;
    const int frames = static_cast<int>(8.0 * kRate);
    writeWav(dir.file("song.wav"), toBuffer(generated(8.0, testsig::punchyStyle())), kRate, 16);
    // The command-line encoder: the framework only decodes MP3.
    juce::String encode = "lame --quiet -b 320 ";
    if (coverBytes > 0)
    {
        // A JPEG's first and last marker around noise: the encoder only looks at the first bytes.
        juce::MemoryBlock cover;
        cover.append("\xFF\xD8\xFF\xE0", 4);
        juce::Random random(7);
        for (int i = 0; i < coverBytes; ++i)
        {
            const auto byte = static_cast<char>(random.nextInt(256));
            cover.append(&byte, 1);
        }
        cover.append("\xFF\xD9", 2);
        ASSERT_TRUE(dir.file("cover.jpg").replaceWithData(cover.getData(), cover.getSize()));
        encode << "--ti '" << path(dir, "cover.jpg") << "' ";
    }
    encode << "'" << path(dir, "song.wav") << "' '" << path(dir, "song.mp3") << "'";
    ASSERT_EQ(std::system(encode.toRawUTF8()), 0) << "lame missing (scripts/setup installs it)";

    const Written fromWav = masterOf(dir, {path(dir, "song.wav"), "-o", path(dir, "master.wav")});
    const CommandRun run = runCommand({path(dir, "song.mp3"), "-o", path(dir, "master-mp3.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Written fromMp3 = readWav(dir.file("master-mp3.wav"));
    ASSERT_EQ(fromWav.audio.getNumSamples(), frames);
    ASSERT_EQ(fromMp3.audio.getNumSamples(), frames);

    // The shift with the least difference over a 2-s stretch from the middle; an encoder delay
    // kept would show as some 1100 samples.
    constexpr int kMaxShift = 2000;
    const int from = frames / 2 - static_cast<int>(kRate), to = frames / 2 + static_cast<int>(kRate);
    int bestShift = kMaxShift;
    double bestError = 1e300;
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift)
    {
        double error = 0.0;
        for (int i = from; i < to; ++i)
        {
            const double d = fromMp3.audio.getSample(0, i + shift) - fromWav.audio.getSample(0, i);
            error += d * d;
        }
        if (error < bestError)
        {
            bestError = error;
            bestShift = shift;
        }
    }
    EXPECT_EQ(bestShift, 0);
}

INSTANTIATE_TEST_SUITE_P(Tags, MasterFileMp3, ::testing::Values(0, 100000),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return info.param == 0 ? std::string("NoTag") : std::string("CoverArtOf100kB"); });
} // namespace

} // namespace vdr

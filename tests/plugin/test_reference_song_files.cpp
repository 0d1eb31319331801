// Hostile song files loaded as the reference through the processor's own loader thread: each is
// refused as unreadable with the song-file reader's line (the one the command gives for the same
// file), the previous reference stays, and nothing crashes; the other kinds the door reads load. Each case
// runs in a child process (a death test), so that a file that kills the host fails alone and the table goes
// on.

#include "ProcessorProbe.h"
#include "ProcessorRig.h"
#include "SongFileMakers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace vdr
{

namespace
{
constexpr double kProjectRate = 48000.0;

// Runs the case in this (child) process; returns what went wrong, empty when nothing did.
std::string loadAsReference(const songfiles::HostileSongFile& hostile)
{
    // A hang guard: a case that never returns ends the child, and fails.
    std::thread(
        []
        {
            std::this_thread::sleep_for(std::chrono::minutes(2));
            std::fputs("the load hung\n", stderr);
            std::_Exit(3);
        })
        .detach();
    juce::TemporaryFile folder;
    const juce::File dir = folder.getFile();
    if (!dir.createDirectory().wasOk()) return "no folder";
    const juce::File good = dir.getChildFile("good.wav");
    songfiles::save(good, songfiles::encoded("wav", songfiles::music(songfiles::kSeconds, songfiles::kRate),
                                             songfiles::kRate));
    const juce::File file = dir.getChildFile(hostile.fileName);
    const juce::MemoryBlock bytes = hostile.make();
    if (bytes.getSize() == 0) return "the file could not be made (lame missing?)";
    songfiles::save(file, bytes);

    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    const auto loaded = [&]
    {
        waitUntil([&] { return proc.published.refState.load() != static_cast<int32_t>(RefState::loading); });
        return static_cast<RefState>(proc.published.refState.load());
    };
    proc.loadReference(good);
    if (loaded() != RefState::loaded) return "the good song did not load";
    proc.loadReference(file);
    const RefState state = loaded();
    dir.deleteRecursively();
    if (state != RefState::failed) return "the hostile file was not refused";
    if (static_cast<RefFailure>(proc.published.refFailure.load()) != RefFailure::unreadable)
        return "refused, but not as unreadable";
    const juce::String reason = *proc.published.refFailureReason.read();
    const juce::String line = dir.getFullPathName() + "/" + hostile.message;
    if (!reason.contains(line)) return "refused with \"" + reason.toStdString() + "\"";
    if (ProcessorProbe::referenceStore(proc).current().name != "good.wav")
        return "the previous reference is gone";
    return {};
}

class HostileReference : public ::testing::TestWithParam<songfiles::HostileSongFile>
{
};

TEST_P(HostileReference, IsRefusedWithTheSongFileReadersLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = loadAsReference(GetParam());
            std::fputs((fault.empty() ? "ok" : fault + "\n").c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^ok$");
}

class OtherKindReference : public ::testing::TestWithParam<songfiles::OtherKind>
{
};

// m4a, caf, Opus and FLAC in Ogg load as the reference, measured over their whole length.
TEST_P(OtherKindReference, LoadsWithItsMeasures)
{
    const songfiles::OtherKind& kind = GetParam();
    juce::TemporaryFile folder;
    const juce::File dir = folder.getFile();
    ASSERT_TRUE(dir.createDirectory().wasOk());
    const juce::File file = dir.getChildFile(kind.fileName);
    const juce::MemoryBlock bytes = songfiles::otherKind(kind);
    ASSERT_GT(bytes.getSize(), 0u) << "the file could not be made (ffmpeg missing?)";
    songfiles::save(file, bytes);
    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(file);
    waitUntil([&] { return proc.published.refState.load() != static_cast<int32_t>(RefState::loading); });
    EXPECT_EQ(static_cast<RefState>(proc.published.refState.load()), RefState::loaded)
        << *proc.published.refFailureReason.read();
    EXPECT_NEAR(ProcessorProbe::referenceStore(proc).current().measures.secs, songfiles::kSeconds, 0.1);
    EXPECT_TRUE(proc.published.referencePlayable.load());
    dir.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P(Kinds, OtherKindReference, ::testing::ValuesIn(songfiles::otherKinds()),
                         [](const ::testing::TestParamInfo<songfiles::OtherKind>& info)
                         { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Files, HostileReference, ::testing::ValuesIn(songfiles::hostileSongFiles()),
                         [](const ::testing::TestParamInfo<songfiles::HostileSongFile>& info)
                         { return std::string(info.param.name); });
} // namespace

} // namespace vdr

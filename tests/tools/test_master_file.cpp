// The offline command end to end: generated songs written to WAV files, mastered by vdr-master
// through the real processor and its worker, and the written files measured with libebur128.

#include "CommandFixtures.h"

#include "ScopedEnvironment.h"
#include <cmath>

#include <optional>

namespace vdr
{

using namespace commandtest;

struct TargetCase
{
    const char* name;
    testsig::MusicStyle (*style)();
    double target;  // LUFS
    double ceiling; // dBTP
};

class MasterFile : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(MasterFile, WrittenMasterMeetsTheTargetUnderTheCeiling)
{
    const TargetCase& c = GetParam();
    TempDir dir;
    const testsig::StereoSignal song = generated(25.0, c.style());
    writeWav(dir.file("song.wav"), song, kRate);

    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName(),
                    "--target", juce::String(c.target), "--ceiling", juce::String(c.ceiling)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.output.contains("Result loudness")) << run.output;

    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    // The latency is removed: the master is as long as the song.
    ASSERT_EQ(static_cast<std::size_t>(master.audio.getNumSamples()), song.left.size());
    const Loudness l = measure(master);
    EXPECT_NEAR(l.integrated, c.target, 0.1) << run.output;
    EXPECT_LE(l.samplePeakDb, c.ceiling) << run.output;
    // The ceiling holds for true peaks as libebur128 measures them, within 0.05 dB.
    EXPECT_LE(l.truePeakDb, c.ceiling + 0.05) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterFile,
    ::testing::Values(TargetCase{"PunchyAtMinus14", testsig::punchyStyle, -14.0, -1.0},
                      TargetCase{"DenseAtMinus9", testsig::denseStyle, -9.0, -1.0},
                      TargetCase{"HotAtMinus9UnderMinus2", testsig::hotStyle, -9.0, -2.0},
                      TargetCase{"HotAtMinus9", testsig::hotStyle, -9.0, -1.0},
                      TargetCase{"HotAtMinus7", testsig::hotStyle, -7.0, -1.0},
                      TargetCase{"DenseAtMinus7UnderTheTopCeiling", testsig::denseStyle, -7.0, -0.1}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(MasterFileCommand, WithoutAnInputItMastersTheDemoSong)
{
    TempDir dir;
    const CommandRun run = runCommand({"-o", dir.file("demo.wav").getFullPathName()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Written master = readWav(dir.file("demo.wav"));
    ASSERT_GT(master.rate, 0.0);
    ASSERT_GT(master.audio.getNumSamples(), 0);
    EXPECT_NEAR(measure(master).integrated, -14.0, 0.1);
    EXPECT_LE(measure(master).samplePeakDb, -1.0);
}

struct RefusedCase
{
    const char* name;
    double songSeconds; // 0: no song file
    std::vector<const char*> options;
};

class MasterFileRefuses : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(MasterFileRefuses, FailsWithoutWritingAnything)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    juce::StringArray arguments;
    if (c.songSeconds > 0.0)
    {
        writeWav(dir.file("song.wav"), generated(c.songSeconds, testsig::punchyStyle()), kRate);
        arguments.add(dir.file("song.wav").getFullPathName());
    }
    else
    {
        dir.file("song.wav").replaceWithText("not audio");
        arguments.add(dir.file("song.wav").getFullPathName());
    }
    arguments.addArray({"-o", dir.file("master.wav").getFullPathName()});
    for (const char* o : c.options)
        arguments.add(o);
    const CommandRun run = runCommand(arguments);
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_FALSE(dir.file("master.wav").exists());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterFileRefuses,
    ::testing::Values(RefusedCase{"TooShortForMaster", 2.5, {}}, RefusedCase{"NotAnAudioFile", 0.0, {}},
                      RefusedCase{"TargetOutOfRange", 5.0, {"--target", "-3"}},
                      RefusedCase{"MatchWithoutReference", 5.0, {"--match", "50"}},
                      RefusedCase{"UnreadableReference", 5.0, {"--reference", "/nonexistent/ref.wav"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(MasterFileCommand, ReferenceMatchMovesTheWidthTowardTheReference)
{
    TempDir dir;
    writeWav(dir.file("song.wav"), generated(20.0, testsig::punchyStyle()), kRate);
    // References of another song whose side signal is scaled: far narrower and far wider.
    const auto reference = [&](const char* name, float sideScale)
    {
        testsig::MusicStyle style = testsig::punchyStyle();
        style.seed = 5;
        testsig::StereoSignal s = generated(12.0, style);
        for (std::size_t i = 0; i < s.left.size(); ++i)
        {
            const float mid = 0.5f * (s.left[i] + s.right[i]);
            const float side = 0.5f * (s.left[i] - s.right[i]) * sideScale;
            s.left[i] = mid + side;
            s.right[i] = mid - side;
        }
        writeWav(dir.file(name), s, kRate);
        return songMeasures(readWav(dir.file(name))).width;
    };
    const double narrowWidth = reference("narrow.wav", 0.4f);
    const double wideWidth = reference("wide.wav", 3.0f);

    // No width when the run failed or wrote no master: the caller stops there.
    const auto masteredWidth = [&](const char* referenceName) -> std::optional<double>
    {
        dir.file("master.wav").deleteFile();
        juce::StringArray arguments{dir.file("song.wav").getFullPathName(), "-o",
                                    dir.file("master.wav").getFullPathName()};
        if (referenceName != nullptr)
            arguments.addArray({"--reference", dir.file(referenceName).getFullPathName(), "--match", "100"});
        const CommandRun run = runCommand(arguments);
        if (run.exitCode != 0)
        {
            ADD_FAILURE() << "exit " << run.exitCode << ": " << run.output;
            return std::nullopt;
        }
        const Written master = readWav(dir.file("master.wav"));
        if (master.rate != kRate)
        {
            ADD_FAILURE() << "no master written: " << run.output;
            return std::nullopt;
        }
        EXPECT_NEAR(measure(master).integrated, -14.0, 0.1) << run.output;
        return songMeasures(master).width;
    };
    const std::optional<double> own = masteredWidth(nullptr);
    ASSERT_TRUE(own);
    ASSERT_GT(narrowWidth, 1.0); // narrower references are not matched at all
    ASSERT_LT(narrowWidth, *own);
    ASSERT_GT(wideWidth, *own);
    const std::optional<double> towardNarrow = masteredWidth("narrow.wav");
    ASSERT_TRUE(towardNarrow);
    EXPECT_LT(*towardNarrow, *own - 1.0);
    const std::optional<double> towardWide = masteredWidth("wide.wav");
    ASSERT_TRUE(towardWide);
    EXPECT_GT(*towardWide, *own + 1.0);
}

// The result reaches the audio thread by try-lock; a block that finds the mutex busy leaves it
// pending. Here the first try-locks of the command all find it busy, as they may under load while
// the worker is still inside the mutex, and the master is written all the same.
TEST(MasterFileCommand, ABusyHandOverIsRetriedUntilTheResultIsIn)
{
    TempDir dir;
    const testsig::StereoSignal song = generated(8.0, testsig::punchyStyle());
    writeWav(dir.file("song.wav"), song, kRate);
    testenv::ScopedEnvironment environment;
    environment.set("LD_PRELOAD", VDR_BUSY_TRYLOCK_LIBRARY);
    environment.set("VDR_TEST_BUSY_TRYLOCKS", "50");
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName()});
    environment.restore();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    ASSERT_EQ(static_cast<std::size_t>(master.audio.getNumSamples()), song.left.size());
    EXPECT_NEAR(measure(master).integrated, -14.0, 0.1) << run.output;
}

// With --sample-peak the chain holds the ceiling for sample peaks (the output stage's
// sample-peak form), and the command masters once whatever the true peak.
TEST(MasterFileCommand, SamplePeakHoldsTheCeilingForSamplePeaks)
{
    TempDir dir;
    writeWav(dir.file("song.wav"), generated(12.0, testsig::hotStyle()), kRate);
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName(),
                    "--target", "-9", "--sample-peak"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.output.contains("mastering again")) << run.output;
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    const Loudness l = measure(master);
    EXPECT_NEAR(l.integrated, -9.0, 0.1) << run.output;
    EXPECT_LE(l.samplePeakDb, -1.0) << run.output;
}

// A ceiling the chain cannot hold even at the setting's floor: the master is written, the command
// says so and ends with its own exit status.
TEST(MasterFileCommand, ACeilingNotHeldAtTheFloorIsWrittenAndSaid)
{
    TempDir dir;
    writeWav(dir.file("song.wav"), generated(12.0, testsig::punchyStyle()), kRate);
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName(),
                    "--target", "-6", "--ceiling", "-3"});
    ASSERT_EQ(run.exitCode, 3) << run.output;
    EXPECT_TRUE(run.output.contains(
        "stays above the ceiling of -3.0 dBTP even with the ceiling setting at -3.0 dBTP"))
        << run.output;
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    const Loudness l = measure(master);
    EXPECT_GT(l.truePeakDb, -3.0);
    // Once a raise of the output gain buys next to no loudness the solve stops: the limiter is not
    // driven tens of dB deeper for the last tenths of a LU (it went to 54 dB here).
    const double limiting =
        run.output.fromFirstOccurrenceOf("Limiter gain reduction: ", false, false).getDoubleValue();
    EXPECT_GT(limiting, 0.0) << run.output;
    EXPECT_LT(limiting, 36.0) << run.output;
    // The line names every promise the file misses: its loudness too, when it is off the target.
    if (std::abs(l.integrated + 6.0) > 0.05)
    {
        EXPECT_TRUE(run.output.contains("dBTP, and its loudness of ")) << run.output;
        EXPECT_TRUE(run.output.contains(" LUFS misses the target of -6.0 LUFS by more than 0.05 LU"))
            << run.output;
    }
}

} // namespace vdr

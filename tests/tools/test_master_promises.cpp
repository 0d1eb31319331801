// The command's two promises on the written file, as libebur128 measures it: the loudness within
// 0.05 LU of the target and the true peak under the ceiling, or the file written and the broken
// promise said with its own exit status. Songs that mislead a master (silence at the edges, a DC
// offset, a constant level) are written as files and mastered by the real command.

#include "CommandFixtures.h"
#include "Maths.h"
#include "ReconstructionPeak.h"
#include "Signals.h"

#include <cmath>
#include <functional>
#include <vector>

namespace vdr
{

using namespace commandtest;

namespace
{
// Silence padded around a song.
testsig::StereoSignal padded(const testsig::StereoSignal& song, double silenceSeconds)
{
    const std::size_t pad = static_cast<std::size_t>(silenceSeconds * kRate);
    testsig::StereoSignal s;
    s.left.assign(pad, 0.0f);
    s.left.insert(s.left.end(), song.left.begin(), song.left.end());
    s.left.insert(s.left.end(), pad, 0.0f);
    s.right.assign(pad, 0.0f);
    s.right.insert(s.right.end(), song.right.begin(), song.right.end());
    s.right.insert(s.right.end(), pad, 0.0f);
    return s;
}

// x * gain + offset on both channels.
testsig::StereoSignal shifted(testsig::StereoSignal s, float gain, float offset)
{
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] = s.left[i] * gain + offset;
        s.right[i] = s.right[i] * gain + offset;
    }
    return s;
}

double mean(const juce::AudioBuffer<float>& audio, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        sum += audio.getSample(channel, i);
    return sum / audio.getNumSamples();
}
} // namespace

struct HeldCase
{
    const char* name;
    std::function<testsig::StereoSignal()> song;
    double target;    // LUFS
    const char* says; // a line the command prints, or nullptr
};

class MasterFilePromises : public ::testing::TestWithParam<HeldCase>
{
};

TEST_P(MasterFilePromises, LoudnessAndCeilingHoldOnTheWrittenFile)
{
    const HeldCase& c = GetParam();
    TempDir dir;
    const testsig::StereoSignal song = c.song();
    writeWav(dir.file("song.wav"), song, kRate);
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName(),
                    "--target", juce::String(c.target), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    if (c.says != nullptr)
    {
        EXPECT_TRUE(run.output.contains(c.says)) << run.output;
    }
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    const Loudness l = measure(master);
    EXPECT_LE(std::abs(l.integrated - c.target), 0.05) << run.output;
    EXPECT_LE(l.truePeakDb, -1.0 + 0.005) << run.output;
    // The master never carries more DC than the song had (the file holds it to a 24-bit step).
    const juce::AudioBuffer<float> input = toBuffer(song);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LT(std::abs(mean(master.audio, ch)), 0.01) << "channel " << ch << "\n" << run.output;
        EXPECT_LE(std::abs(mean(master.audio, ch)), std::abs(mean(input, ch)) + 1e-6)
            << "channel " << ch << "\n"
            << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MasterFilePromises,
    ::testing::Values(
        // The recording keeps the sounding stretches only; the file's edges count in its loudness.
        HeldCase{"SilenceAtBothEnds", [] { return padded(generated(10.0, testsig::punchyStyle()), 5.0); },
                 -14.0, nullptr},
        HeldCase{"MusicOnADcOffset",
                 [] { return shifted(generated(12.0, testsig::punchyStyle()), 0.5f, 0.4f); }, -14.0,
                 "DC offset removed before mastering"},
        // Offsets under a tenth of full scale: the output gain would multiply them into the master.
        HeldCase{"QuietMusicOnAnOffsetJustUnderATenth",
                 [] { return shifted(generated(12.0, testsig::punchyStyle()), 0.01f, 0.099f); }, -14.0,
                 "DC offset removed before mastering"},
        HeldCase{"MusicOnASmallOffset",
                 [] { return shifted(generated(12.0, testsig::punchyStyle()), 0.3f, 0.05f); }, -14.0,
                 "DC offset removed before mastering"}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

struct PassesCase
{
    const char* name;
    testsig::MusicStyle (*style)();
    double target;  // LUFS
    double ceiling; // dBTP
};

class MasterFilePasses : public ::testing::TestWithParam<PassesCase>
{
};

// The output stage holds true peaks closely enough that the master keeps the ceiling by
// libebur128's 4x and by an 8x reconstruction in at most two passes (on real songs most in one;
// these generated songs are harsher than most).
TEST_P(MasterFilePasses, HoldsTheCeilingAtEightPointsPerSampleInTwoPasses)
{
    const PassesCase& c = GetParam();
    TempDir dir;
    writeWav(dir.file("song.wav"), generated(12.0, c.style()), kRate);
    const CommandRun run = runCommand(
        {dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName(), "--target",
         juce::String(c.target), "--ceiling", juce::String(c.ceiling), "--quiet", "--stats"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const int passes = run.output.fromFirstOccurrenceOf("Passes: ", false, false).getIntValue();
    EXPECT_GE(passes, 1) << run.output;
    EXPECT_LE(passes, 2) << run.output;
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    EXPECT_LE(measure(master).truePeakDb, c.ceiling + 0.005) << run.output;
    std::vector<float> frames;
    for (int i = 0; i < master.audio.getNumSamples(); ++i)
    {
        frames.push_back(master.audio.getSample(0, i));
        frames.push_back(master.audio.getSample(1, i));
    }
    vdrmaster::ReconstructionPeak eightTimes;
    eightTimes.add(frames.data(), frames.size() / 2);
    EXPECT_LE(eightTimes.peakDb(), c.ceiling + 0.005) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, MasterFilePasses,
                         ::testing::Values(PassesCase{"PunchyAtMinus9", testsig::punchyStyle, -9.0, -1.0},
                                           PassesCase{"PunchyAtMinus6", testsig::punchyStyle, -6.0, -1.0},
                                           // Deep in the limiter at its first window: stops short.
                                           PassesCase{"BrightAtMinus6", testsig::brightStyle, -6.0, -1.0}),
                         [](const ::testing::TestParamInfo<PassesCase>& info)
                         { return std::string(info.param.name); });

// The command's own true-peak reading on tones in the top octave, at any phase: within 0.01 dB
// of the tone's amplitude and of a long reconstruction at 64 points per sample.
TEST(MasterFileCommand, TheReconstructionReadsTopOctaveTonesAtTheirPeak)
{
    constexpr int kFrames = 3000;
    constexpr double kAmplitude = 0.7;
    const testsig::LongSincPeak longSinc;
    const auto toDb = [](double v) { return 20.0 * std::log10(v); };
    for (const double f : {0.40, 0.41, 0.42, 0.43, 0.44, 0.45})
        for (const double phase : {0.0, 0.3, 0.7, 1.1, 1.9, 2.6})
        {
            // Faded in and out over 300 samples: a cut tone's edges would ring above it.
            std::vector<double> x = testsig::sine(f * kRate, kRate, kFrames, kAmplitude, phase);
            for (int i = 0; i < 300; ++i)
            {
                const double fade = 0.5 - 0.5 * std::cos(kPi * i / 300.0);
                x[static_cast<std::size_t>(i)] *= fade;
                x[static_cast<std::size_t>(kFrames - 1 - i)] *= fade;
            }
            x.insert(x.begin(), 100, 0.0);
            x.insert(x.end(), 100, 0.0);
            std::vector<float> frames;
            for (const double v : x)
            {
                frames.push_back(static_cast<float>(v));
                frames.push_back(static_cast<float>(-0.5 * v));
            }
            vdrmaster::ReconstructionPeak eightTimes;
            eightTimes.add(frames.data(), x.size());
            const double reference = toDb(longSinc.over(x, 64, x.size() - 64));
            EXPECT_NEAR(eightTimes.peakDb(), toDb(kAmplitude), 0.01) << f << " fs, phase " << phase;
            EXPECT_NEAR(eightTimes.peakDb(), reference, 0.01) << f << " fs, phase " << phase;
        }
}

// A constant level is a DC offset and nothing else: silent once that is removed.
TEST(MasterFileCommand, AConstantLevelIsRefusedAsTooQuiet)
{
    TempDir dir;
    testsig::StereoSignal constant;
    constant.left.assign(static_cast<std::size_t>(8.0 * kRate), 0.4f);
    constant.right = constant.left;
    writeWav(dir.file("song.wav"), constant, kRate);
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.contains("too quiet to master")) << run.output;
    EXPECT_FALSE(dir.file("master.wav").exists());
}

// The level check counts the song the processor is given: an offset that hides clicks of the
// other sign below +12 dBFS does not let them through once it is removed.
TEST(MasterFileCommand, ALevelBeyondTheRecordingOnceTheOffsetIsRemovedIsRefused)
{
    TempDir dir;
    testsig::StereoSignal clicks;
    clicks.left.assign(static_cast<std::size_t>(8.0 * kRate), 3.9f);
    for (std::size_t i = 1000; i < clicks.left.size(); i += 24000)
        clicks.left[i] = -3.9f;
    clicks.right = clicks.left;
    writeWav(dir.file("song.wav"), toBuffer(clicks), kRate, 32);
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(
        run.output.contains("is removed, the song peaks at 17.8 dBFS, above the 12.0 dBFS the recording "
                            "holds"))
        << run.output;
    EXPECT_FALSE(dir.file("master.wav").exists());
}

// ... and a song that is beyond +12 dBFS only through its offset is mastered: once the offset is
// off, what the processor is given fits the recording.
TEST(MasterFileCommand, ALevelBeyondTheRecordingOnlyThroughItsOffsetIsMastered)
{
    TempDir dir;
    testsig::StereoSignal song = generated(8.0, testsig::denseStyle());
    for (std::vector<float>* channel : {&song.left, &song.right})
        for (float& x : *channel)
            x = 0.5f * x + 4.0f; // music under 0.5 on an offset of 4: peaks over 4.0 as read
    writeWav(dir.file("song.wav"), toBuffer(song), kRate, 32);
    const CommandRun run =
        runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName()});
    EXPECT_NE(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.output.contains("DC offset removed before mastering")) << run.output;
    EXPECT_TRUE(dir.file("master.wav").existsAsFile()) << run.output;
}

// At the lowest target the setting has no room to move against a master that lands louder: the
// master is written, the command says so and ends with its own exit status.
TEST(MasterFileCommand, ALoudnessNotHeldAtTheSettingsEndIsWrittenAndSaid)
{
    TempDir dir;
    writeWav(dir.file("song.wav"), padded(generated(10.0, testsig::punchyStyle()), 5.0), kRate);
    const CommandRun run = runCommand({dir.file("song.wav").getFullPathName(), "-o",
                                       dir.file("master.wav").getFullPathName(), "--target", "-24"});
    ASSERT_EQ(run.exitCode, 4) << run.output;
    EXPECT_TRUE(run.output.contains("misses the target of -24.0 LUFS by more than 0.05 LU even with the "
                                    "target setting at -24.0 LUFS; the file was written all the same"))
        << run.output;
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    EXPECT_GT(std::abs(measure(master).integrated + 24.0), 0.05);
}

} // namespace vdr

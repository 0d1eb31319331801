// The offline command end to end: generated songs written to WAV files, mastered by vdr-master
// through the real processor and its worker, and the written files measured with libebur128.

#include "MusicLike.h"
#include "ScopedEnvironment.h"
#include "SongAnalyzer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace
{
constexpr double kRate = 48000.0;
// A hang guard, not a bound: the output is read to its end first, which is when the command exits.
constexpr int kCommandTimeoutMs = 600000;

class TempDir
{
public:
    TempDir() : dir(juce::File::createTempFile("vdr-master-test")) { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File file(const char* name) const { return dir.getChildFile(name); }

private:
    juce::File dir;
};

void writeWav(const juce::File& file, const testsig::StereoSignal& s, double rate)
{
    juce::AudioBuffer<float> audio(2, static_cast<int>(s.left.size()));
    audio.copyFrom(0, 0, s.left.data(), audio.getNumSamples());
    audio.copyFrom(1, 0, s.right.data(), audio.getNumSamples());
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

struct Written
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
};

// An unreadable or missing file gives no audio and a rate of 0.
Written readWav(const juce::File& file)
{
    Written w;
    std::unique_ptr<juce::FileInputStream> stream = file.createInputStream();
    if (stream == nullptr) return w;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr) return w;
    w.rate = reader->sampleRate;
    w.audio.setSize(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&w.audio, 0, w.audio.getNumSamples(), 0, true, true);
    return w;
}

struct Loudness
{
    double integrated = -200.0;  // LUFS
    double samplePeakDb = -200.0;
};

Loudness measure(const Written& w)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(w.rate), EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    const int n = w.audio.getNumSamples();
    std::vector<float> interleaved(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        interleaved[2 * static_cast<std::size_t>(i)] = w.audio.getSample(0, i);
        interleaved[2 * static_cast<std::size_t>(i) + 1] = w.audio.getSample(1, i);
    }
    ebur128_add_frames_float(st, interleaved.data(), static_cast<std::size_t>(n));
    Loudness l;
    ebur128_loudness_global(st, &l.integrated);
    double peak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        double p = 0.0;
        ebur128_sample_peak(st, ch, &p);
        peak = std::max(peak, p);
    }
    l.samplePeakDb = 20.0 * std::log10(std::max(peak, 1e-30));
    ebur128_destroy(&st);
    return l;
}

SongMeasures songMeasures(const Written& w)
{
    SongAnalyzer analyzer(w.rate, true);
    analyzer.process(w.audio.getReadPointer(0), w.audio.getReadPointer(1), w.audio.getNumSamples());
    return analyzer.report();
}

struct CommandRun
{
    int exitCode = -1;
    juce::String output;
};

CommandRun runCommand(const juce::StringArray& arguments)
{
    juce::StringArray command;
    command.add(VDR_MASTER_COMMAND);
    command.addArray(arguments);
    juce::ChildProcess process;
    CommandRun r;
    if (!process.start(command)) return r;
    r.output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish(kCommandTimeoutMs)) return r;
    r.exitCode = static_cast<int>(process.getExitCode());
    return r;
}

testsig::StereoSignal generated(double seconds, testsig::MusicStyle style)
{
    return testsig::musicLike(seconds, kRate, style);
}
} // namespace

struct TargetCase
{
    const char* name;
    testsig::MusicStyle (*style)();
    double target;   // LUFS
    double ceiling;  // dBTP
};

class MasterFile : public ::testing::TestWithParam<TargetCase> {};

TEST_P(MasterFile, WrittenMasterMeetsTheTargetUnderTheCeiling)
{
    const TargetCase& c = GetParam();
    TempDir dir;
    const testsig::StereoSignal song = generated(25.0, c.style());
    writeWav(dir.file("song.wav"), song, kRate);

    const CommandRun run = runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName(),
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
}

INSTANTIATE_TEST_SUITE_P(Cases, MasterFile,
                         ::testing::Values(TargetCase{"PunchyAtMinus14", testsig::punchyStyle, -14.0, -1.0},
                                           TargetCase{"DenseAtMinus9", testsig::denseStyle, -9.0, -1.0},
                                           TargetCase{"HotAtMinus9UnderMinus2", testsig::hotStyle, -9.0, -2.0}),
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
    double songSeconds;  // 0: no song file
    std::vector<const char*> options;
};

class MasterFileRefuses : public ::testing::TestWithParam<RefusedCase> {};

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
    for (const char* o : c.options) arguments.add(o);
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
    const auto reference = [&](const char* name, float sideScale) {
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
    const auto masteredWidth = [&](const char* referenceName) -> std::optional<double> {
        dir.file("master.wav").deleteFile();
        juce::StringArray arguments{dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName()};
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
    ASSERT_GT(narrowWidth, 1.0);  // narrower references are not matched at all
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
    const CommandRun run = runCommand({dir.file("song.wav").getFullPathName(), "-o", dir.file("master.wav").getFullPathName()});
    environment.restore();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Written master = readWav(dir.file("master.wav"));
    ASSERT_EQ(master.rate, kRate);
    ASSERT_EQ(static_cast<std::size_t>(master.audio.getNumSamples()), song.left.size());
    EXPECT_NEAR(measure(master).integrated, -14.0, 0.1) << run.output;
}

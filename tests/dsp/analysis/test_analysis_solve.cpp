// The render and output-gain solve: convergence on music-like material checked by an independent
// meter on the chain the audio thread will run, the secant step and the older stage's passes.

#include "Analysis.h"
#include "Common.h"
#include "MasterChain.h"
#include "MusicLike.h"
#include "RecordingFill.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;

struct IndependentMeasure
{
    double lufs;
    double samplePeak; // linear
};

// The recording through a fresh chain configured from the result, as the audio thread runs it,
// followed by the chain latency in silence so that the tail comes out; measured by libebur128.
IndependentMeasure renderAsLive(const SongRecording& recording, const MasterParams& params,
                                const Tuning& tuning = Tuning{})
{
    MasterChain chain;
    chain.prepare(recording.sampleRate(), tuning);
    chain.setParams(params, true);
    ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(recording.sampleRate()),
                                        EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    const uint64_t frames = recording.frameCount();
    const uint64_t total = frames + static_cast<uint64_t>(chain.latency());
    constexpr int kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock), interleaved(2 * kBlock);
    for (uint64_t start = 0; start < total; start += kBlock)
    {
        const int n = static_cast<int>(std::min<uint64_t>(kBlock, total - start));
        const int recorded = start < frames ? static_cast<int>(std::min<uint64_t>(n, frames - start)) : 0;
        if (recorded > 0) recording.readFrames(start, recorded, left.data(), right.data());
        std::fill(left.begin() + recorded, left.end(), 0.0f);
        std::fill(right.begin() + recorded, right.end(), 0.0f);
        chain.process(left.data(), right.data(), n);
        for (int i = 0; i < n; ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        ebur128_add_frames_float(meter, interleaved.data(), static_cast<std::size_t>(n));
    }
    IndependentMeasure m{};
    ebur128_loudness_global(meter, &m.lufs);
    double peakL = 0.0, peakR = 0.0;
    ebur128_sample_peak(meter, 0, &peakL);
    ebur128_sample_peak(meter, 1, &peakR);
    m.samplePeak = std::max(peakL, peakR);
    ebur128_destroy(&meter);
    return m;
}

struct ConvergenceCase
{
    const char* style;
    double target;
};

testsig::MusicStyle styleNamed(const std::string& name)
{
    if (name == "punchy") return testsig::punchyStyle();
    if (name == "dense") return testsig::denseStyle();
    return testsig::hotStyle();
}

class Convergence : public ::testing::TestWithParam<ConvergenceCase>
{
};

TEST_P(Convergence, ReachesTheTargetUnderTheCeiling)
{
    const ConvergenceCase c = GetParam();
    const testsig::StereoSignal song = testsig::musicLike(12.0, kFs, styleNamed(c.style));
    SongRecording recording;
    testrec::fillRecording(recording, kFs, song.left, song.right);
    MasterSettings settings;
    settings.target = c.target;
    settings.ceiling = -1.0;
    int renders = 0;
    const MasterResult r = analyseSong(recording, settings, nullptr,
                                       [&](double p)
                                       {
                                           if (p >= 0.7 && p < 1.0) ++renders;
                                       });
    ASSERT_TRUE(r.valid);
    --renders; // the first 0.7 reports the render, the others the solve renders
    EXPECT_GE(renders, 1);
    EXPECT_LE(renders, 7);
    EXPECT_TRUE(std::isfinite(r.params.outGain));
    EXPECT_TRUE(r.OUTM.valid);
    if (c.target >= -9.0)
    {
        EXPECT_FALSE(r.tooLoud); // these mixes have the room for it
    }

    const IndependentMeasure live = renderAsLive(recording, r.params);
    if (!r.tooLoud)
    {
        EXPECT_LT(std::fabs(r.outLufs - c.target), 0.03) << "after " << renders << " renders";
        EXPECT_NEAR(live.lufs, c.target, 0.1);
    }
    EXPECT_LE(live.samplePeak, dbToGain(settings.ceiling) * (1.0 + 1e-6));
}

INSTANTIATE_TEST_SUITE_P(MusicLike, Convergence,
                         ::testing::Values(ConvergenceCase{"punchy", -14.0}, ConvergenceCase{"punchy", -9.0},
                                           ConvergenceCase{"punchy", -6.0}, ConvergenceCase{"dense", -14.0},
                                           ConvergenceCase{"dense", -9.0}, ConvergenceCase{"dense", -6.0},
                                           ConvergenceCase{"hot", -14.0}, ConvergenceCase{"hot", -9.0},
                                           ConvergenceCase{"hot", -6.0}),
                         [](const ::testing::TestParamInfo<ConvergenceCase>& info) {
                             return std::string(info.param.style) + "_" +
                                    std::to_string(static_cast<int>(-info.param.target));
                         });

struct SecantCase
{
    double gain, outLufs, target;
    bool hasPrevious;
    double previousGain, previousLufs;
    double expected;
};

TEST(OutputGainSolve, SecantStepWithItsLimits)
{
    const SecantCase cases[] = {
        {5.0, -15.0, -14.0, false, 0.0, 0.0, 6.0},     // first step: slope 1
        {5.0, -15.0, -14.0, true, 4.0, -15.5, 7.0},    // slope 0.5
        {5.0, -14.5, -14.0, true, 4.0, -14.51, 11.25}, // slope 0.01 -> 0.08: 5 + 0.5 / 0.08
        {5.0, -25.0, -14.0, true, 4.0, -25.01, 17.0},  // the same slope, capped at 12 dB up
        {5.0, -10.0, -14.0, true, 6.0, -9.99, -45.0},  // slope 0.01 going down: unlimited, 5 - 4 / 0.08
        {5.0, -15.0, -14.0, true, 4.0, -17.0, 6.0},    // slope 2 -> 1
        {5.0, -15.0, -14.0, true, 5.0005, -15.5, 6.0}, // gains within 0.001: slope 1
        {5.0, -15.0, -14.0, true, 4.0, -14.5, 17.0},   // louder at the lower gain: slope -0.5 -> 0.08, capped
    };
    for (const SecantCase& c : cases)
    {
        EXPECT_NEAR(
            nextOutputGain(c.gain, c.outLufs, c.target, c.hasPrevious, c.previousGain, c.previousLufs),
            c.expected, 1e-9)
            << c.previousGain << " " << c.previousLufs;
    }
}

TEST(OldOutputStage, ClipperOffThenBackOnOnce)
{
    OldStageState s;
    s.clip = true;
    s.drive = 7.0;
    s.autoDrive = false;
    EXPECT_TRUE(oldStageNextPass(s, 2.0, 7.0)); // limGr 2 > 1.5: clipper off
    EXPECT_FALSE(s.clip);
    EXPECT_TRUE(oldStageNextPass(s, 3.5, 7.0)); // off and still > 3 dB at full density: back on
    EXPECT_TRUE(s.clip);
    EXPECT_TRUE(s.clipSwitchedBackOn);
    EXPECT_FALSE(oldStageNextPass(s, 3.5, 7.0)); // only once
    EXPECT_TRUE(s.clip);
}

TEST(OldOutputStage, SmallReductionFinishes)
{
    OldStageState s;
    s.clip = true;
    s.drive = 7.0;
    EXPECT_FALSE(oldStageNextPass(s, 1.5, 7.0));
    EXPECT_TRUE(s.clip);
    s.clip = false;
    EXPECT_FALSE(oldStageNextPass(s, 3.0, 7.0)); // not above 3 dB, no auto drive
    EXPECT_FALSE(s.clip);
}

TEST(OldOutputStage, DriveStepsUpToTheDensity)
{
    OldStageState s;
    s.clip = false;
    s.clipSwitchedBackOn = true;
    s.drive = 2.0;
    s.autoDrive = true;
    EXPECT_TRUE(oldStageNextPass(s, 2.0, 7.0)); // step max(1, 1.5 x 0.5) = 1
    EXPECT_DOUBLE_EQ(s.drive, 3.0);
    EXPECT_TRUE(s.autoDrive);
    EXPECT_TRUE(oldStageNextPass(s, 4.5, 7.0)); // step 4.5 reaches the density
    EXPECT_EQ(s.drive, 7.0);
    EXPECT_FALSE(s.autoDrive);
    EXPECT_FALSE(oldStageNextPass(s, 4.5, 7.0));

    OldStageState near;
    near.clip = false;
    near.drive = 6.0;
    near.autoDrive = true;
    EXPECT_TRUE(oldStageNextPass(near, 3.5, 7.0)); // clipper off, > 3 dB, drive under the density: drive step
    EXPECT_FALSE(near.clip);
    EXPECT_EQ(near.drive, 7.0); // 6 + 3 capped, within 0.05 of the density
    EXPECT_FALSE(near.autoDrive);
}

// The analysis and the live chain both run the older output stage.
class OlderOutputStage : public ::testing::Test
{
  protected:
    static Tuning older()
    {
        Tuning t;
        t.oldOut = true;
        return t;
    }
};

TEST_F(OlderOutputStage, KeepsTheDriveAndConverges)
{
    const testsig::StereoSignal song = testsig::musicLike(10.0, kFs, testsig::punchyStyle());
    SongRecording recording;
    testrec::fillRecording(recording, kFs, song.left, song.right);
    MasterSettings settings;
    settings.target = -10.0;
    settings.density = 4.0;
    int reports = 0;
    const MasterResult r = analyseSong(recording, settings, older(), nullptr, [&](double) { ++reports; });
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.params.lvl, 100.0); // no pre-compressor
    EXPECT_FALSE(r.params.asub);
    if (r.outcome.mD > 0.05)
    {
        EXPECT_NEAR(r.params.thr, r.pkRef - r.outcome.mD, 1e-12);
        EXPECT_GE(r.dynLoss, 0.0);
    }
    else
    {
        EXPECT_EQ(r.params.thr, 100.0);
    }
    EXPECT_LE(reports, 4 + 8 * 8 + 1); // eight passes of one render and seven solve renders at most
    EXPECT_FALSE(r.tooLoud);
    EXPECT_LT(std::fabs(r.outLufs - settings.target), 0.03);
    const IndependentMeasure live = renderAsLive(recording, r.params, older());
    EXPECT_NEAR(live.lufs, settings.target, 0.1);
    EXPECT_LE(live.samplePeak, dbToGain(settings.ceiling) * (1.0 + 1e-6));
}
TEST_F(OlderOutputStage, StopsRaisingTheGainWhenTheLimiterTakesItAll)
{
    // -6 LUFS is out of these mixes' reach under a -1 dB ceiling: 12-dB raises bought nothing
    // and the solve went on to about +80 dB of output gain and 70 dB of limiting.
    for (const char* style : {"punchy", "hot"})
    {
        SCOPED_TRACE(style);
        const testsig::StereoSignal song = testsig::musicLike(12.0, kFs, styleNamed(style));
        SongRecording recording;
        testrec::fillRecording(recording, kFs, song.left, song.right);
        MasterSettings settings;
        settings.target = -6.0;
        const MasterResult r = analyseSong(recording, settings, older(), nullptr, {});
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.tooLoud);
        EXPECT_LT(r.params.outGain, 40.0);
        EXPECT_LT(r.limGr, 30.0);
        // The kept render's values are those of the settings kept with it.
        const IndependentMeasure live = renderAsLive(recording, r.params, older());
        EXPECT_NEAR(live.lufs, r.outLufs, 0.1);
        EXPECT_LE(live.samplePeak, dbToGain(settings.ceiling) * (1.0 + 1e-6));
    }
}

TEST(OutputGainSolve, ARaiseThatBuysTooLittleLoudnessEndsTheSolve)
{
    struct Case
    {
        double gain, outLufs, previousGain, previousLufs;
        bool stalls;
    };
    const Case cases[] = {
        {43.0, -8.44, 31.0, -8.26, true},     // 12 dB up, quieter
        {29.99, -9.316, 27.3, -9.321, true},  // 2.7 dB up, 0.005 LU louder
        {31.0, -8.26, 19.0, -9.18, true},     // 12 dB more limiting for 0.92 LU
        {31.0, -8.0, 19.0, -9.18, false},     // 12 dB up for 1.18 LU: slow, but it buys loudness
        {20.0, -9.0, 19.0, -9.1, false},      // 1 dB up for 0.1 LU
        {14.0, -14.05, 12.0, -14.1, true},    // 2 dB up for 0.05 LU
        {12.1, -14.08, 12.0, -14.1, false},   // a small raise buying 0.2 LU per dB
        {12.2, -14.08, 12.0, -14.1, false},   // 0.1 LU per dB
        {12.5, -14.08, 12.0, -14.1, true},    // 0.04 LU per dB and under the tolerance
        {12.9, -14.05, 12.0, -14.1, false},   // a small raise over the tolerance: near the target, noisy
        {11.0, -14.5, 12.0, -14.1, false},    // a step down never stalls
        {12.0005, -14.1, 12.0, -14.1, false}, // no raise to speak of
    };
    for (const Case& c : cases)
        EXPECT_EQ(raiseBoughtTooLittle(c.gain, c.outLufs, c.previousGain, c.previousLufs), c.stalls)
            << c.previousGain << " -> " << c.gain;
}
} // namespace

} // namespace vdr

// renderAndAnalyse: the threshold from the drive, the single output-gain step, the latency block
// left out of the measures, and the passages that cannot be rendered.

#include "RenderAndAnalyse.h"

#include "MusicLike.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;

// Settings whose pre-stage leaves the signal as it is: no tone, no EQ, width 1.
MasterParams neutralParams()
{
    MasterParams p;
    p.tone = 0.0;
    return p;
}
} // namespace

TEST(RenderAndAnalyse, DriveAtOrBelowFiveHundredthsLeavesTheLimiterOff)
{
    const testsig::StereoSignal song = testsig::musicLike(2.0, kFs, testsig::punchyStyle());
    MasterParams p = neutralParams();
    p.thr = -3.0;
    renderAndAnalyse(song.left, song.right, kFs, p, 0.05, -14.0);
    EXPECT_EQ(p.thr, 100.0);
}

TEST(RenderAndAnalyse, ThresholdSitsTheDriveUnderThePeakReference)
{
    // A steady sine: every 10-ms window peaks at its amplitude (as a float), so the 99.9th
    // percentile is that amplitude.
    const std::vector<float> sine = testsig::toFloat(testsig::sine(1000.0, kFs, 96000, 0.5));
    MasterParams p = neutralParams();
    renderAndAnalyse(sine, sine, kFs, p, 0.06, -14.0);
    EXPECT_NEAR(p.thr, 20.0 * std::log10(0.5) - 0.06, 1e-4);
    MasterParams q = neutralParams();
    renderAndAnalyse(sine, sine, kFs, q, 6.0, -14.0);
    EXPECT_NEAR(q.thr - p.thr, -6.0 + 0.06, 1e-12);
}

TEST(RenderAndAnalyse, PassageUnderTheGateIsNotRenderedAtAMadeUpGain)
{
    // 10-ms peaks all under 1e-6: no peak reference; loudness far under -70 LUFS.
    const std::vector<float> faint = testsig::toFloat(testsig::whiteNoise(96000, 5e-7, 3));
    MasterParams p = neutralParams();
    const SongMeasures m = renderAndAnalyse(faint, faint, kFs, p, 2.0, -14.0);
    EXPECT_EQ(p.thr, -600.0 - 2.0);
    EXPECT_EQ(p.outGain, 0.0); // not -14 + 200
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.lufs, -200.0);

    const std::vector<float> silence(96000, 0.0f);
    MasterParams q = neutralParams();
    EXPECT_FALSE(renderAndAnalyse(silence, silence, kFs, q, 0.0, -14.0).valid);
    EXPECT_EQ(q.thr, 100.0);
    EXPECT_EQ(q.outGain, 0.0);
}

TEST(RenderAndAnalyse, EmptyPassage)
{
    const std::vector<float> none;
    MasterParams p = neutralParams();
    const SongMeasures m = renderAndAnalyse(none, none, kFs, p, 1.0, -14.0);
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.secs, 0.0);
    EXPECT_EQ(p.thr, -601.0);
    EXPECT_EQ(p.outGain, 0.0);
}

TEST(RenderAndAnalyse, ShortPassageIsRenderedButNotMeasured)
{
    const testsig::StereoSignal song = testsig::musicLike(4095.0 / kFs, kFs, testsig::denseStyle());
    ASSERT_EQ(song.left.size(), 4095u);
    MasterParams p = neutralParams();
    const SongMeasures m = renderAndAnalyse(song.left, song.right, kFs, p, 0.0, -14.0);
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.secs, 0.0);
    EXPECT_EQ(p.outGain, 0.0); // 85 ms hold no 400-ms gating block: no loudness to take a gain from
}

TEST(RenderAndAnalyse, MeasuresEverythingButTheFirstBlockAtTheTarget)
{
    const testsig::StereoSignal song = testsig::musicLike(20.0, kFs, testsig::denseStyle());
    ASSERT_EQ(song.left.size(), 960000u);
    MasterParams p;
    p.inGain = -4.0;
    const SongMeasures m = renderAndAnalyse(song.left, song.right, kFs, p, 3.0, -14.0);
    ASSERT_TRUE(m.valid);
    EXPECT_DOUBLE_EQ(m.secs, 955904.0 / 48000.0); // 19.914666... s
    // One gain step on the chain output; the output limiter takes a little off.
    EXPECT_NEAR(m.lufs, -14.0, 1.0);
    EXPECT_LT(p.thr, 50.0);

    MasterParams again;
    again.inGain = -4.0;
    const SongMeasures n = renderAndAnalyse(song.left, song.right, kFs, again, 3.0, -14.0);
    EXPECT_EQ(again.thr, p.thr);
    EXPECT_EQ(again.outGain, p.outGain);
    EXPECT_EQ(n.lufs, m.lufs);
    EXPECT_EQ(n.crest, m.crest);
    EXPECT_EQ(n.pump, m.pump);
    EXPECT_EQ(n.width, m.width);
    EXPECT_EQ(n.lra, m.lra);
}

TEST(RenderAndAnalyse, MoreDriveLowersTheCrest)
{
    const testsig::StereoSignal song = testsig::musicLike(8.0, kFs, testsig::punchyStyle());
    MasterParams soft, hard;
    const SongMeasures a = renderAndAnalyse(song.left, song.right, kFs, soft, 0.0, -14.0);
    const SongMeasures b = renderAndAnalyse(song.left, song.right, kFs, hard, 8.0, -14.0);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_LT(b.crest, a.crest - 1.0);
}

TEST(RenderAndAnalyse, CancelGivesNoMeasure)
{
    const testsig::StereoSignal song = testsig::musicLike(6.0, kFs, testsig::punchyStyle());
    std::atomic<bool> cancel{true};
    MasterParams p;
    EXPECT_FALSE(renderAndAnalyse(song.left, song.right, kFs, p, 2.0, -14.0, &cancel).valid);
}

} // namespace vdr

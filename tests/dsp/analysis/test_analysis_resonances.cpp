// findLowResonances: a steady low sine stands out of its semitone neighbourhood and is found at
// its grid frequency; flat or steadily rising spectra and the grid's edges give nothing.

#include "LowResonances.h"

#include "RecordingFill.h"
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
constexpr int kFrames = 8 * 48000;

MasterParams flatParams()
{
    MasterParams p;
    p.tone = 0.0; // no tone shelf tilting the low end
    return p;
}

LowResonances find(const std::vector<double>& mono)
{
    const std::vector<float> x = testsig::toFloat(mono);
    SongRecording recording;
    testrec::fillRecording(recording, kFs, x, x);
    return findLowResonances(recording, flatParams(), readTuning(), nullptr);
}

std::vector<double> noiseWith(const std::vector<std::pair<int, double>>& sines, int frames = kFrames)
{
    std::vector<double> x = testsig::pinkNoise(frames, 0.05, 7);
    for (const auto& [band, amplitude] : sines)
    {
        const std::vector<double> s = testsig::sine(lowResonanceBandHz(band), kFs, frames, amplitude);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += s[i];
    }
    return x;
}

// Equal-amplitude sines spaced evenly in log frequency (four per semitone: the same energy in
// every band) or in frequency (one per Hz: energy rising with the bandwidth), 15 to 250 Hz.
std::vector<double> comb(bool logSpacing)
{
    const int frames = 4 * 48000;
    std::vector<double> x(static_cast<std::size_t>(frames), 0.0);
    int k = 0;
    for (double hz = 15.0; hz < 250.0; hz = logSpacing ? 15.0 * std::pow(2.0, ++k / 48.0) : hz + 1.0)
    {
        const std::vector<double> s =
            testsig::sine(hz, kFs, frames, 0.01, 2.399963 * k); // golden-angle phases
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += s[i];
        if (!logSpacing) ++k;
    }
    return x;
}
} // namespace

TEST(LowResonances, GridFrequencies)
{
    EXPECT_EQ(lowResonanceBandHz(0), 25.0);
    EXPECT_EQ(lowResonanceBandHz(12), 50.0);
    EXPECT_NEAR(lowResonanceBandHz(7), 37.4577, 1e-4);
    EXPECT_NEAR(lowResonanceBandHz(31), 149.83, 0.005);
}

class SteadySine : public ::testing::TestWithParam<int>
{
};

TEST_P(SteadySine, IsFoundAtItsGridFrequency)
{
    const int band = GetParam();
    const LowResonances r = find(noiseWith({{band, 0.2}}));
    ASSERT_EQ(r.subN, 1);
    EXPECT_EQ(r.subHz[0], lowResonanceBandHz(band));
    // The detector sees the sine's amplitude (0.2, -14 dB) through a unit-gain band-pass.
    EXPECT_NEAR(r.subThr[0], 20.0 * std::log10(0.2), 1.5);
    EXPECT_EQ(r.subHz[1], 0.0);
    EXPECT_EQ(r.subThr[1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Bands, SteadySine, ::testing::Values(1, 7, 12, 30));

TEST(LowResonances, ThreeLoudestSeparateBands)
{
    const LowResonances r = find(noiseWith({{5, 0.2}, {14, 0.3}, {22, 0.25}, {28, 0.15}}));
    ASSERT_EQ(r.subN, 3);
    EXPECT_EQ(r.subHz[0], lowResonanceBandHz(14)); // loudest first
    EXPECT_EQ(r.subHz[1], lowResonanceBandHz(22));
    EXPECT_EQ(r.subHz[2], lowResonanceBandHz(5));
}

TEST(LowResonances, FlatOrRisingSpectraFindNothing)
{
    EXPECT_EQ(find(comb(true)).subN, 0);
    EXPECT_EQ(find(comb(false)).subN, 0);
    EXPECT_EQ(find(std::vector<double>(kFrames, 0.0)).subN, 0);
    SongRecording empty;
    EXPECT_EQ(findLowResonances(empty, flatParams(), readTuning(), nullptr).subN, 0);
}

TEST(LowResonances, GridEdgesAreNeverExamined)
{
    EXPECT_EQ(find(noiseWith({{0, 0.3}})).subN, 0);
    EXPECT_EQ(find(noiseWith({{31, 0.3}})).subN, 0);
}

TEST(LowResonances, CandidateTenDecibelsUnderTheLoudestIsIgnored)
{
    const LowResonances r = find(noiseWith({{10, 0.4}, {20, 0.4 * std::pow(10.0, -12.0 / 20.0)}}));
    ASSERT_EQ(r.subN, 1);
    EXPECT_EQ(r.subHz[0], lowResonanceBandHz(10));
}

TEST(LowResonances, NeighbouringSemitonesGiveOneBand)
{
    const LowResonances r = find(noiseWith({{15, 0.25}, {16, 0.25}}));
    ASSERT_EQ(r.subN, 1);
    EXPECT_TRUE(r.subHz[0] == lowResonanceBandHz(15) || r.subHz[0] == lowResonanceBandHz(16));
}

TEST(LowResonances, BandHeardForLessThanASecondIsDropped)
{
    // A quiet 50-Hz tone of 0.3 s in silence: its detector stays above -100 dB for the tone and
    // the release tail, well under the 100 ticks needed.
    std::vector<double> x(kFrames, 0.0);
    const std::vector<double> tone = testsig::sine(50.0, kFs, static_cast<int>(0.3 * kFs), 4e-4);
    std::copy(tone.begin(), tone.end(), x.begin() + 48000);
    EXPECT_EQ(find(x).subN, 0);
}

TEST(LowResonances, CancelBeforeTheFirstPassFindsNothing)
{
    const std::vector<float> x = testsig::toFloat(noiseWith({{12, 0.3}}));
    SongRecording recording;
    testrec::fillRecording(recording, kFs, x, x);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(findLowResonances(recording, flatParams(), readTuning(), &cancel).subN, 0);
}

} // namespace vdr

#include "ChainProbe.h"
#include "CharacterStage.h"
#include "Maths.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kRate = 96000.0; // 2x of 48 kHz
using expmath::kTwoPi;

struct Stereo
{
    std::vector<double> left, right;
};

CharacterStage preparedStage(double rate, int32_t mode, bool noise)
{
    CharacterStage stage;
    stage.prepare(rate);
    // Set directly: the stage's own handling of a mode outside 1..4 is under test, which
    // setParams would clamp.
    ChainProbe::mode(stage) = mode;
    ChainProbe::noise(stage) = noise;
    return stage;
}

Stereo render(CharacterStage& stage, const Stereo& in)
{
    Stereo out{in.left, in.right};
    for (std::size_t n = 0; n < out.left.size(); ++n)
        stage.processSample(out.left[n], out.right[n]);
    return out;
}

Stereo noiseInput(int frames, double amplitude)
{
    return {testsig::whiteNoise(frames, amplitude, 1), testsig::whiteNoise(frames, amplitude, 2)};
}
} // namespace

// N = nearest(0.0004 r), at least 16, raised to even; the rings hold 2 N + 8.
TEST(CharacterStage, DelayLengthFollowsRate)
{
    struct Case
    {
        double rate;
        int32_t n;
    };
    const Case cases[] = {
        {88200.0, 36},  // 35.28 -> 35 -> even 36
        {96000.0, 38},  // 38.4 -> 38
        {192000.0, 78}, // 76.8 -> 77 -> even 78
        {16000.0, 16},  // 6.4 is below the minimum
        {42500.0, 18},  // 17 -> even 18
    };
    for (const Case& c : cases)
    {
        CharacterStage stage;
        stage.prepare(c.rate);
        EXPECT_EQ(ChainProbe::delayLength(stage), c.n) << c.rate;
        EXPECT_EQ(ChainProbe::delayL(stage).size(), static_cast<std::size_t>(2 * c.n + 8)) << c.rate;
        EXPECT_EQ(ChainProbe::delayR(stage).size(), static_cast<std::size_t>(2 * c.n + 8)) << c.rate;
    }
}

// "OFF" and any index outside 1..4 are a pure N-sample delay; the noise switch does nothing there.
TEST(CharacterStage, OffIsAnExactDelay)
{
    const int32_t modes[] = {CharacterStage::kModeOff, 7, -1};
    const double rates[] = {88200.0, 192000.0};
    const Stereo in = noiseInput(4000, 0.9);
    for (double rate : rates)
        for (int32_t mode : modes)
        {
            CharacterStage stage = preparedStage(rate, mode, true);
            const Stereo out = render(stage, in);
            const std::size_t n = static_cast<std::size_t>(ChainProbe::delayLength(stage));
            for (std::size_t i = 0; i < in.left.size(); ++i)
            {
                ASSERT_EQ(out.left[i], i < n ? 0.0 : in.left[i - n])
                    << rate << " mode " << mode << " at " << i;
                ASSERT_EQ(out.right[i], i < n ? 0.0 : in.right[i - n])
                    << rate << " mode " << mode << " at " << i;
            }
        }
}

// xorshift64 (13, 7, 17) from 11400714819323198485, mapped as 2 (s >> 11) 2^-53 - 1; worked out with
// exact integer arithmetic: s1 = 15860402102123842989, s1 >> 11 = 7744336963927657, and so on.
TEST(CharacterStage, GeneratorFirstDrawsAndReseed)
{
    CharacterStage stage = preparedStage(kRate, CharacterStage::kModeOff, false);
    EXPECT_EQ(ChainProbe::rngState(stage), 11400714819323198485ull);
    EXPECT_DOUBLE_EQ(ChainProbe::drawRandom(stage), 0.719588241561633);
    EXPECT_EQ(ChainProbe::rngState(stage), 15860402102123842989ull);
    EXPECT_DOUBLE_EQ(ChainProbe::drawRandom(stage), -0.21139732328732652);
    EXPECT_DOUBLE_EQ(ChainProbe::drawRandom(stage), -0.03882425190101646);
    EXPECT_DOUBLE_EQ(ChainProbe::drawRandom(stage), -0.622100228344509);
    stage.reset();
    EXPECT_DOUBLE_EQ(ChainProbe::drawRandom(stage), 0.719588241561633);
}

// On silence the first noisy frame is the noise alone; each chain's first output is linear in its input
// (b0 products, equal for both chains), so the left/right ratio shows which draw feeds which side, and the
// generator state shows how many draws the frame took (draw 3 = -0.039 is no crackle).
TEST(CharacterStage, FirstNoisyFrameUsesDrawsInOrder)
{
    const double r1 = 0.719588241561633, r2 = -0.21139732328732652;
    struct Case
    {
        int32_t mode;
        double ratio;
        int draws;
    };
    const Case cases[] = {
        {CharacterStage::kModeCassette, r1 / r2, 2},
        {CharacterStage::kModeSampler, 1.0, 2},
        {CharacterStage::kModeVinyl, r1 / ((r1 + r2) / 2.0), 4},
    };
    for (const Case& c : cases)
    {
        CharacterStage stage = preparedStage(kRate, c.mode, true);
        double left = 0.0, right = 0.0;
        stage.processSample(left, right);
        ASSERT_NE(right, 0.0) << c.mode;
        EXPECT_NEAR(left / right, c.ratio, 1e-12 * std::fabs(c.ratio)) << c.mode;

        CharacterStage counter = preparedStage(kRate, CharacterStage::kModeOff, false);
        for (int k = 0; k < c.draws; ++k)
            ChainProbe::drawRandom(counter);
        EXPECT_EQ(ChainProbe::rngState(stage), ChainProbe::rngState(counter)) << c.mode;
    }
}

// Fixed seed and draw order: a reset makes a render with noise and crackle repeat sample for sample,
// whatever ran before it.
TEST(CharacterStage, VinylWithNoiseRepeatsAfterReset)
{
    const int frames = static_cast<int>(2.0 * kRate); // about five crackles
    const Stereo in{testsig::pinkNoise(frames, 0.2, 3), testsig::pinkNoise(frames, 0.2, 4)};
    CharacterStage stage = preparedStage(kRate, CharacterStage::kModeVinyl, true);

    Stereo first{in.left, in.right};
    double crackleMax = 0.0;
    for (int n = 0; n < frames; ++n)
    {
        stage.processSample(first.left[static_cast<std::size_t>(n)],
                            first.right[static_cast<std::size_t>(n)]);
        crackleMax = std::max(crackleMax, ChainProbe::crackleEnv(stage));
    }
    EXPECT_GE(crackleMax, 0.004); // at least one crackle fired

    render(stage, noiseInput(5000, 0.8)); // leave every follower and filter somewhere else
    ChainProbe::crackleEnv(stage) = 0.02; // and a crackle ringing at the moment of the reset
    stage.reset();
    const Stereo second = render(stage, in);
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);

    CharacterStage quiet = preparedStage(kRate, CharacterStage::kModeVinyl, false);
    EXPECT_NE(render(quiet, in).left, first.left);
}

// The clip only acts above 0.7; below it "SAMPLER" is exactly its two low-passes delayed by N,
// which is not the input itself: the mode is never transparent.
TEST(CharacterStage, SamplerClipsOnlyAboveSevenTenths)
{
    struct Case
    {
        double hz, amplitude;
        bool clips;
    };
    const Case cases[] = {
        {1000.0, 0.68, false},
        {1000.0, 4.0, true},
        {15000.0, 0.5, false},
    };
    for (const Case& c : cases)
    {
        const int frames = 4000;
        const std::vector<double> x = testsig::sine(c.hz, kRate, frames, c.amplitude);
        CharacterStage stage = preparedStage(kRate, CharacterStage::kModeSampler, false);
        const Stereo out = render(stage, {x, x});

        Biquad lp1, lp2;
        lp1.setLowPass(6180.4, kRate, 0.7);
        lp2.setLowPass(11130.4, kRate, 1.563);
        std::vector<double> filtered(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            filtered[i] = lp2.process(lp1.process(x[i]));

        const std::size_t n = static_cast<std::size_t>(ChainProbe::delayLength(stage));
        double filteredPeak = 0.0, outPeak = 0.0;
        for (std::size_t i = n; i < x.size(); ++i)
        {
            const double y = filtered[i - n];
            filteredPeak = std::max(filteredPeak, std::fabs(y));
            outPeak = std::max(outPeak, std::fabs(out.left[i]));
            if (std::fabs(y) <= 0.7)
            {
                ASSERT_EQ(out.left[i], y) << c.hz << " at " << i;
            }
            else
            {
                ASSERT_GT(std::fabs(out.left[i]), 0.7);
                ASSERT_LE(std::fabs(out.left[i]), std::fabs(y));
                ASSERT_EQ(std::signbit(out.left[i]), std::signbit(y));
            }
        }
        EXPECT_EQ(filteredPeak > 0.7, c.clips) << c.hz;
        EXPECT_LT(outPeak, 1.0) << c.hz;
        if (c.hz > 10000.0)
        {
            EXPECT_LT(outPeak, 0.5 * c.amplitude); // the low-passes bite on small signals too
        }
    }
}

// Over several wow periods the modulated read position swings by about r (depth sum) around N and all four
// interpolation taps stay between the newest sample and the oldest one still in the 2 N + 8 ring.
TEST(CharacterStage, ModulatedReadStaysInsideRing)
{
    struct Case
    {
        int32_t mode;
        double rate;
        double depthPerHz;
        double wowHz;
    };
    const Case cases[] = {
        {CharacterStage::kModeCassette, 88200.0, 0.00027283704530039197 + 9.794150344116635e-6, 0.7},
        {CharacterStage::kModeCassette, 96000.0, 0.00027283704530039197 + 9.794150344116635e-6, 0.7},
        {CharacterStage::kModeCassette, 192000.0, 0.00027283704530039197 + 9.794150344116635e-6, 0.7},
        {CharacterStage::kModeCassette, 16000.0, 0.00027283704530039197 + 9.794150344116635e-6, 0.7},
        {CharacterStage::kModeVinyl, 96000.0, 0.00014468631190172303, 0.55},
    };
    for (const Case& c : cases)
    {
        CharacterStage stage = preparedStage(c.rate, c.mode, false);
        const int frames = static_cast<int>(3.0 / c.wowHz * c.rate);
        double tMin = 1e9, tMax = -1e9;
        for (int i = 0; i < frames; ++i)
        {
            double left = 0.1, right = -0.1;
            stage.processSample(left, right);
            tMin = std::min(tMin, ChainProbe::readPosition(stage));
            tMax = std::max(tMax, ChainProbe::readPosition(stage));
            ASSERT_LE(ChainProbe::wowPhase(stage), kTwoPi + 1e-9);
        }
        const double n = ChainProbe::delayLength(stage);
        const double depth = c.rate * c.depthPerHz;
        EXPECT_GE(std::floor(tMin) - 1.0, 0.0) << c.rate;
        EXPECT_LE(std::floor(tMax) + 2.0, 2.0 * n + 7.0) << c.rate;
        EXPECT_LE(tMax - n, depth + 1e-9) << c.rate;
        EXPECT_LE(n - tMin, depth + 1e-9) << c.rate;
        EXPECT_GT(tMax - n, 0.95 * depth) << c.rate;
        EXPECT_GT(n - tMin, 0.95 * depth) << c.rate;
    }
}

// On a ramp the cubic Hermite read is exact at any fractional position, including across the ring's wrap.
TEST(CharacterStage, HermiteReadIsExactOnARamp)
{
    CharacterStage stage = preparedStage(kRate, CharacterStage::kModeOff, false);
    const int32_t size = static_cast<int32_t>(ChainProbe::delayL(stage).size());
    ChainProbe::writePos(stage) = 5; // so most taps wrap
    for (int32_t k = 0; k < size; ++k)
        ChainProbe::delayL(stage)[static_cast<std::size_t>((ChainProbe::writePos(stage) - k + size) % size)] =
            100.0 - k;
    for (double t : {1.0, 3.25, 10.8, 38.0, 52.5, 65.2})
        EXPECT_NEAR(ChainProbe::readDelay(stage, ChainProbe::delayL(stage), t), 100.0 - t, 1e-12) << t;
}

// With the noise switch off nothing in the stage creates signal; "OFF" and "TAPE" stay silent with it on.
TEST(CharacterStage, SilenceStaysSilent)
{
    struct Case
    {
        int32_t mode;
        bool noise;
    };
    const Case cases[] = {
        {CharacterStage::kModeOff, false},      {CharacterStage::kModeTape, false},
        {CharacterStage::kModeCassette, false}, {CharacterStage::kModeSampler, false},
        {CharacterStage::kModeVinyl, false},    {CharacterStage::kModeOff, true},
        {CharacterStage::kModeTape, true},
    };
    const int frames = static_cast<int>(0.5 * kRate);
    const Stereo silence{std::vector<double>(static_cast<std::size_t>(frames), 0.0),
                         std::vector<double>(static_cast<std::size_t>(frames), 0.0)};
    for (const Case& c : cases)
    {
        CharacterStage stage = preparedStage(kRate, c.mode, c.noise);
        const Stereo out = render(stage, silence);
        EXPECT_EQ(out.left, silence.left) << c.mode << " noise " << c.noise;
        EXPECT_EQ(out.right, silence.right) << c.mode << " noise " << c.noise;
    }
}

// After a loud passage the vinyl compressor lets go: its gain returns to 1 in silence.
TEST(CharacterStage, VinylGainRecoversInSilence)
{
    CharacterStage stage = preparedStage(kRate, CharacterStage::kModeVinyl, false);
    const std::vector<double> loud = testsig::sine(1000.0, kRate, static_cast<int>(0.5 * kRate), 0.9);
    render(stage, {loud, loud});
    EXPECT_LT(ChainProbe::vinylGain(stage), 0.8);
    const std::vector<double> silence(static_cast<std::size_t>(5.0 * kRate), 0.0);
    render(stage, {silence, silence});
    EXPECT_NEAR(ChainProbe::vinylGain(stage), 1.0, 1e-6);
}

// The tape EQ follows the level every 32 frames, the first time on the 32nd frame after a reset.
// A follower held at -10 dB (above the -12 dB top of the range) moves the level a quarter of the way to 1.
TEST(CharacterStage, FirstTapeEqUpdateOnFrame32)
{
    CharacterStage stage = preparedStage(kRate, CharacterStage::kModeTape, false);
    const double levelZeroB0 = ChainProbe::channel(stage)[0].tapeEq[0].b0;
    ChainProbe::tapeEnv(stage) = 0.1;
    for (int i = 1; i <= 31; ++i)
    {
        double left = 0.0, right = 0.0;
        stage.processSample(left, right);
    }
    EXPECT_EQ(ChainProbe::tapeLevel(stage), 0.0);
    EXPECT_EQ(ChainProbe::channel(stage)[0].tapeEq[0].b0, levelZeroB0);
    double left = 0.0, right = 0.0;
    stage.processSample(left, right);
    EXPECT_EQ(ChainProbe::tapeLevel(stage), 0.25);
    EXPECT_EQ(ChainProbe::tapeCounter(stage), 0);
    EXPECT_NE(ChainProbe::channel(stage)[0].tapeEq[0].b0, levelZeroB0);
    EXPECT_EQ(ChainProbe::channel(stage)[1].tapeEq[0].b0, ChainProbe::channel(stage)[0].tapeEq[0].b0);
}

} // namespace vdr

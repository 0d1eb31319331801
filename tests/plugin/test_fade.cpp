// The one fade of the A/B crossfade and the reference preview, and the crossfade's delay line and
// mix, driven directly.

#include "DryWetCrossfade.h"
#include "Fade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vdr
{

// The level covers 1 - 1/e of the distance in one time constant, at every rate.
TEST(Fade, MovesByTheTimeConstantAtEveryRate)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        Fade fade(rate);
        EXPECT_FLOAT_EQ(fade.step(), 1.0f - std::exp(-1.0f / static_cast<float>(0.01 * rate))) << rate;
        const int tau = static_cast<int>(std::lround(0.01 * rate));
        for (int k = 0; k < tau; ++k)
            fade.glideTowards(1.0f);
        EXPECT_NEAR(fade.value(), 1.0 - std::exp(-1.0), 1e-3) << rate;
        fade.setRate(rate * 2.0); // a new rate keeps the level and halves the speed
        EXPECT_NEAR(fade.value(), 1.0 - std::exp(-1.0), 1e-3) << rate;
        EXPECT_LT(fade.step(), Fade(rate).step()) << rate;
    }
}

// landTowards ends exactly on its target, in either direction, once it is within kEnd: before,
// every sample moves closer without passing it; after, the level rests there. Ending in time
// ln(1 / kEnd) time constants.
TEST(Fade, LandsExactlyOnItsTargetWithinTheEnd)
{
    struct Case
    {
        float from, to;
    } cases[] = {{0.0f, 1.0f}, {1.0f, 0.0f}, {0.25f, 0.75f}, {0.5f, 0.5f}};
    const double rate = 48000.0;
    for (const Case& c : cases)
    {
        Fade fade(rate);
        fade.jumpTo(c.from);
        int samples = 0;
        float distance = std::abs(c.to - c.from);
        while (fade.value() != c.to && samples < 100000)
        {
            fade.landTowards(c.to);
            ++samples;
            const float now = std::abs(c.to - fade.value());
            ASSERT_LT(now, distance) << c.from << " to " << c.to << " at " << samples;
            ASSERT_TRUE(now == 0.0f || now >= static_cast<float>(Fade::kEnd)) << samples;
            distance = now;
        }
        ASSERT_EQ(fade.value(), c.to) << c.from << " to " << c.to;
        const double expected =
            c.from == c.to ? 0.0 : std::log(std::abs(c.to - c.from) / Fade::kEnd) * 0.01 * rate;
        EXPECT_NEAR(samples, expected, 2.0) << c.from << " to " << c.to;
        for (int k = 0; k < 1000; ++k)
            EXPECT_EQ(fade.landTowards(c.to), c.to);
    }
}

// glideTowards never lands by itself: a fade out ends at settleOut, which makes a level within
// kEnd of silence silence and leaves any louder level as it is.
TEST(Fade, GlidesOutUntilSettledAtSilence)
{
    Fade fade(48000.0);
    fade.jumpTo(1.0f);
    float last = 1.0f;
    int samples = 0;
    while (fade.value() >= Fade::kEnd)
    {
        const float now = fade.glideTowards(0.0f);
        ASSERT_LT(now, last);
        ASSERT_GT(now, 0.0f);
        last = now;
        ++samples;
        fade.settleOut();
        if (fade.value() >= Fade::kEnd)
        {
            ASSERT_EQ(fade.value(), now) << "settled early at " << samples;
        }
    }
    EXPECT_EQ(fade.value(), 0.0f);
    EXPECT_NEAR(samples, std::log(1.0 / Fade::kEnd) * 480.0, 2.0);
    fade.glideTowards(0.0f); // silence stays silence
    EXPECT_EQ(fade.value(), 0.0f);
}

namespace
{
struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo(int n) : left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n)) {}
};

Stereo ramp(int n, float start)
{
    Stereo s(n);
    for (int k = 0; k < n; ++k)
    {
        s.left[static_cast<std::size_t>(k)] = start + static_cast<float>(k);
        s.right[static_cast<std::size_t>(k)] = -(start + static_cast<float>(k));
    }
    return s;
}
} // namespace

// The dry signal comes out exactly delay() samples late, silence before it, across blocks.
TEST(DryWetCrossfade, DelaysTheDrySignalByItsDelay)
{
    for (const int delay : {0, 1, 144, 700})
    {
        DryWetCrossfade crossfade(48000.0);
        ASSERT_TRUE(crossfade.prepare(48000.0, delay));
        ASSERT_EQ(crossfade.delay(), delay);
        std::vector<float> outL, outR;
        for (int block = 0; block < 6; ++block)
        {
            const int n = 97 + 101 * block % 400;
            const Stereo in = ramp(n, 1.0f + static_cast<float>(outL.size()));
            Stereo out(n);
            crossfade.delayDry(in.left.data(), in.right.data(), out.left.data(), out.right.data(), n);
            outL.insert(outL.end(), out.left.begin(), out.left.end());
            outR.insert(outR.end(), out.right.begin(), out.right.end());
        }
        for (std::size_t k = 0; k < outL.size(); ++k)
        {
            const float expected =
                k < static_cast<std::size_t>(delay) ? 0.0f : static_cast<float>(k - delay + 1);
            ASSERT_EQ(outL[k], expected) << delay << " at " << k;
            ASSERT_EQ(outR[k], -expected) << delay << " at " << k;
        }
    }
}

// The mix fades between the chain's output and the dry signal with the Fade's landing rule: at
// each end exactly one side, in between the two weighted by the level of that sample.
TEST(DryWetCrossfade, MixesByTheFadeAndEndsOnExactlyOneSide)
{
    const double rate = 48000.0;
    const int n = 512;
    for (const float target : {0.0f, 1.0f})
    {
        DryWetCrossfade crossfade(rate);
        ASSERT_TRUE(crossfade.prepare(rate, 0));
        crossfade.reset(1.0f - target);
        Fade reference(rate);
        reference.jumpTo(1.0f - target);
        for (int block = 0; block < 20; ++block)
        {
            const Stereo dry = ramp(n, 1000.0f);
            Stereo wet = ramp(n, -3.0f);
            const Stereo wetIn = wet;
            crossfade.mix(wet.left.data(), wet.right.data(), dry.left.data(), dry.right.data(), n, target);
            for (int k = 0; k < n; ++k)
            {
                const auto i = static_cast<std::size_t>(k);
                const float w = reference.landTowards(target);
                const float expected = w == 0.0f   ? dry.left[i]
                                       : w == 1.0f ? wetIn.left[i]
                                                   : dry.left[i] * (1.0f - w) + w * wetIn.left[i];
                ASSERT_EQ(wet.left[i], expected) << target << " block " << block << " at " << k;
            }
        }
        EXPECT_EQ(crossfade.mixLevel(), target);
    }
}

// Without a chain the output is the dry signal and the mix rests at 1; a cut jumps without a fade.
TEST(DryWetCrossfade, PassesDryAndCutsWithoutAFade)
{
    DryWetCrossfade crossfade(48000.0);
    ASSERT_TRUE(crossfade.prepare(48000.0, 0));
    crossfade.reset(0.0f);
    const Stereo dry = ramp(64, 5.0f);
    Stereo out = ramp(64, -100.0f);
    crossfade.passDry(out.left.data(), out.right.data(), dry.left.data(), dry.right.data(), 64);
    EXPECT_EQ(out.left, dry.left);
    EXPECT_EQ(out.right, dry.right);
    EXPECT_EQ(crossfade.mixLevel(), 1.0f);
    crossfade.cutToDry();
    EXPECT_EQ(crossfade.mixLevel(), 0.0f);
    crossfade.cutTo(1.0f);
    EXPECT_EQ(crossfade.mixLevel(), 1.0f);
}

} // namespace vdr

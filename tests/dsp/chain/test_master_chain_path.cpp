// MasterChain signal path: delays of the three variants, transparency of the neutral chain,
// block-size invariance, gain ramps, width, glue and sag switches, the resonance EQ and non-finite input.

#include "ChainProbe.h"
#include "MasterChainFixtures.h"

#include <gtest/gtest.h>

namespace vdr
{

using namespace chaintest;

namespace
{
Stereo impulseAt(int frames, int at, double value)
{
    return stereo(testsig::impulse(frames, at, value), testsig::impulse(frames, at, value));
}
} // namespace

// The live path must be exactly as late as latency() says, or the host aligns it wrongly.
TEST(MasterChainPath, ImpulsePeaksAfterExactlyTheLatency)
{
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(fs);
        auto chain = preparedChain(fs, neutralParams());
        const int at = 17;
        const int latency = chain->latency();
        Stereo x = impulseAt(latency + 400, at, 0.5);
        chain->process(x.left.data(), x.right.data(), x.frames());
        EXPECT_EQ(peakIndex(x.left), at + latency);
        EXPECT_EQ(peakIndex(x.right), at + latency);
    }
}

TEST(MasterChainPath, DelaysOfTheThreeVariantsAt48k)
{
    const int at = 5;
    struct Case
    {
        ProcessFn fn;
        Tuning tuning;
        int delay;
    };
    // 23 (oversampler) + 96 (look-ahead) + 19 (character line) + 6 (output delay line); the
    // default tuning's output stage delays by 16 before its eight-point detection and by 47 in
    // its 48-sample window.
    const Case cases[] = {{&MasterChain::process, Tuning::samplePeakForm(), 144},
                          {&MasterChain::process, Tuning{}, 138 + 16 + 47},
                          {&MasterChain::processWithoutOutputStage, Tuning{}, 138},
                          {&MasterChain::processPreStage, Tuning{}, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.delay);
        auto chain = preparedChain(48000.0, neutralParams(), c.tuning);
        Stereo x = impulseAt(600, at, 0.5);
        (chain.get()->*c.fn)(x.left.data(), x.right.data(), x.frames());
        EXPECT_EQ(peakIndex(x.left), at + c.delay);
    }
}

TEST(MasterChainPath, NeutralPreStageIsBitExactIdentity)
{
    auto chain = preparedChain(48000.0, neutralParams());
    const Stereo in = programme(48000.0, 4096, 0.9);
    Stereo x = in;
    chain->processPreStage(x.left.data(), x.right.data(), x.frames());
    EXPECT_EQ(x.left, in.left);
    EXPECT_EQ(x.right, in.right);
}

// One active slot is exactly its section on each channel, whatever the grouping inside the chain.
TEST(MasterChainPath, ActiveSlotIsExactlyItsSection)
{
    MasterParams p = neutralParams();
    p.autoEq[2] = 4.5; // slot 8, 250 Hz
    auto chain = preparedChain(48000.0, p);
    Biquad left = ChainProbe::eqSlots(*chain)[8].left, right = ChainProbe::eqSlots(*chain)[8].right;
    const Stereo in = programme(48000.0, 3000, 0.5);
    Stereo x = in;
    chain->processPreStage(x.left.data(), x.right.data(), x.frames());
    for (std::size_t i = 0; i < in.left.size(); ++i)
    {
        // width 1 with the flat side EQ rebuilds each channel from mid and side to well under a float step
        ASSERT_EQ(x.left[i], static_cast<float>(left.process(in.left[i]))) << i;
        ASSERT_EQ(x.right[i], static_cast<float>(right.process(in.right[i]))) << i;
    }
}

TEST(MasterChainPath, NeutralChainKeepsA1kHzSineLevel)
{
    const double fs = 48000.0;
    const int frames = 48000;
    auto chain = preparedChain(fs, neutralParams());
    const auto s = testsig::sine(1000.0, fs, frames, 0.5);
    Stereo x = stereo(s, s);
    const double inDb = rmsDb(x.left, 0, frames - 1000);
    chain->process(x.left.data(), x.right.data(), frames);
    const int latency = chain->latency();
    // Compare whole periods (48 samples) away from the onset.
    EXPECT_NEAR(rmsDb(x.left, 1000 + latency, frames), inDb, 1e-3);
    EXPECT_NEAR(rmsDb(x.right, 1000 + latency, frames), inDb, 1e-3);
}

// The output must not depend on how the host cuts the signal, also while the gains ramp.
TEST(MasterChainPath, BlockSizeInvariance)
{
    const double fs = 48000.0;
    const int frames = 6000;
    const int half = frames / 2;
    const Stereo in = programme(fs, frames, 0.7);
    MasterParams later = busyParams();
    later.inGain = -2.0;
    later.outGain = 4.0;
    later.glue = 0.2;
    later.autoEq[3] = 5.0;

    for (ProcessFn fn :
         {&MasterChain::process, &MasterChain::processWithoutOutputStage, &MasterChain::processPreStage})
    {
        for (bool change : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "change " << change);
            std::vector<Stereo> outputs;
            for (int block : {frames, half, 37, 1})
            {
                if (change && block == frames) continue; // one call cannot hold the change
                auto chain = preparedChain(fs, busyParams());
                Stereo x = in;
                runBlocks(*chain, fn, x, 0, half, block);
                if (change) chain->setParams(later, false);
                runBlocks(*chain, fn, x, half, frames, block);
                outputs.push_back(std::move(x));
            }
            for (std::size_t k = 1; k < outputs.size(); ++k)
            {
                EXPECT_EQ(outputs[k].left, outputs[0].left) << k;
                EXPECT_EQ(outputs[k].right, outputs[0].right) << k;
            }
        }
    }
}

// A step of the output gain from 1 to 2 follows the 20 ms one-pole: 2 - e^-1 after 0.02 fs samples.
TEST(MasterChainPath, OutputGainRampsWith20ms)
{
    for (double fs : {44100.0, 48000.0})
    {
        const int steps = static_cast<int>(nearest(0.02 * fs));
        std::vector<double> gains;
        for (int block : {steps, 64, 1})
        {
            SCOPED_TRACE(testing::Message() << fs << " block " << block);
            auto chain = preparedChain(fs, neutralParams());
            MasterParams p = neutralParams();
            p.outGain = 20.0 * std::log10(2.0);
            chain->setParams(p, false);
            Stereo x = programme(fs, steps, 0.1);
            runBlocks(*chain, &MasterChain::process, x, 0, steps, block);
            EXPECT_NEAR(ChainProbe::outGainNow(*chain), 2.0 - std::exp(-1.0), 1e-9);
            EXPECT_EQ(ChainProbe::inGainNow(*chain), 1.0);
            gains.push_back(ChainProbe::outGainNow(*chain));
        }
        EXPECT_EQ(gains[1], gains[0]);
        EXPECT_EQ(gains[2], gains[0]);
    }

    auto chain = preparedChain(48000.0, neutralParams());
    MasterParams p = neutralParams();
    p.outGain = 20.0 * std::log10(2.0);
    chain->setParams(p, true);
    Stereo x = programme(48000.0, 1, 0.1);
    chain->process(x.left.data(), x.right.data(), 1);
    EXPECT_DOUBLE_EQ(ChainProbe::outGainNow(*chain), 2.0);
}

TEST(MasterChainPath, WidthScalesTheSide)
{
    MasterParams p = neutralParams();
    p.width = 0.0;
    auto mono = preparedChain(48000.0, p);
    Stereo x = programme(48000.0, 2048, 0.5);
    mono->processPreStage(x.left.data(), x.right.data(), x.frames());
    EXPECT_EQ(x.left, x.right);

    // width 2 doubles the side and leaves the mid alone (tone 0: the side EQ is flat)
    p.width = 2.0;
    auto wide = preparedChain(48000.0, p);
    const Stereo in = programme(48000.0, 2048, 0.5);
    Stereo y = in;
    wide->processPreStage(y.left.data(), y.right.data(), y.frames());
    for (std::size_t i = 0; i < in.left.size(); i += 97)
    {
        const double side = (double(in.left[i]) - in.right[i]) * 0.5;
        const double mid = (double(in.left[i]) + in.right[i]) * 0.5;
        EXPECT_NEAR((double(y.left[i]) - y.right[i]) * 0.5, 2.0 * side, 1e-6);
        EXPECT_NEAR((double(y.left[i]) + y.right[i]) * 0.5, mid, 1e-6);
    }
}

// At or below 0.001 the glue is off; just above it runs, and its shelves brighten even a quiet signal.
TEST(MasterChainPath, GlueSwitchesOnAbove0001)
{
    const double fs = 48000.0;
    const int frames = 9600;
    const auto tone = testsig::sine(12000.0, fs, frames, 0.01);
    const Stereo in = stereo(tone, tone);
    auto render = [&](double glue, double* minGain)
    {
        MasterParams p = neutralParams();
        p.glue = glue;
        auto chain = preparedChain(fs, p);
        Stereo x = in;
        chain->processWithoutOutputStage(x.left.data(), x.right.data(), frames);
        *minGain = ChainProbe::glueMinGain(*chain);
        return x;
    };
    double minOff = 0.0, minAt = 0.0, minOn = 0.0;
    const Stereo off = render(0.0, &minOff);
    const Stereo atLimit = render(0.001, &minAt);
    const Stereo on = render(0.0011, &minOn);
    EXPECT_EQ(atLimit.left, off.left);
    EXPECT_GT(rmsDb(on.left, 2000, frames) - rmsDb(off.left, 2000, frames), 1.0);
    EXPECT_EQ(minOn, 1.0); // -40 dBFS is far under the glue threshold
    EXPECT_EQ(minAt, 1.0);
}

TEST(MasterChainPath, SagKeepsSilenceSilentAndLowersALoudSine)
{
    MasterParams p = neutralParams();
    p.sag = true;
    auto chain = preparedChain(48000.0, p);
    Stereo silence = stereo(std::vector<double>(4096, 0.0), std::vector<double>(4096, 0.0));
    chain->processWithoutOutputStage(silence.left.data(), silence.right.data(), silence.frames());
    for (std::size_t i = 0; i < silence.left.size(); ++i)
    {
        ASSERT_EQ(silence.left[i], 0.0f) << i;
        ASSERT_EQ(silence.right[i], 0.0f) << i;
    }
    EXPECT_EQ(ChainProbe::sag(*chain).ms, 0.0);

    // A full-scale sine drives the shaper into its loud branch: gain 0.976375 (-0.208 dB), a little
    // second harmonic back on top (+0.008 dB).
    const int frames = 48000;
    const auto s = testsig::sine(1000.0, 48000.0, frames, 0.9);
    Stereo x = stereo(s, s);
    const double inDb = rmsDb(x.left, 0, frames - 4800);
    chain->reset();
    chain->processWithoutOutputStage(x.left.data(), x.right.data(), frames);
    EXPECT_NEAR(rmsDb(x.left, 4800, frames) - inDb, -0.200, 0.01);
}

// A band held at its 4 dB limit lowers a sine at its centre by 4 dB and leaves a distant one alone.
TEST(MasterChainPath, ResonanceBandReducesItsCentreBy4dB)
{
    const double fs = 48000.0;
    const int frames = 48000;
    MasterParams p = neutralParams();
    p.asub = true;
    p.subN = 1;
    p.subHz = {100.0, 0.0, 0.0};
    p.subThr = {-60.0, 0.0, 0.0};
    struct Case
    {
        double hz, expectedDb, tolerance;
    };
    for (const Case& c : {Case{100.0, -4.0, 0.01}, Case{5000.0, 0.0, 0.05}})
    {
        SCOPED_TRACE(c.hz);
        auto chain = preparedChain(fs, p);
        const auto s = testsig::sine(c.hz, fs, frames, 0.5);
        Stereo x = stereo(s, s);
        const double inDb = rmsDb(x.left, frames / 2, frames);
        chain->processPreStage(x.left.data(), x.right.data(), frames);
        EXPECT_NEAR(rmsDb(x.left, frames / 2, frames) - inDb, c.expectedDb, c.tolerance);
        EXPECT_NEAR(ChainProbe::resonance(*chain).bands[0].gr, 4.0, 1e-6);
    }
}

// A NaN or infinite input sample enters as silence: the rest of the output is what a zero there gives.
TEST(MasterChainPath, NonFiniteInputEntersAsSilence)
{
    const double fs = 48000.0;
    const int frames = 8000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    MasterParams p = busyParams();
    p.ceil = -1.0;
    const double ceiling = std::pow(10.0, -1.0 / 20.0);
    for (ProcessFn fn :
         {&MasterChain::process, &MasterChain::processWithoutOutputStage, &MasterChain::processPreStage})
    {
        Stereo clean = stereo(testsig::sine(440.0, fs, frames, 0.8), testsig::sine(660.0, fs, frames, 0.8));
        clean.left[100] = 0.0f;
        clean.right[200] = 0.0f;
        clean.left[300] = 0.0f;
        clean.right[300] = 0.0f;
        Stereo dirty = clean;
        dirty.left[100] = nan;
        dirty.right[200] = inf;
        dirty.left[300] = -inf;
        dirty.right[300] = nan;

        auto a = preparedChain(fs, p);
        auto b = preparedChain(fs, p);
        (a.get()->*fn)(dirty.left.data(), dirty.right.data(), frames);
        (b.get()->*fn)(clean.left.data(), clean.right.data(), frames);
        EXPECT_EQ(dirty.left, clean.left);
        EXPECT_EQ(dirty.right, clean.right);
        if (fn == &MasterChain::process)
            for (int i = 0; i < frames; ++i)
            {
                ASSERT_TRUE(std::isfinite(dirty.left[static_cast<std::size_t>(i)])) << i;
                ASSERT_LE(std::fabs(dirty.left[static_cast<std::size_t>(i)]), ceiling) << i;
                ASSERT_LE(std::fabs(dirty.right[static_cast<std::size_t>(i)]), ceiling) << i;
            }
    }
}

TEST(MasterChainPath, EmptyBlockChangesNothing)
{
    auto a = preparedChain(48000.0, busyParams());
    auto b = preparedChain(48000.0, busyParams());
    float dummy = 0.25f;
    a->process(&dummy, &dummy, 0);
    a->process(&dummy, &dummy, -3);
    EXPECT_EQ(dummy, 0.25f);
    Stereo x = programme(48000.0, 3000);
    Stereo y = x;
    a->process(x.left.data(), x.right.data(), x.frames());
    b->process(y.left.data(), y.right.data(), y.frames());
    EXPECT_EQ(x.left, y.left);
}

// A chain whose parameters are fixed skips work that only a later change would hear; its output
// must stay the bits of an ordinary chain, with the dynamics limiter off and on and with the side
// sections at rest.
TEST(MasterChainPath, FixedParametersChangeNoOutput)
{
    const double fs = 48000.0;
    const Stereo in = programme(fs, 9000, 0.8);
    MasterParams limiterOff = busyParams();
    limiterOff.thr = kOff;
    MasterParams noTone = limiterOff; // side sections at rest
    noTone.tone = 0.0;
    for (const MasterParams& p : {limiterOff, noTone, busyParams()})
    {
        for (ProcessFn fn : {&MasterChain::process, &MasterChain::processWithoutOutputStage})
        {
            auto ordinary = preparedChain(fs, p);
            auto fixed = preparedChain(fs, p);
            fixed->fixParameters();
            Stereo a = in, b = in;
            runBlocks(*ordinary, fn, a, 0, a.frames(), 512);
            runBlocks(*fixed, fn, b, 0, b.frames(), 512);
            EXPECT_EQ(a.left, b.left) << p.thr << " " << p.tone;
            EXPECT_EQ(a.right, b.right) << p.thr << " " << p.tone;
        }
    }
}

} // namespace vdr

// MasterChain configuration: sizes made by prepare, the designs and switches made by setParams,
// gain snapping, repeated prepare and the character-mode reset rule.

#include "ChainProbe.h"
#include "MasterChainFixtures.h"

#include <gtest/gtest.h>

namespace vdr
{

using namespace chaintest;

namespace
{
struct Sizes
{
    double fs;
    // At 44100 Hz, 0.002 * 88200 = 176.4 rounds to 176, and 0.0004 * 88200 = 35.28 rounds to 35
    // and becomes 36 when made even. In every row a is d + 1, and wnMain and wnLow are a plus the
    // 3 ms and 10 ms counts, e.g. 193 + 288 = 481 at 48 kHz.
    int d, a, wnMain, wnLow, n, w, dOld;
};

// D = nearest(0.002 * 2fs) made even; holds nearest(0.003 * 2fs) and nearest(0.010 * 2fs);
// N = max(nearest(0.0004 * 2fs), 16) made even; W = nearest(0.02 ms * fs); D_old = nearest(0.003 fs).
const Sizes kSizes[] = {
    {44100.0, 176, 177, 177 + 265, 177 + 882, 36, 1, 132},
    {48000.0, 192, 193, 481, 1153, 38, 1, 144},
    {96000.0, 384, 385, 385 + 576, 385 + 1920, 78, 2, 288},
    {192000.0, 768, 769, 769 + 1152, 769 + 3840, 154, 4, 576},
};
} // namespace

TEST(MasterChainPrepare, DerivedSizes)
{
    for (const Sizes& s : kSizes)
    {
        SCOPED_TRACE(s.fs);
        // The sample-peak form is the tuning whose output window is W; the default tuning is
        // checked separately at the end of the loop.
        auto chain = preparedChain(s.fs, MasterParams{}, Tuning::samplePeakForm());
        EXPECT_EQ(ChainProbe::mainLimiter(ChainProbe::dynamics(*chain)).delay, s.d);
        EXPECT_EQ(ChainProbe::mainLimiter(ChainProbe::dynamics(*chain)).average, s.a);
        EXPECT_EQ(ChainProbe::mainLimiter(ChainProbe::dynamics(*chain)).window, s.wnMain);
        EXPECT_EQ(ChainProbe::highLimiter(ChainProbe::dynamics(*chain)).window, s.wnMain);
        EXPECT_EQ(ChainProbe::lowLimiter(ChainProbe::dynamics(*chain)).delay, s.d);
        EXPECT_EQ(ChainProbe::lowLimiter(ChainProbe::dynamics(*chain)).window, s.wnLow);
        EXPECT_EQ(ChainProbe::delayLength(ChainProbe::character(*chain)), s.n);
        EXPECT_EQ(ChainProbe::outputLimiter(ChainProbe::output(*chain)).window, s.w);
        EXPECT_EQ(ChainProbe::oldOutputLimiter(ChainProbe::output(*chain)).delay, s.dOld);
        // The older output limiter's average is one longer than its delay, the same d + 1 relation
        // the table keeps between a and d.
        EXPECT_EQ(ChainProbe::oldOutputLimiter(ChainProbe::output(*chain)).average, s.dOld + 1);
        // The default tuning's window is 1 ms.
        EXPECT_EQ(
            ChainProbe::outputLimiter(ChainProbe::output(*preparedChain(s.fs, MasterParams{}, Tuning{})))
                .window,
            static_cast<int>(s.fs / 1000.0 + 0.5));
    }
}

// Each autoEq band b drives EQ slot 6 + b, and a non-zero tone drives slots 2 to 5; a band counts
// once its gain magnitude reaches 1e-4.
TEST(MasterChainSetParams, EqSlotActivation)
{
    struct Case
    {
        double tone;
        int band;
        double gainDb;
        std::vector<int> slots;
    };
    const Case cases[] = {
        {0.0, 3, 0.0, {}},
        {0.0, 3, 1e-4, {9}}, // exactly the limit activates
        {0.0, 3, -1e-4, {9}},
        {0.0, 3, 0.99e-4, {}},
        {0.0, 0, 2.0, {6}},
        {0.0, 9, -2.0, {15}},
        {1.0, 9, -2.0, {2, 3, 4, 5, 15}},
        {-0.5, 4, 0.0, {2, 3, 4, 5}}, // any tone other than 0 runs the tone slots
    };
    // One chain serves every case, so each setParams must rebuild the active list from nothing
    // rather than add to the previous case's list.
    auto chain = preparedChain(48000.0, neutralParams());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "tone " << c.tone << " band " << c.band << " gain " << c.gainDb);
        MasterParams p = neutralParams();
        p.tone = c.tone;
        p.autoEq[static_cast<std::size_t>(c.band)] = c.gainDb;
        chain->setParams(p, true);
        // Only the first activeSlotCount entries of activeSlots are meaningful, and they are
        // expected in ascending slot order.
        const std::vector<int> active(ChainProbe::activeSlots(*chain).begin(),
                                      ChainProbe::activeSlots(*chain).begin() +
                                          ChainProbe::activeSlotCount(*chain));
        EXPECT_EQ(active, c.slots);
    }
}

TEST(MasterChainSetParams, InactiveSlotKeepsItsState)
{
    MasterParams on = neutralParams();
    on.autoEq[4] = 3.0; // slot 10, 1 kHz
    auto chain = preparedChain(48000.0, on);
    Stereo x = programme(48000.0, 2000);
    chain->processPreStage(x.left.data(), x.right.data(), x.frames());
    // The nonzero z1 proves slot 10 actually ran, so an unchanged value later means the state was
    // kept, not that it was never set.
    const Biquad before = ChainProbe::eqSlots(*chain)[10].left;
    ASSERT_NE(before.z1, 0.0);

    // With the band at 0 dB slot 10 drops out, so processing y must leave its state untouched, and
    // switching it back on must not clear it.
    chain->setParams(neutralParams(), true);
    Stereo y = programme(48000.0, 500);
    chain->processPreStage(y.left.data(), y.right.data(), y.frames());
    chain->setParams(on, true);
    EXPECT_EQ(ChainProbe::eqSlots(*chain)[10].left.z1, before.z1);
    EXPECT_EQ(ChainProbe::eqSlots(*chain)[10].left.z2, before.z2);
}

TEST(MasterChainSetParams, SideEqFollowsToneOnlyUpToOne)
{
    const double fs = 48000.0;
    auto chain = preparedChain(fs, neutralParams());
    struct Case
    {
        double tone, lowShelfDb, sidePeakDb, sideShelfDb;
    };
    // The low shelf scales with tone without limit (4 dB per unit, 4.8 at 1.2), while the side
    // peak and shelf stop at tone 1, so 1.2 gives the same values as 1.0 and 0.5 gives half.
    const Case cases[] = {
        {1.0, 4.0, 1.472, 0.515},
        {1.2, 4.8, 1.472, 0.515},
        {0.5, 2.0, 0.736, 0.2575},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tone);
        MasterParams p = neutralParams();
        p.tone = c.tone;
        chain->setParams(p, true);
        // Slot 2's gain at DC reads the low shelf; the side peak is read at its centre and the
        // side shelf at Nyquist.
        EXPECT_NEAR(magnitudeDb(ChainProbe::eqSlots(*chain)[2].left, 0.0, fs), c.lowShelfDb, 1e-9);
        EXPECT_NEAR(magnitudeDb(ChainProbe::sideEq(*chain)[1], 1000.27, fs), c.sidePeakDb, 1e-9);
        EXPECT_NEAR(magnitudeDb(ChainProbe::sideEq(*chain)[2], fs / 2.0, fs), c.sideShelfDb, 1e-9);
        EXPECT_EQ(ChainProbe::sideEq(*chain)[0].b0, 1.0); // identity without the side high-pass switch
        EXPECT_EQ(ChainProbe::sideEq(*chain)[0].a1, 0.0);
    }
}

TEST(MasterChainSetParams, GlueAmountIsClamped)
{
    struct Case
    {
        double glue, amount, thresholdDb;
    };
    // The amount is glue clamped to [0, 1] and the threshold is -17.5 dB minus 7 dB per unit, e.g.
    // 0.5 gives -21 and the clamped 1.7 gives -24.5.
    const Case cases[] = {
        {-0.2, 0.0, -17.5},
        {0.0011, 0.0011, -17.5077},
        {0.5, 0.5, -21.0},
        {1.7, 1.0, -24.5},
    };
    auto chain = preparedChain(48000.0, neutralParams());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.glue);
        MasterParams p = neutralParams();
        p.glue = c.glue;
        chain->setParams(p, true);
        EXPECT_DOUBLE_EQ(ChainProbe::glue(*chain).amount, c.amount);
        EXPECT_NEAR(ChainProbe::glue(*chain).thresholdDb, c.thresholdDb, 1e-12);
    }
}

TEST(MasterChainSetParams, ResonanceBandsAndCountClamp)
{
    const double fs = 48000.0;
    struct Case
    {
        bool asub;
        int32_t subN;
        bool on;
        int32_t count;
    };
    // count is subN clamped to [0, 3] whatever asub says, and on needs both asub and a count above
    // zero, so subN 7 gives 3 bands and -4 gives none.
    const Case cases[] = {
        {true, 0, false, 0}, {false, 2, false, 2}, {true, 2, true, 2},
        {true, 7, true, 3},  {true, -4, false, 0},
    };
    auto chain = preparedChain(fs, neutralParams());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subN);
        MasterParams p = neutralParams();
        p.asub = c.asub;
        p.subN = c.subN;
        p.subHz = {45.0, 80.0, 120.0};
        p.subThr = {-20.0, -25.0, -30.0};
        chain->setParams(p, true);
        EXPECT_EQ(ChainProbe::resonance(*chain).on, c.on);
        EXPECT_EQ(ChainProbe::resonance(*chain).count, c.count);
        // An unused band sits at 60 Hz with a threshold it never reaches.
        for (int b = 0; b < 3; ++b)
        {
            const auto& band = ChainProbe::resonance(*chain).bands[static_cast<std::size_t>(b)];
            const bool used = b < c.count;
            const double hz = used ? p.subHz[static_cast<std::size_t>(b)] : 60.0;
            // A 0 dB response at hz checks that the band's detector and filter are centred there.
            EXPECT_NEAR(magnitudeDb(band.detector, hz, fs), 0.0, 1e-9);
            EXPECT_NEAR(magnitudeDb(band.filter.right, hz, fs), 0.0, 1e-9);
            EXPECT_EQ(band.thresholdDb, used ? p.subThr[static_cast<std::size_t>(b)] : 200.0);
        }
        // Every configuration, including ones with no bands, must still process to finite output.
        Stereo x = programme(fs, 256);
        chain->process(x.left.data(), x.right.data(), x.frames());
        for (float v : x.left)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(MasterChainSetParams, SnapGainsMovesTheLiveGainsOnlyWhenAsked)
{
    auto chain = preparedChain(48000.0, neutralParams());
    MasterParams p = neutralParams();
    p.inGain = 6.0;
    p.outGain = -6.0;

    // Without snapping, the targets move to the new dB values (6 dB gives 10^0.3) while the live
    // gains stay at 1 until they ramp or reset copies the targets.
    chain->setParams(p, false);
    EXPECT_DOUBLE_EQ(ChainProbe::inGainTarget(*chain), std::pow(10.0, 0.3));
    EXPECT_DOUBLE_EQ(ChainProbe::outGainTarget(*chain), std::pow(10.0, -0.3));
    EXPECT_EQ(ChainProbe::inGainNow(*chain), 1.0);
    EXPECT_EQ(ChainProbe::outGainNow(*chain), 1.0);
    chain->reset();
    EXPECT_EQ(ChainProbe::inGainNow(*chain), ChainProbe::inGainTarget(*chain));
    EXPECT_EQ(ChainProbe::outGainNow(*chain), ChainProbe::outGainTarget(*chain));

    p.inGain = -3.0;
    // Snapping sets the live input gain straight to the target, here -3 dB or 10^-0.15.
    chain->setParams(p, true);
    EXPECT_EQ(ChainProbe::inGainNow(*chain), ChainProbe::inGainTarget(*chain));
    EXPECT_DOUBLE_EQ(ChainProbe::inGainNow(*chain), std::pow(10.0, -0.15));
}

// A second prepare at the same rate discards every signal state and rebuilds the same chain.
TEST(MasterChainPrepare, TwoPreparesEqualOne)
{
    const double fs = 48000.0;
    const MasterParams p = busyParams();
    auto once = preparedChain(fs, p);
    auto twice = preparedChain(fs, p);
    Stereo warm = programme(fs, 4000, 0.8);
    // Warming leaves state in every stage; the second prepare must erase all of it so twice
    // matches the never-run once sample for sample.
    twice->process(warm.left.data(), warm.right.data(), warm.frames());
    twice->prepare(fs, readTuning());

    Stereo a = programme(fs, 6000, 0.8);
    Stereo b = a;
    once->process(a.left.data(), a.right.data(), a.frames());
    twice->process(b.left.data(), b.right.data(), b.frames());
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// The character stage restarts only when the clamped mode really changes.
TEST(MasterChainSetParams, CharacterResetsOnlyOnARealModeChange)
{
    struct Case
    {
        int32_t first, second;
        bool resets;
    };
    // Modes are clamped to [0, 4] before comparison, so 7 to 4 and 4 to 9 both stay at 4 and -3 to
    // 0 stays at 0; none of these may reset.
    const Case cases[] = {
        {1, 1, false}, {1, 2, true},  {0, 1, true},  {2, 0, true},
        {7, 7, false}, {7, 4, false}, {4, 9, false}, {-3, 0, false},
    };
    const double fs = 48000.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second);
        MasterParams p = neutralParams();
        p.cm = c.first;
        auto chain = preparedChain(fs, p);
        auto reference = preparedChain(fs, p);
        Stereo warm = programme(fs, 3000, 0.5);
        Stereo warmCopy = warm;
        // Both chains run the same warm signal, so they hold identical state before the change.
        chain->processWithoutOutputStage(warm.left.data(), warm.right.data(), warm.frames());
        reference->processWithoutOutputStage(warmCopy.left.data(), warmCopy.right.data(), warmCopy.frames());

        MasterParams q = p;
        q.cm = c.second;
        chain->setParams(q, true);
        EXPECT_EQ(ChainProbe::mode(ChainProbe::character(*chain)), std::clamp(c.second, 0, 4));
        // When a reset is expected, the reference applies the same parameters and resets its
        // character stage by hand; otherwise it keeps its old parameters, which differ only in a
        // mode that clamps to the same value.
        if (c.resets)
        {
            reference->setParams(q, true);
            ChainProbe::character(*reference).reset();
        }

        Stereo a = programme(fs, 2000, 0.5);
        Stereo b = a;
        chain->processWithoutOutputStage(a.left.data(), a.right.data(), a.frames());
        reference->processWithoutOutputStage(b.left.data(), b.right.data(), b.frames());
        // Bit-identical output shows the chain reset exactly when expected, no more and no less.
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

} // namespace vdr
